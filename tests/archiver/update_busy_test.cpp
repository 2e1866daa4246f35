// An archive whose update is being written: the writer holds the archive's lock
// and its journal stands beside the archive.  Opening the archive then waits for
// that update a while only, and fails with "archive busy" when it does not end in
// time; readers never wait for one another, and keep a writer waiting no longer
// than its own BusyTimeout.  The writer is a child process that
// stops itself in its commit, right after its first change to the archive, until
// the test lets it go on.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZipArchiver.h"
#include "child_process.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

using namespace std::chrono_literals;

const time_t FixedTime = 1700000000;

void AddText(TZipArchiver& Z, const std::string& Name, const std::string& Text) {
  Z.AddFromBuffer(Name, Text.data(), static_cast<int64_t>(Text.size()), 0x20, FixedTime);
}

void MakeArchive(const std::string& Path) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  z.BeginUpdate();
  for (int i = 0; i < 4; ++i) AddText(z, "file" + std::to_string(i) + ".txt", peer::Noise(3000, i));
  z.EndUpdate();
  z.CloseArchive();
}

// A child that deletes file1.txt from Archive and stops in that commit, right after
// its first change to the archive itself (the journal written and flushed before).
void StartStoppedWriter(std::optional<TStoppedChild>& Writer, const std::string& Archive) {
  Writer.emplace([&] {
    TFailingFileSystem fs;
    fs.CountChangesOf(Archive);
    fs.CallAtChange(1, [] { TStoppedChild::StopHere(); });
    TZipArchiver z(nullptr);
    z.SetThreadCount(1);
    z.SetFileSystem(&fs);
    z.SetFileName(Archive);
    z.OpenArchive();
    z.DeleteFiles("file1.txt", 0x3F, "");
    z.CloseArchive();
    ::_exit(0);
  });
}

void ExpectSoundArchive(const std::string& Path) {
  if (!peer::Available("unzip")) return;
  const peer::TRunResult r = peer::Run({"unzip", "-tq", Path});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

TEST(ArchiveBusy, AnOpenGivesUpOnAStoppedWriterAfterItsTimeout) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive);
  std::optional<TStoppedChild> writer;
  StartStoppedWriter(writer, archive);
  ASSERT_TRUE(writer->Stopped());
  ASSERT_TRUE(std::filesystem::exists(archive + "-journal"));

  // With write access (the reader would roll back an interrupted update) and
  // without (it could only wait the update out): busy either way, not hung, and
  // not told that an interrupted update waits for write access.
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    TFailingFileSystem fs;
    if (readOnly) fs.FailWriteOpensOf(archive);
    TZipArchiver z(nullptr);
    z.SetFileSystem(&fs);
    z.SetBusyTimeout(20ms);
    z.SetFileName(archive);
    try {
      z.OpenArchive();
      ADD_FAILURE() << "opened an archive whose update is being written";
    } catch (const EZAArchiveBusy& e) {
      EXPECT_EQ(e.NativeError(), 32);
      EXPECT_NE(std::string(e.what()).find("archive busy: an update is in progress: \"" + archive + "\""),
                std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(z.Active());
  }
  // The writer's journal is its own: no reader rolled its update back.
  EXPECT_TRUE(std::filesystem::exists(archive + "-journal"));

  writer->Resume();
  ASSERT_EQ(writer->Wait(), 0);
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  EXPECT_EQ(z.FileCount(), 3);
  z.CloseArchive();
  EXPECT_FALSE(std::filesystem::exists(archive + "-journal"));
  ExpectSoundArchive(archive);
}

TEST(ArchiveBusy, AnOpenWaitsForAWriterThatGoesOnAndReadsWhatItWrote) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive);
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    std::optional<TStoppedChild> writer;
    StartStoppedWriter(writer, archive);
    ASSERT_TRUE(writer->Stopped());
    TFailingFileSystem fs;
    if (readOnly) fs.FailWriteOpensOf(archive);
    // The writer goes on once the reader has found its journal and asks for the
    // lock: the reader must wait for the end of that update (far less than the
    // timeout, which only a stopped writer reaches).
    fs.CallBeforeNextLock([&] { writer->Resume(); });
    TZipArchiver z(nullptr);
    z.SetFileSystem(&fs);
    z.SetBusyTimeout(60s);
    z.SetFileName(archive);
    z.OpenArchive();
    EXPECT_EQ(z.FileCount(), 3);
    z.CloseArchive();
    ASSERT_EQ(writer->Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(archive + "-journal"));
    ExpectSoundArchive(archive);
    MakeArchive(archive);
  }
}

// A reader stopped halfway (holding the archive's shared lock) keeps no other
// reader waiting, and a writer no longer than the writer's BusyTimeout: its update
// is refused as busy and writes nothing, and goes through once the reader is gone.
TEST(ArchiveBusy, AReaderStoppedHalfwayKeepsNoOtherReaderWaitingAndAWriterOnlyItsTimeout) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  MakeArchive(archive);
  std::optional<TStoppedChild> reader;
  reader.emplace([&] {
    TZipArchiver z(nullptr);
    z.SetThreadCount(1);
    z.SetFileName(archive);
    z.OpenArchive();
    z.OnOverallProgress = [](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase, bool&) {
      TStoppedChild::StopHere();
    };
    z.TestFiles();
    ::_exit(0);
  });
  ASSERT_TRUE(reader->Stopped());
  TZipArchiver z(nullptr);
  z.SetBusyTimeout(0ms);
  z.SetFileName(archive);
  z.OpenArchive();
  EXPECT_EQ(z.FileCount(), 4);
  EXPECT_NO_THROW(z.TestFiles());

  const std::uintmax_t size = std::filesystem::file_size(archive);
  try {
    z.DeleteFiles("file1.txt", 0x3F, "");
    ADD_FAILURE() << "an update was written under a reader";
  } catch (const EZAArchiveBusy& e) {
    EXPECT_EQ(e.NativeError(), 32);
    EXPECT_NE(std::string(e.what()).find("\"" + archive + "\" is being read"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::filesystem::file_size(archive), size);
  EXPECT_EQ(z.FileCount(), 4);
  reader.reset();
  z.DeleteFiles("file1.txt", 0x3F, "");
  z.CloseArchive();
  EXPECT_LT(std::filesystem::file_size(archive), size);
  ExpectSoundArchive(archive);
}

}  // namespace
