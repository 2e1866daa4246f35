// Memory running out on the worker threads.  This program replaces the global
// allocator: once armed, every allocation made on a thread other than the one that
// armed it fails with std::bad_alloc, as it does when a process reaches its memory
// limit while its workers read, inflate and deflate.  Each case runs in a child
// process, so an end of the process shows as the child's status.
//
// Reading ahead (a test, an extraction) and a repair's checks fail the jobs whose
// workers ran out, and the caller's thread does them again: the work is done.
// Packing hands the failure to the caller's thread, which fails the update and
// keeps the archive as it was.
#include <filesystem>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/ReaderFixture.h"
#include "tests/archiver/child_process.h"
#include "tests/archiver/peer_tools.h"
#include "tests/worker_memory/starved_workers.h"

namespace {

void MakeTree(const std::string& Root) {
  std::filesystem::create_directories(Root + "/d");
  for (int i = 0; i < 40; ++i) peer::WriteFile(Root + "/d/f" + std::to_string(i) + ".txt", peer::Noise(100 + 97 * i, i));
  peer::WriteFile(Root + "/large.bin", peer::Noise(1536 * 1024 + 7, 3));
}

void Pack(const std::string& Root, const std::string& Archive) {
  TZipArchiver z(nullptr);
  z.SetThreadCount(1);
  z.SetFileName(Archive);
  z.OpenArchive(0xFF00);
  z.SetBaseDir(Root);
  z.AddFiles("*.*", 0x3F, "");
  z.CloseArchive();
}

TEST(WorkerMemory, ReadingAndRepairingFinishOnTheCallersThread) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in");
  const std::string archive = tmp / "a.zip";
  Pack(tmp / "in", archive);
  const int status = ExitStatusOfChild([&] {
    StarveOtherThreads();
    TZipArchiver z(nullptr);
    z.SetThreadCount(4);
    z.SetFileName(archive);
    z.OpenArchive();
    z.TestFiles("*.*", 0x28BF, "");
    z.SetBaseDir(tmp / "back");
    z.ExtractFiles("*.*", 0x28BF, "");
    z.CloseArchive();
    const TZARepairResult repaired = z.RepairArchive(tmp / "repaired.zip");
    ::_exit(repaired.Copied == 42 && repaired.Lost == 0 && repaired.Recovered == 0 ? 0 : 11);
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(reader_test::Tree(tmp / "back"), reader_test::Tree(tmp / "in"));
  EXPECT_EQ(reader_test::PeersComplain(tmp / "repaired.zip"), "");
}

TEST(WorkerMemory, PackingFailsTheUpdateAndKeepsTheArchive) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in");
  const std::string archive = tmp / "a.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive(0xFF00);
    z.AddFromString("kept.txt", "the item already there", 0x20, 1700000000);
    z.CloseArchive();
  }
  const std::string before = peer::ReadFile(archive);
  const int status = ExitStatusOfChild([&] {
    TZipArchiver z(nullptr);
    z.SetThreadCount(4);
    z.SetFileName(archive);
    z.OpenArchive();
    z.SetBaseDir(tmp / "in");
    StarveOtherThreads();
    try {
      z.AddFiles("*.*", 0x3F, "");
    } catch (const std::bad_alloc&) {
      ::_exit(3);
    }
    ::_exit(0);
  });
  // The large file's chunks are deflated on the workers, which can make none.
  ASSERT_EQ(status, 3);
  EXPECT_TRUE(peer::ReadFile(archive) == before);
  EXPECT_FALSE(std::filesystem::exists(archive + "-journal"));
}

}  // namespace
