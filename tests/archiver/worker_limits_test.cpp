// Worker threads under the limits of the system a caller runs on: a memory limit
// that admits no thread's stack, a thread count far past the CPUs, a small limit
// on open files.  The work is done all the same, the process never ends halfway,
// and no more threads start than the work can use.
#include <pthread.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/ReaderFixture.h"
#include "tests/archiver/child_process.h"
#include "tests/archiver/peer_tools.h"

namespace {

// Threads of this process now.
int ThreadsNow() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

void MakeTree(const std::string& Root, bool WithLarge) {
  std::filesystem::create_directories(Root);
  peer::WriteFile(Root + "/a.txt", "first small file\n");
  peer::WriteFile(Root + "/b.txt", peer::Noise(3000, 2));
  peer::WriteFile(Root + "/c.txt", "");
  if (WithLarge) peer::WriteFile(Root + "/large.bin", peer::Noise(1536 * 1024 + 7, 3));
}

// The sanitizers map far more than any address-space limit admits: these cases run
// in the plain build only.
#ifndef ZA_SANITIZED_BUILD

// The address space this process has mapped now, in bytes (0 when unknown).
int64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      int64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// The stack a new thread gets by default, in bytes.
int64_t DefaultThreadStack() {
  pthread_attr_t attr;
  size_t size = 0;
  if (::pthread_getattr_default_np(&attr) != 0) return 0;
  ::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  return static_cast<int64_t>(size);
}

// Packs, tests, extracts and repairs a small tree with 64 threads asked for, in a
// child process that may map Room bytes beyond what it has mapped; says what went
// wrong (empty: nothing).
std::string WorkUnderAddressLimit(const std::string& Dir, int64_t Room) {
  MakeTree(Dir + "/in", true);
  const std::string archive = Dir + "/out.zip";
  const int status = ExitStatusOfChild([&] {
    const auto bytes = static_cast<rlim_t>(MappedBytes() + Room);
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    TZipArchiver z(nullptr);
    z.SetThreadCount(64);
    z.SetFileName(archive);
    z.OpenArchive(0xFF00);
    z.SetBaseDir(Dir + "/in");
    z.AddFiles("*.*", 0x3F, "");
    z.TestFiles("*.*", 0x28BF, "");
    z.SetBaseDir(Dir + "/back");
    z.ExtractFiles("*.*", 0x28BF, "");
    z.CloseArchive();
    const TZARepairResult repaired = z.RepairArchive(Dir + "/repaired.zip");
    ::_exit(repaired.Copied == 4 && repaired.Lost == 0 ? 0 : 11);
  });
  if (status != 0) return "the child ended with " + std::to_string(status);
  if (reader_test::Tree(Dir + "/back") != reader_test::Tree(Dir + "/in")) return "extracted files differ";
  return reader_test::PeersComplain(archive) + reader_test::PeersComplain(Dir + "/repaired.zip");
}

// Under a memory limit that leaves room for the work but not for one thread's
// stack, no worker starts and the caller's thread does the work: packing, testing,
// extracting and repairing with many threads asked for finish as with one.
// (Packing and testing had failed with the system's error; packing had ended the
// process when a start failed while other workers ran, which the engines' own
// tests show with a thread starter that refuses.)
TEST(WorkerLimits, ThreadsThatCannotStartAreDoneWithout) {
  const int64_t stack = DefaultThreadStack();
  if (stack < 4 * 1024 * 1024) GTEST_SKIP() << "threads here get a stack too small to keep out";
  peer::TTempDir tmp;
  // Just too little room for one thread's stack and its guard page.
  EXPECT_EQ(WorkUnderAddressLimit(tmp.Path(), stack - 64 * 1024), "");
}

#endif  // ZA_SANITIZED_BUILD

// A thread count far past the CPUs starts no more workers than the work can use:
// three small files are one batch for one worker, and testing three items no more
// than three.
TEST(WorkerLimits, AHugeThreadCountStartsOnlyWhatTheWorkCanUse) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in", false);
  const int before = ThreadsNow();
  int most = before;
  TZipArchiver z(nullptr);
  z.SetThreadCount(10000);
  z.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation, TZAProgressPhase,
                         bool&) { most = std::max(most, ThreadsNow()); };
  z.SetFileName(tmp / "out.zip");
  z.OpenArchive(0xFF00);
  z.SetBaseDir(tmp / "in");
  z.AddFiles("*.*", 0x3F, "");
  EXPECT_LE(most - before, 1) << "packing";
  most = before;
  z.TestFiles("*.*", 0x28BF, "");
  EXPECT_LE(most - before, 3) << "testing";
  z.CloseArchive();
  EXPECT_EQ(reader_test::PeersComplain(tmp / "out.zip"), "");
}

}  // namespace

namespace {

// Packs small files and files of a megabyte (read in chunks, each held open from
// when it is planned) under a limit of 16 open files with Threads threads, in a
// child process; exits 0 when every file went in without a failure reported.
int PackUnderOpenFileLimit(const std::string& Dir, int Threads) {
  constexpr int Small = 300;
  constexpr int Large = 24;
  std::filesystem::create_directories(Dir + "/in");
  for (int i = 0; i < Small; ++i)
    peer::WriteFile(Dir + "/in/s" + std::to_string(i) + ".bin", peer::Noise(4096, static_cast<uint32_t>(i)));
  const std::string megabyte = peer::Noise(1024 * 1024, 1);
  for (int i = 0; i < Large; ++i) peer::WriteFile(Dir + "/in/l" + std::to_string(i) + ".bin", megabyte);
  return ExitStatusOfChild([&] {
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    int failures = 0;
    TZipArchiver z(nullptr);
    z.SetThreadCount(Threads);
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                                 const std::string&, TZAAction& Action) {
      ++failures;
      Action = fxaIgnore;
    };
    z.SetFileName(Dir + "/out.zip");
    z.OpenArchive(0xFF00);
    z.SetBaseDir(Dir + "/in");
    z.AddFiles("*.*", 0x3F, "");
    const int count = z.FileCount();
    z.CloseArchive();
    ::_exit(failures == 0 && count == Small + Large ? 0 : 11);
  });
}

// Under a limit of 16 open files, many threads asked for open no more sources at once
// than the limit leaves room for: every file goes in.  (With 64 threads, the large
// files planned ahead had held every descriptor, and the rest were reported as
// "Cannot open file" and left out.)
TEST(WorkerLimits, OpenFilesStayWithinTheLimit) {
  peer::TTempDir tmp;
  EXPECT_EQ(PackUnderOpenFileLimit(tmp.Path(), 64), 0);
  EXPECT_EQ(reader_test::PeersComplain(tmp / "out.zip"), "");
}

// A source that cannot be opened when its turn comes is reported with the system's
// reason, opened by a worker or by the caller: here one deleted after the search.
TEST(WorkerLimits, ASourceThatCannotBeOpenedIsReportedWithTheReason) {
  for (const int threads : {1, 4}) {
    peer::TTempDir tmp;
    MakeTree(tmp / "in", true);
    std::string messages;
    TZipArchiver z(nullptr);
    z.SetThreadCount(threads);
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, int Native, int,
                                 const std::string& Message, TZAAction& Action) {
      messages += std::to_string(Native) + " " + Message + "\n";
      Action = fxaIgnore;
    };
    z.SetFileName(tmp / "out.zip");
    z.OpenArchive(0xFF00);
    z.SetBaseDir(tmp / "in");
    z.BeginUpdate();
    z.AddFiles("*.*", 0x3F, "");
    std::filesystem::remove(tmp / "in/a.txt");
    std::filesystem::remove(tmp / "in/large.bin");
    z.EndUpdate();
    z.CloseArchive();
    for (const char* name : {"a.txt", "large.bin"})
      EXPECT_NE(messages.find("33 Cannot open file \"" + tmp / "in/" + name + "\": No such file or directory"),
                std::string::npos)
          << threads << " threads, " << name << ":\n" << messages;
  }
}

}  // namespace
