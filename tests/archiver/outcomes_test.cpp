// How a reading call ends: a cancel belongs to the call it was given in, and a call
// whose work failed or was given up says so.
#include <string>

#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

#include "ReaderFixture.h"
#include "failing_stream.h"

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

TEST(Outcomes, AnAbortedTestOrExtractionRaisesTheItemsFailure) {
  ScratchFolder folder;
  WriteFile(folder / "c.zip", BuildZip({Item("good.txt", "fine"), BadCrc()}));
  const std::vector<std::pair<std::string, std::function<void(TZABaseArchiver&)>>> calls = {
      {"test", [](TZABaseArchiver& z) { z.TestFiles("*.*", AnyItemSearchAttr, ""); }},
      {"extract", [](TZABaseArchiver& z) { z.ExtractFiles("*.*", AnyItemSearchAttr, ""); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    ScratchFolder dest;
    TOpenArchive zip(folder / "c.zip");
    zip->SetBaseDir(dest.Path());
    // No handler and no dialog provider: the safe answer is Abort, and it is heard.
    zip->OnProcessFileFailure = nullptr;
    EXPECT_EQ(NativeErrorOf([&] { call(*zip); }), NativeBadItemData);
    // An Ignore is the caller's choice to go on: the call ends normally.
    zip->OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int,
                                   int, const std::string&, TZAAction& action) { action = fxaIgnore; };
    EXPECT_EQ(NativeErrorOf([&] { call(*zip); }), 0);
  }
}

TEST(Outcomes, AWrongPasswordWithNobodyToAskIsAFailure) {
  ScratchFolder src, folder, dest;
  src.Write("s.txt", "secret");
  const std::string archive = folder / "enc.zip";
  ASSERT_EQ(RunCommand("cd " + Quote(src.Path()) + " && zip -q -P right " + Quote(archive) + " s.txt").exitCode, 0);
  TOpenArchive zip(archive);
  zip->OnProcessFileFailure = nullptr;
  zip->SetBaseDir(dest.Path());
  std::string text;
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToString("s.txt", text); }), NativeInvalidPassword);
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractFiles("*.*", AnyItemSearchAttr, ""); }), NativeInvalidPassword);
  EXPECT_EQ(NativeErrorOf([&] { zip->TestFiles("*.*", AnyItemSearchAttr, ""); }), NativeInvalidPassword);
  EXPECT_NE(::access((dest / "s.txt").c_str(), F_OK), 0);
}

TEST(Outcomes, AFullDiskTheUserGaveUpOnEndsWithTheDiskFullError) {
  ScratchFolder folder;
  WriteFile(folder / "c.zip", BuildZip({BigStoredText()}));
  TOpenArchive zip(folder / "c.zip");
  int asked = 0;
  zip->OnDiskFull = [&](TZABaseArchiver*, int, const std::string&, bool& cancel) {
    ++asked;
    cancel = true;
  };
  TFailingStream out;
  out.LimitGrowthTo(1000);
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToStream("big.txt", &out); }), NativeDiskFull);
  EXPECT_EQ(asked, 1);
}
