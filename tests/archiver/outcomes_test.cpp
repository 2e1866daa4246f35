// How a reading call ends: a cancel belongs to the call it was given in, and a call
// whose work failed or was given up says so.
#include <string>

#include "ReaderFixture.h"

using namespace reader_test;

namespace {

// 3 MiB of text, stored: read in several chunks, so a cancel cuts it short.
TEntry BigStoredText() {
  std::string text;
  while (text.size() < (3u << 20)) text += "a line of text\n";
  TEntry e = Item("big.txt", text);
  e.method = 0;
  return e;
}

TEntry BadCrc() {
  TEntry e = Item("bad.txt", "payload");
  e.crc = 0x12345678;
  return e;
}

}  // namespace

TEST(Outcomes, ACancelEndsWithTheCallItWasGivenIn) {
  ScratchFolder folder;
  const TEntry big = BigStoredText();
  WriteFile(folder / "c.zip", BuildZip({big, BadCrc()}));
  TOpenArchive zip(folder / "c.zip");
  zip->OnFileProgress = [](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                           TZAProgressPhase phase, bool& cancel) { cancel = phase == ppProcess; };
  zip->TestFiles("*.*", AnyItemSearchAttr, "");
  zip->OnFileProgress = nullptr;

  std::string text;
  zip->ExtractToString("big.txt", text);
  EXPECT_EQ(text.size(), big.data.size());
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToString("bad.txt", text); }), NativeBadItemData);
}
