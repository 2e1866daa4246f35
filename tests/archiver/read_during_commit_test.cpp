// Readers beside a writer of another process.  A reader reads an archive whole as
// one commit left it or as the next left it, never half of each: while it reads the
// directory, and while a test or extraction runs, it holds the archive's shared
// lock, which a commit waits for; and a reader whose directory an earlier commit
// made stale reads the archive again before it reads items.  A repair in place,
// which reads the archive and then replaces it, does so under the archive's lock,
// and only when the archive is still the file it read.
//
// The writer is a child process started from the file-system seam at a chosen read
// of this process's reader, so the reader stands exactly between two of its steps
// while the writer tries to commit; the writer gives up at once when it cannot
// (BusyTimeout 0), so no outcome waits on the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZipArchiver.h"
#include "child_process.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

using namespace std::chrono_literals;

const time_t FixedTime = 1700000000;
constexpr int ItemCount = 40;
// Exit status of a writer that was told the archive is busy.
constexpr int WriterBusy = 3;

std::string ItemName(int I) { return "file" + std::to_string(I) + ".txt"; }
// Incompressible, so the items fill several of the reader's blocks.
std::string ItemText(int I) { return peer::Noise(30000, static_cast<uint32_t>(I)); }

void MakeArchive(const std::string& Path, int Count = ItemCount) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  z.BeginUpdate();
  for (int i = 0; i < Count; ++i) {
    const std::string text = ItemText(i);
    z.AddFromBuffer(ItemName(i), text.data(), static_cast<int64_t>(text.size()), 0x20, FixedTime);
  }
  z.EndUpdate();
  z.CloseArchive();
}

// Gives file0.txt a longer name: every record after it moves.
void RenameFirstItem(TZipArchiver& Z) { Z.RenameFile(ItemName(0), "renamed-" + ItemName(0)); }

// Runs a writer process that makes Change to Archive, giving up at once when the
// archive is busy; its exit status (0: written, WriterBusy: refused as busy).
int RunWriter(const std::string& Archive, const std::function<void(TZipArchiver&)>& Change) {
  return ExitStatusOfChild([&] {
    TZipArchiver z(nullptr);
    z.SetThreadCount(1);
    z.SetBusyTimeout(0ms);
    z.SetFileName(Archive);
    try {
      z.OpenArchive();
      Change(z);
      z.CloseArchive();
    } catch (const EZAArchiveBusy&) {
      ::_exit(WriterBusy);
    }
    ::_exit(0);
  });
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A reader of Archive through Fs, one thread, whose failures are collected.
struct TReader {
  TReader(TFailingFileSystem& Fs, const std::string& Archive) {
    z.SetFileSystem(&Fs);
    z.SetThreadCount(1);
    z.SetFileName(Archive);
    z.OnProcessFileFailure = [this](TZABaseArchiver*, const std::string& Name, TZAProcessOperation, int, int,
                                    const std::string& Message, TZAAction& Action) {
      Failures.push_back(Name + ": " + Message);
      Action = fxaIgnore;
    };
  }
  TZipArchiver z{nullptr};
  std::vector<std::string> Failures;
};

// Every item of the archive as MakeArchive made it, its first one named First,
// extracted below Dir.
void ExpectExtracted(const std::string& Dir, const std::string& First) {
  for (int i = 0; i < ItemCount; ++i) {
    const std::string name = i == 0 ? First : ItemName(i);
    EXPECT_EQ(ReadFile(Dir + "/" + name), ItemText(i)) << name;
  }
}

// Where the reader stands when the writer tries to commit, and what it reads.
struct TReaderStep {
  const char* Name;
  // The read (counted from when the reader is set up) after which the writer runs.
  int AtRead;
  // Whether the seam is set before the open (else after it, before the extraction).
  bool DuringOpen;
};

class ReadDuringCommit : public ::testing::TestWithParam<TReaderStep> {};

TEST_P(ReadDuringCommit, TheReaderReadsTheArchiveAsItStoodAndTheWriterWaitsForIt) {
  const TReaderStep& step = GetParam();
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const std::string out = tmp / "out";
  MakeArchive(archive);
  TFailingFileSystem fs;
  TReader reader(fs, archive);
  reader.z.SetBaseDir(out);
  int writer = -1;
  const auto writeNow = [&] { writer = RunWriter(archive, RenameFirstItem); };
  if (step.DuringOpen) fs.CallAtRead(archive, step.AtRead, writeNow);
  reader.z.OpenArchive();
  EXPECT_FALSE(reader.z.DirectoryRebuilt());
  ASSERT_EQ(reader.z.FileCount(), ItemCount);
  if (!step.DuringOpen) fs.CallAtRead(archive, step.AtRead, writeNow);
  reader.z.ExtractFiles("*.*", 0x3F, "");
  reader.z.CloseArchive();
  EXPECT_TRUE(reader.Failures.empty()) << reader.Failures.front();
  ExpectExtracted(out, ItemName(0));
  // The writer came while the archive was being read: it was told so, and wrote
  // nothing.
  EXPECT_EQ(writer, WriterBusy);
  EXPECT_EQ(RunWriter(archive, RenameFirstItem), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, ReadDuringCommit,
                         ::testing::Values(TReaderStep{"AfterTheEndRecordBeforeTheDirectory", 1, true},
                                           TReaderStep{"BetweenTheItemsOfAnExtraction", 2, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ReaderBesideWriter, AReaderWhoseDirectoryACommitMadeStaleReadsWhatThatCommitLeft) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive);
  TFailingFileSystem fs;
  TReader reader(fs, archive);
  reader.z.OpenArchive();
  ASSERT_EQ(RunWriter(archive, RenameFirstItem), 0);

  // Items chosen by name after the commit: every one is found where it now lies.
  std::string text(ItemText(ItemCount - 1).size(), '\0');
  reader.z.ExtractToBuffer(ItemName(ItemCount - 1), text.data(), static_cast<int64_t>(text.size()), 0);
  EXPECT_EQ(text, ItemText(ItemCount - 1));
  ASSERT_EQ(RunWriter(archive, [](TZipArchiver& Z) { Z.RenameFile("renamed-" + ItemName(0), ItemName(0)); }), 0);
  const std::string out = tmp / "out";
  reader.z.SetBaseDir(out);
  reader.z.ExtractFiles("*.*", 0x3F, "");
  EXPECT_TRUE(reader.Failures.empty()) << reader.Failures.front();
  ExpectExtracted(out, ItemName(0));
  reader.z.CloseArchive();
}

// A few items: a repair copies each.
constexpr int RepairedCount = 6;

TZARepairResult RepairInPlace(const std::string& Archive, TFailingFileSystem& Fs) {
  TZipArchiver z(nullptr);
  z.SetFileSystem(&Fs);
  z.SetThreadCount(1);
  z.SetBusyTimeout(0ms);
  z.SetFileName(Archive);
  z.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                              const std::string&, TZAAction& Action) { Action = fxaIgnore; };
  return z.RepairArchive("");
}

TEST(RepairInPlaceLock, ACommitMadeWhileTheRepairRanIsNeverUndone) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive, RepairedCount);
  // Another process deletes the last item once the repair has read the archive
  // and its output is written, as the repair asks to take the archive's place.
  TFailingFileSystem fs;
  int writer = -1;
  std::string written;
  fs.CallBeforeWriterTurnOf(archive, [&] {
    writer = ExitStatusOfChild([&] {
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      z.OpenArchive();
      z.DeleteFiles(ItemName(RepairedCount - 1), 0x3F, "");
      z.CloseArchive();
      ::_exit(0);
    });
    written = ReadFile(archive);
  });
  try {
    RepairInPlace(archive, fs);
    ADD_FAILURE() << "a repair replaced an archive changed after it was read";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 46);
    EXPECT_NE(std::string(e.what()).find("\"" + archive + "\" was changed by another program"), std::string::npos)
        << e.what();
  }
  ASSERT_EQ(writer, 0);
  EXPECT_EQ(ReadFile(archive), written);
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  EXPECT_EQ(z.FileCount(), RepairedCount - 1);
}

TEST(RepairInPlaceLock, TheArchiveIsLockedWhileTheRepairTakesItsPlace) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive, RepairedCount);
  TFailingFileSystem fs;
  bool readerGotIn = true;
  bool writerGotIn = true;
  fs.CallAtPublish([&] {
    TZADiskFileSystem& disk = TZADiskFileSystem::Instance();
    const std::unique_ptr<TStream> reader = disk.OpenFile(archive, fmOpenRead | fmShareDenyNone);
    readerGotIn = disk.LockShared(*reader, false);
    const std::unique_ptr<TStream> writer = disk.OpenFile(archive, fmOpenReadWrite | fmShareDenyNone);
    writerGotIn = disk.TakeWriterTurn(*writer, false) || disk.LockExclusive(*writer, false);
  });
  const TZARepairResult result = RepairInPlace(archive, fs);
  EXPECT_EQ(result.Copied, RepairedCount);
  EXPECT_FALSE(readerGotIn);
  EXPECT_FALSE(writerGotIn);
}

}  // namespace
