// Code pages: strict encoding, decoding that never fails, the locale's pairs,
// UTF-8 validation and UTF-16LE.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePages.h"

namespace {

using namespace platform;

TEST(CodePages, StrictEncodingNeverGivesALookAlike) {
  struct Case {
    const char* text;
    int page;
    bool fits;
    std::string bytes;
  };
  const Case cases[] = {
      {"abc", 1252, true, "abc"},
      {"é", 1252, true, "\xE9"},
      {"é", 437, true, "\x82"},
      {"€", 1252, true, "\x80"},
      {"€", 437, false, ""},
      {"ő", 1252, false, ""},  // Hungarian: 1250 has it, 1252 would give "o"
      {"ő", 1250, true, "\xF5"},
      {"中文", 936, true, "\xD6\xD0\xCE\xC4"},
      {"中文", 1252, false, ""},
      {"€", 936, true, "\x80"},
      {"😀", 936, false, ""},
      {"Ж", 866, true, "\x86"},
      {"\xFF\xFE", 1252, false, ""},  // not UTF-8 at all
      {"a b~", 437, true, "a b~"},
      {"AB%", 500, true, "\xC1\xC2\x6C"},  // EBCDIC: not even ASCII keeps its bytes
      {"a\tb", 1252, true, "a\tb"},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(EncodeCodePage(c.text, c.page, out), c.fits) << c.text << " in " << c.page;
    EXPECT_EQ(out, c.fits ? c.bytes : "untouched") << c.text << " in " << c.page;
  }
}

TEST(CodePages, DecodingNeverFails) {
  struct Case {
    std::string bytes;
    int page;
    const char* text;
  };
  const Case cases[] = {
      {"\xE9t\xE9", 1252, "été"},
      {"\x82t\x82", 437, "été"},
      {"\x81\x8D", 1252, "\xC2\x81\xC2\x8D"},   // undefined in 1252: same code point
      {"\xD6\xD0\xCE\xC4", 936, "中文"},
      {"a\xD6", 936, "a\xC3\x96"},               // a lead byte cut off at the end
      {"\xFF" "a", 936, "\xC3\xBF" "a"},          // a byte that cannot lead
      {"\x9C\x80", 437, "£Ç"},
      {"", 437, ""},
      {"\xC1\xC2\x6C", 500, "AB%"},
      {"AB", 500, "\xC2\xA0\xC3\xA2"},  // in EBCDIC these bytes are no letters
      {"a b~", 437, "a b~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCodePage(c.bytes, c.page), c.text) << c.page;
  }
}

TEST(CodePages, PairsFollowTheLocale) {
  struct Case {
    const char* locale;
    int ansi;
    int oem;
  };
  const Case cases[] = {
      {"C", 1252, 437},           {"POSIX", 1252, 437},      {"en_US.UTF-8", 1252, 437},
      {"de_DE@euro", 1252, 437},  {"zh_CN.UTF-8", 936, 936}, {"zh_SG", 936, 936},
      {"zh_TW.UTF-8", 950, 950},  {"zh_HK", 950, 950},       {"ja_JP.UTF-8", 932, 932},
      {"ko_KR.EUC-KR", 949, 949}, {"ru_RU.UTF-8", 1251, 866}, {"uk_UA", 1251, 866},
      {"pl_PL", 1250, 852},       {"sr_RS@latin", 1250, 852}, {"el_GR", 1253, 737},
      {"tr_TR.UTF-8", 1254, 857},
  };
  for (const Case& c : cases) {
    int ansi = 0, oem = 0;
    CodePagesForLocale(c.locale, ansi, oem);
    EXPECT_EQ(ansi, c.ansi) << c.locale;
    EXPECT_EQ(oem, c.oem) << c.locale;
  }
}

// A UTF-8 locale's text page is UTF-8 whatever its language; any other locale's is
// its ANSI page.
TEST(CodePages, TextPageFollowsTheLocalesCharacterSet) {
  struct Case {
    const char* locale;
    int text;
  };
  const Case cases[] = {
      {"C", 1252},        {"POSIX", 1252},         {"C.UTF-8", 65001},     {"C.utf8", 65001},
      {"en_US.UTF-8", 65001}, {"de_DE.utf-8@euro", 65001}, {"de_DE@euro", 1252}, {"en_US.ISO-8859-1", 1252},
      {"zh_CN.GB18030", 1252}, {"ru_RU.KOI8-R", 1252},
  };
  for (const Case& c : cases) EXPECT_EQ(TextCodePageForLocale(c.locale, 1252), c.text) << c.locale;
}

TEST(CodePages, OverrideAndRestore) {
  const int ansi = AnsiCodePage(), oem = OemCodePage();
  SetCodePages(936, 936);
  EXPECT_EQ(AnsiCodePage(), 936);
  EXPECT_EQ(OemCodePage(), 936);
  SetCodePages(0, 0);
  EXPECT_EQ(AnsiCodePage(), ansi);
  EXPECT_EQ(OemCodePage(), oem);
  const int text = TextCodePage();
  SetTextCodePage(1250);
  EXPECT_EQ(TextCodePage(), 1250);
  EXPECT_EQ(AnsiCodePage(), ansi);
  SetTextCodePage(0);
  EXPECT_EQ(TextCodePage(), text);
}

TEST(Utf8, Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut off
      {"\x80", false},              // a stray continuation byte
      {"\xE9t\xE9", false},         // Latin-1 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
}

TEST(Utf16, RoundTripAndRepair) {
  const std::string text = "a/é中😀";
  const std::string utf16 = Utf8ToUtf16LE(text);
  EXPECT_EQ(utf16, std::string("a\0/\0\xE9\0\x2D\x4E\x3D\xD8\x00\xDE", 12));
  EXPECT_EQ(Utf16LEToUtf8(utf16), text);
  EXPECT_EQ(Utf16LEToUtf8(std::string("\x3D\xD8" "a\0", 4)), "\xEF\xBF\xBD" "a");  // lone surrogate
  EXPECT_EQ(Utf16LEToUtf8(std::string("a\0b", 3)), "a");  // odd trailing byte dropped
  EXPECT_EQ(CodePointCount(text), 5u);
}

// The start-up choice is made once per process, so each setting is checked in a
// fresh copy of this program.
namespace startup {

int RunSelf(const std::vector<std::string>& environment) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=CodePages.StartupChoice"};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  ::posix_spawn_file_actions_init(&quiet);
  ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &quiet, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The ANSI and OEM pages, and the text page, that a start in an environment takes.
TEST(CodePages, StartupChoice) {
  if (const char* expected = std::getenv("ZA_TEST_EXPECT_PAGES")) {
    EXPECT_EQ(std::to_string(AnsiCodePage()) + "," + std::to_string(OemCodePage()) + "," +
                  std::to_string(TextCodePage()),
              expected);
    return;
  }
  struct Case {
    std::vector<std::string> environment;
    const char* expected;
  };
  const Case cases[] = {
      {{"LANG=C"}, "1252,437,1252"},
      {{"LANG=C.UTF-8"}, "1252,437,65001"},
      {{"LANG=zh_CN.UTF-8"}, "936,936,65001"},
      {{"LANG=zh_CN.GBK"}, "936,936,936"},
      {{"LANG=en_US.UTF-8", "LC_CTYPE=ru_RU.CP1251"}, "1251,866,1251"},
      {{"LC_ALL=ja_JP.UTF-8", "LANG=zh_CN.UTF-8"}, "932,932,65001"},
      {{"LANG=zh_CN.UTF-8", "ZA_CODEPAGES=1252,437"}, "1252,437,65001"},
      {{"LANG=C", "ZA_CODEPAGES=1250,852"}, "1250,852,1250"},
      {{"LANG=C", "ZA_CODEPAGES=nonsense"}, "1252,437,1252"},
      {{"LANG=C", "ZA_CODEPAGES=1252,99999"}, "1252,437,1252"},  // no such page: ignored
  };
  for (const Case& c : cases) {
    std::vector<std::string> environment = c.environment;
    environment.push_back(std::string("ZA_TEST_EXPECT_PAGES=") + c.expected);
    EXPECT_EQ(RunSelf(environment), 0) << c.environment.back() << " -> " << c.expected;
  }
}

}  // namespace startup

}  // namespace
