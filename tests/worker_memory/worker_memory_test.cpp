// Memory running out on the worker threads.  This program replaces the global
// allocator: once armed, every allocation made on a thread other than the one that
// armed it fails with std::bad_alloc, as it does when a process reaches its memory
// limit while its workers read, inflate and deflate.  Each case runs in a child
// process, so an end of the process shows as the child's status.
//
// Reading ahead (a test, an extraction), a repair's checks and packing give the
// jobs whose workers ran out back to the caller's thread, which does them: the
// work is done.  Under a limit on the address space the process ends with its
// work done or an error, never aborted.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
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

TEST(WorkerMemory, PackingFinishesOnTheCallersThread) {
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
  const int status = ExitStatusOfChild([&] {
    TZipArchiver z(nullptr);
    z.SetThreadCount(4);
    z.SetFileName(archive);
    z.OpenArchive();
    z.SetBaseDir(tmp / "in");
    StarveOtherThreads();
    z.AddFiles("*.*", 0x3F, "");
    z.CloseArchive();
    ::_exit(0);
  });
  // The large file's chunks and the batches of small files go back from the
  // workers, which can make none, to the caller's thread.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(reader_test::PeersComplain(archive), "");
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    z.SetBaseDir(tmp / "back");
    z.ExtractFiles("*.*", 0x28BF, "");
    z.CloseArchive();
  }
  std::map<std::string, std::string> expected = reader_test::Tree(tmp / "in");
  expected["kept.txt"] = "the item already there";
  EXPECT_EQ(reader_test::Tree(tmp / "back"), expected);
  EXPECT_FALSE(std::filesystem::exists(archive + "-journal"));
}

// The address space this process has mapped now, in bytes.
rlim_t MappedNow() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Packing with room for a few more megabytes of address space, or a few dozen:
// whether threads start, their buffers are made or not, the process ends with
// the archive or with an error, never aborted by the C library or the runtime.
TEST(WorkerMemory, PackingUnderAnAddressSpaceLimitEndsWithTheArchiveOrAnError) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in");
  rlim_t packed = 0;  // the room of a packing that was done
  for (const rlim_t roomMiB : {4, 8, 16, 32, 64, 128}) {
    SCOPED_TRACE("room of " + std::to_string(roomMiB) + " MiB");
    const std::string archive = tmp / ("a" + std::to_string(roomMiB) + ".zip");
    const int status = ExitStatusOfChild([&] {
      const rlim_t limit = MappedNow() + roomMiB * 1024 * 1024;
      const rlimit as{limit, limit};
      if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(9);
      try {
        TZipArchiver z(nullptr);
        z.SetThreadCount(8);
        z.SetFileName(archive);
        z.OpenArchive(0xFF00);
        z.SetBaseDir(tmp / "in");
        z.AddFiles("*.*", 0x3F, "");
        z.CloseArchive();
      } catch (const std::exception&) {
        ::_exit(3);
      }
      ::_exit(0);
    });
    ASSERT_TRUE(status == 0 || status == 3) << status;
    if (status == 0) packed = roomMiB;
  }
  // With room enough, the packing is done.
  ASSERT_GT(packed, 0);
  EXPECT_EQ(reader_test::PeersComplain(tmp / ("a" + std::to_string(packed) + ".zip")), "");
}

}  // namespace
