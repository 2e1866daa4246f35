// Text given as a string comes back whole: under a UTF-8 locale its bytes are
// stored and given back as they stand; under a single-byte or DBCS locale it goes to
// that page, and a character the page cannot hold is refused, never a "?".
#include <string>

#include "ReaderFixture.h"
#include "peer_tools.h"
#include "platform/CodePages.h"

using namespace reader_test;

namespace {

// The text page of a locale, for the life of one test.
class TTextPage {
 public:
  explicit TTextPage(int Page) { platform::SetTextCodePage(Page); }
  ~TTextPage() { platform::SetTextCodePage(0); }
  TTextPage(const TTextPage&) = delete;
  TTextPage& operator=(const TTextPage&) = delete;
};

struct TTextCase {
  int page;
  std::string text;
  std::string stored;   // the item's bytes; empty when the text is refused
  const char* refusal;  // what the refusal names
};

}  // namespace

TEST(TextContents, StoredAsTheLocaleHoldsItAndGivenBackWhole) {
  const TTextCase cases[] = {
      {65001, "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD", "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD", nullptr},
      {65001, std::string("\xFF\x00\xE9 bytes", 9), std::string("\xFF\x00\xE9 bytes", 9), nullptr},
      {1252, "caf\xC3\xA9", "caf\xE9", nullptr},
      {936, "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD", "caf\xA8\xA6 \xC4\xE3\xBA\xC3", nullptr},
      {1251, "\xD0\x96", "\xC6", nullptr},
      {1252, "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD", "", "at byte 6 it holds \"\xE4\xBD\xA0\" (U+4F60)"},
      {1252, "\xF0\x9F\x98\x80", "", "(U+1F600)"},
      {1251, "caf\xC3\xA9", "", "code page 1251"},
      {1252, "ok \xFF", "", "at byte 3 it holds 0xFF, which is no UTF-8"},
  };
  ScratchFolder folder;
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + ": " + c.text);
    const TTextPage page(c.page);
    const std::string path = folder / "text.zip";
    std::filesystem::remove(path);
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    zip.OpenArchive(fmCreate);
    zip.AddFromString("kept.txt", "kept");
    if (c.refusal) {
      try {
        zip.AddFromString("s.txt", c.text);
        ADD_FAILURE() << "the text was stored";
      } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), NativeUnknownError);
        EXPECT_NE(std::string(e.what()).find("\"s.txt\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      EXPECT_EQ(zip.FileCount(), 1);  // nothing of it was added
      continue;
    }
    zip.AddFromString("s.txt", c.text);
    zip.CloseArchive();
    zip.OpenArchive();
    std::string bytes(c.stored.size(), '\0');
    zip.ExtractToBuffer("s.txt", bytes.data(), static_cast<int64_t>(bytes.size()), 0);
    EXPECT_EQ(bytes, c.stored);
    std::string back;
    zip.ExtractToString("s.txt", back);
    EXPECT_EQ(back, c.text);
    if (peer::Available("unzip")) {
      EXPECT_EQ(peer::Run({"unzip", "-p", path, "s.txt"}, folder.Path()).Output, c.stored);
    }
  }
}
