// Stored names: the page that is written decides, UTF-8 (bit 11) otherwise, no
// name is ever cut, and reading gives back what was written.
#include <string>

#include <gtest/gtest.h>

#include "archiver/ZAExcept.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "platform/CodePages.h"

namespace {

using Enc = TZANameEncoding;

// Pins the ANSI and OEM pages for one test.
class Pages {
 public:
  Pages(int ansi, int oem) { platform::SetCodePages(ansi, oem); }
  ~Pages() { platform::SetCodePages(0, 0); }
};

std::string Repeat(const std::string& s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

struct EncodeCase {
  int ansi, oem;
  std::string name;
  bool oemFileNames;
  Enc encoding;
  std::string bytes;  // the UTF-8 name itself when empty and encoding is neUtf8
};

TEST(StoredName, EncodingFollowsThePageWritten) {
  const std::string longCjk = Repeat("文", 100);  // 300 bytes of UTF-8
  const EncodeCase cases[] = {
      {1252, 437, "dir/file.txt", true, Enc::neCodePage, "dir/file.txt"},
      {1252, 437, "dir/café.txt", true, Enc::neCodePage, "dir/caf\x82.txt"},
      {1252, 437, "dir/café.txt", false, Enc::neCodePage, "dir/caf\xE9.txt"},
      // In ANSI but not in OEM: checked against OEM, so no look-alike.
      {1252, 437, "€uro.txt", true, Enc::neUtf8, ""},
      {1252, 437, "€uro.txt", false, Enc::neCodePage, "\x80uro.txt"},
      {1252, 437, "中文/文件.txt", true, Enc::neUtf8, ""},
      {1252, 437, longCjk, true, Enc::neUtf8, ""},  // never cut to 254 bytes
      // Linux names keep ":" and "\" as they are.
      {1252, 437, "a:b\\c.txt", true, Enc::neCodePage, "a:b\\c.txt"},
      // Not UTF-8 at all (a disk name in a legacy encoding): its own bytes.
      {1252, 437, "\xE9t\xE9", true, Enc::neCodePage, "\xE9t\xE9"},
      {936, 936, "中文/文件.txt", true, Enc::neCodePage, "\xD6\xD0\xCE\xC4/\xCE\xC4\xBC\xFE.txt"},
      {936, 936, "中文/文件.txt", false, Enc::neCodePage, "\xD6\xD0\xCE\xC4/\xCE\xC4\xBC\xFE.txt"},
      {936, 936, longCjk, true, Enc::neCodePage, Repeat("\xCE\xC4", 100)},
      {936, 936, "€", true, Enc::neCodePage, "\x80"},
      {936, 936, "smile😀.txt", true, Enc::neUtf8, ""},
      {1252, 1252, "smile😀.txt", false, Enc::neUtf8, ""},
  };
  for (const EncodeCase& c : cases) {
    Pages pages(c.ansi, c.oem);
    std::string stored = "untouched";
    EXPECT_EQ(NameToAnsiOrUtf8(c.name, c.oemFileNames, stored), c.encoding)
        << c.name << " " << c.ansi << "/" << c.oem;
    const std::string expected = c.bytes.empty() ? c.name : c.bytes;
    EXPECT_EQ(stored, expected) << c.name << " " << c.ansi << "/" << c.oem;
  }
}

TEST(StoredName, ANameTooLongForItsFieldIsRefused) {
  Pages pages(1252, 437);
  std::string stored = "untouched";
  EXPECT_EQ(NameToAnsiOrUtf8(std::string(0xFFFF, 'a'), true, stored), Enc::neCodePage);
  EXPECT_EQ(stored.size(), 0xFFFFu);
  stored = "untouched";
  EXPECT_EQ(NameToAnsiOrUtf8(std::string(0x10000, 'a'), true, stored), Enc::neTooLong);
  EXPECT_EQ(stored, "untouched");

  const std::string cjk = Repeat("文", 22000);  // 66,000 bytes of UTF-8
  EXPECT_EQ(NameToAnsiOrUtf8(cjk, true, stored), Enc::neTooLong);
  bool utf8 = false;
  try {
    StoredNameBytes(cjk, true, utf8, nullptr);
    FAIL() << "no exception";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 61);
    EXPECT_NE(std::string(e.what()).find("File name is too long"), std::string::npos);
  }
  // The same name fits as two bytes a character in the Chinese page.
  Pages chinese(936, 936);
  EXPECT_EQ(StoredNameBytes(cjk, true, utf8, nullptr).size(), 44000u);
  EXPECT_FALSE(utf8);
}

struct DecodeCase {
  int ansi, oem;
  std::string raw;
  uint16_t flag;
  bool oemFileNames, isZip, guessUtf8;
  std::string text;
};

TEST(StoredName, Decoding) {
  const DecodeCase cases[] = {
      {1252, 437, "caf\x82", 0, true, true, true, "café"},
      {1252, 437, "caf\x82", 0, false, true, true, "caf‚"},        // ANSI 0x82
      {1252, 437, "caf\xE9", 0, true, false, true, "café"},        // native format: no OEM step
      {1252, 437, "caf\xC3\xA9", ZA_FLAG_UTF8, true, true, true, "café"},
      // UTF-8 from a Linux tool without bit 11 is still recognised ...
      {1252, 437, "caf\xC3\xA9", 0, true, true, true, "café"},
      // ... but not by the repair scan, which reads the page only.
      {1252, 437, "caf\xC3\xA9", 0, true, true, false, "caf├⌐"},
      {1252, 437, "caf\xC3\xA9", ZA_FLAG_UTF8, true, true, false, "café"},
      // Bit 11 on bytes that are not UTF-8: the ANSI page.
      {1252, 437, "\x80", ZA_FLAG_UTF8, true, true, true, "€"},
      // An OEM character the ANSI page lacks is not lost on the way.
      {1252, 437, "\xC4\xB3\xC4", 0, true, true, true, "─│─"},
      {1252, 437, "\x81", 0, false, true, true, "\xC2\x81"},        // undefined in 1252
      {936, 936, "\xD6\xD0\xCE\xC4.txt", 0, true, true, true, "中文.txt"},
      {936, 936, "\xD6\xD0\xCE\xC4.txt", 0, false, false, true, "中文.txt"},
  };
  for (const DecodeCase& c : cases) {
    Pages pages(c.ansi, c.oem);
    EXPECT_EQ(DecodeStoredName(c.raw, c.flag, c.oemFileNames, c.isZip, c.guessUtf8), c.text)
        << c.text;
  }
}

TEST(StoredName, WhatIsWrittenReadsBack) {
  const std::string names[] = {
      "plain/name.txt", "café/naïve.txt", "€uro",          "Ω omega", "中文/文件.txt",
      Repeat("文", 100), "smile😀",       "a:b\\c. trailing.",
      // Page bytes that are valid UTF-8 as well: D0 BB D0 BB in GBK, E1 82 82 in OEM 437.
      "谢谢.txt", "ßéé.txt",
  };
  const int pairs[][2] = {{1252, 437}, {936, 936}, {1251, 866}};
  for (const auto& pair : pairs) {
    Pages pages(pair[0], pair[1]);
    for (const bool oem : {true, false}) {
      for (const std::string& name : names) {
        std::string stored;
        const Enc encoding = NameToAnsiOrUtf8(name, oem, stored);
        ASSERT_NE(encoding, Enc::neTooLong);
        const uint16_t flag = encoding == Enc::neUtf8 ? ZA_FLAG_UTF8 : 0;
        EXPECT_EQ(DecodeStoredName(stored, flag, oem, true), name)
            << name << " in " << pair[0] << "/" << pair[1] << " oem " << oem;
      }
    }
  }
}

TEST(StoredName, RawNameToString) {
  Pages pages(1252, 437);
  std::string name;
  EXPECT_TRUE(RawNameToString("caf\xC3\xA9", name));
  EXPECT_EQ(name, "café");
  EXPECT_FALSE(RawNameToString("caf\xE9", name));
  EXPECT_EQ(name, "café");
  EXPECT_FALSE(RawNameToString("plain", name));  // ASCII: no byte of 0x80 or more
  EXPECT_EQ(name, "plain");
}

}  // namespace
