// Testing and extracting with items read ahead on several threads: whatever the
// thread count, the handlers hear the same events in the same order on the
// caller's thread, the same items fail with the same codes, a cancel or an abort
// leaves the disk as one thread leaves it, and extracted trees are the same bytes
// with the same dates.
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/peer_tools.h"

namespace {

namespace fs = std::filesystem;

std::string Text(size_t Size, int Seed) {
  std::string s;
  while (s.size() < Size) s += "item " + std::to_string(Seed) + " line " + std::to_string(s.size()) + "\n";
  s.resize(Size);
  return s;
}

// Folders, small and large, stored and deflated, empty, encrypted with the
// traditional cipher and AES under one password, one AES item under another, and
// two stored items, one small, whose data were damaged after packing.
std::string MakeMixedArchive(const peer::TTempDir& Tmp) {
  const std::string root = Tmp / "tree";
  for (int i = 0; i < 160; ++i)
    peer::PutFile(root, "d" + std::to_string(i % 6) + "/sub" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt",
                  Text(static_cast<size_t>(i * 61 % 3000), i));
  peer::PutFile(root, "big/large.bin", Text(3 * 1024 * 1024, 7) + peer::Noise(1500 * 1024, 3));
  peer::PutFile(root, "empty.txt", "");
  // Read-only: the worker that closes its file sets the attribute, as one thread does.
  peer::PutFile(root, "d1/read-only.txt", Text(900, 5));
  fs::permissions(root + "/d1/read-only.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directories(root + "/hollow");
  const std::string path = Tmp / "mixed.zip";
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive(0xFF00);
  z.SetThreadCount(1);
  z.SetBaseDir(root);
  z.BeginUpdate();
  z.AddFiles("*.*", AnyItemSearchAttr, "");
  z.SetCompressionMode(0);
  z.AddFromString("stored/damaged.txt", std::string(5000, 'D'));
  z.AddFromString("stored/damaged-small.txt", std::string(500, 'S'));
  z.AddFromString("stored/plain.txt", Text(20000, 1));
  z.SetCompressionMode(6);
  z.SetPassword("one");
  for (const TZACryptoAlgorithm algorithm : {TZACryptoAlgorithm::caPkzipClassic, TZACryptoAlgorithm::caAES_256}) {
    z.SetEncryptionMethod(algorithm);
    for (int i = 0; i < 6; ++i)
      z.AddFromString("secret/" + std::to_string(static_cast<int>(algorithm)) + "-" + std::to_string(i) + ".txt",
                      Text(static_cast<size_t>(100 + i * 4000), i));
  }
  z.SetPassword("two");
  z.AddFromString("secret/other.txt", Text(9000, 2));
  z.SetPassword("one");
  for (int i = 0; i < 4; ++i) z.AddFromString("secret/after-" + std::to_string(i) + ".txt", Text(700, i));
  z.SetPassword("");
  z.AddFromString("zlast.txt", Text(300, 9));
  z.EndUpdate();
  z.CloseArchive();
  // One byte of the stored run changed: its CRC-32 no longer agrees.
  std::string bytes = peer::ReadFile(path);
  const size_t at = bytes.find(std::string(5000, 'D'));
  EXPECT_NE(at, std::string::npos);
  bytes[at + 2500] = 'E';
  // A small one too: a test reads it on the caller's thread.
  const size_t small = bytes.find(std::string(500, 'S'));
  EXPECT_NE(small, std::string::npos);
  bytes[small + 250] = 'T';
  peer::WriteFile(path, bytes);
  return path;
}

struct TOptions {
  int Threads = 1;
  bool Extract = true;
  TZAProgressPhase CancelPhase = ppStart;
  int CancelAt = -1;  // the count of such events at which a handler cancels
  bool Abort = false; // the damaged item's failure is answered with Abort
};

struct TRun {
  std::string Events;
  std::map<std::string, std::string> Disk;  // relative path -> content and date
  bool AllOnCallerThread = true;
};

std::map<std::string, std::string> DiskTree(const std::string& Root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(Root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    const std::string rel = e.path().string().substr(Root.size());
    if (e.is_directory()) {
      tree[rel] = "<dir>";
      continue;
    }
    const auto age = fs::last_write_time(e.path()).time_since_epoch().count();
    const bool writable = (fs::status(e.path()).permissions() & fs::perms::owner_write) != fs::perms::none;
    tree[rel] = peer::ReadFile(e.path().string()) + "@" + std::to_string(age) + (writable ? "" : " read-only");
  }
  return tree;
}

TRun RunBatch(const std::string& Archive, const std::string& Dest, const TOptions& O) {
  fs::remove_all(Dest);
  TRun run;
  const std::thread::id caller = std::this_thread::get_id();
  std::ostringstream events;
  const std::map<std::string, std::string> passwords = {{"secret/other.txt", "two"}};
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  z.OpenArchive();
  z.SetThreadCount(O.Threads);
  z.SetPassword("one");
  z.SetBaseDir(Dest);
  int seen = 0;
  const auto onCaller = [&] { run.AllOnCallerThread = run.AllOnCallerThread && std::this_thread::get_id() == caller; };
  z.OnFileProgress = [&](TZABaseArchiver*, const std::string& name, double progress, TZAProcessOperation,
                         TZAProgressPhase phase, bool& cancel) {
    onCaller();
    events << "F " << name << " " << static_cast<int>(phase) << " " << progress << "\n";
    if (phase == O.CancelPhase && ++seen == O.CancelAt) cancel = true;
  };
  z.OnOverallProgress = [&](TZABaseArchiver*, double progress, TZAProcessOperation, TZAProgressPhase phase, bool&) {
    onCaller();
    events << "O " << static_cast<int>(phase) << " " << progress << "\n";
  };
  z.OnPassword = [&](TZABaseArchiver*, const std::string& name, std::string& password, bool&) {
    onCaller();
    events << "P " << name << "\n";
    const auto found = passwords.find(name);
    password = found != passwords.end() ? found->second : "one";
  };
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int native, int code,
                               const std::string&, TZAAction& action) {
    onCaller();
    events << "X " << name << " " << native << " " << code << "\n";
    action = O.Abort ? fxaAbort : fxaIgnore;
  };
  try {
    if (O.Extract)
      z.ExtractFiles("*.*", AnyItemSearchAttr, "");
    else
      z.TestFiles("*.*", AnyItemSearchAttr, "");
  } catch (const EZAException& e) {
    events << "raised " << e.NativeError() << "\n";
  }
  z.CloseArchive();
  run.Events = events.str();
  run.Disk = DiskTree(Dest);
  return run;
}

class ReadAheadBatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FTmp = new peer::TTempDir;
    FArchive = MakeMixedArchive(*FTmp);
  }
  static void TearDownTestSuite() { delete FTmp; }

  // Runs O with one thread and with several, and expects the same of both.
  static TRun ExpectSameAsOneThread(TOptions O) {
    O.Threads = 1;
    const TRun one = RunBatch(FArchive, *FTmp / "one", O);
    EXPECT_TRUE(one.AllOnCallerThread);
    for (const int threads : {2, 8}) {
      O.Threads = threads;
      const TRun many = RunBatch(FArchive, *FTmp / "many", O);
      EXPECT_EQ(many.Events, one.Events) << threads << " threads";
      EXPECT_TRUE(many.Disk == one.Disk) << threads << " threads";
      EXPECT_TRUE(many.AllOnCallerThread);
    }
    return one;
  }

  static peer::TTempDir* FTmp;
  static std::string FArchive;
};

peer::TTempDir* ReadAheadBatch::FTmp = nullptr;
std::string ReadAheadBatch::FArchive;

TEST_F(ReadAheadBatch, TestAndExtractHearTheSameEventsAndLeaveTheSameTree) {
  for (const bool extract : {false, true}) {
    TOptions o;
    o.Extract = extract;
    const TRun one = ExpectSameAsOneThread(o);
    // The damaged item fails with its code; the other password was asked for once
    // and "one" again for the items after it.
    EXPECT_NE(one.Events.find("X stored/damaged.txt 8 "), std::string::npos);
    EXPECT_NE(one.Events.find("X stored/damaged-small.txt 8 "), std::string::npos);
    EXPECT_NE(one.Events.find("P secret/other.txt"), std::string::npos);
    EXPECT_NE(one.Events.find("P secret/after-0.txt"), std::string::npos);
    if (extract) {
      EXPECT_EQ(one.Disk.count("/stored/damaged.txt"), 0u);
      EXPECT_EQ(one.Disk.at("/big/large.bin").rfind('@'), 3u * 1024 * 1024 + 1500 * 1024);
      EXPECT_EQ(one.Disk.at("/hollow"), "<dir>");
      EXPECT_TRUE(one.Disk.at("/d1/read-only.txt").ends_with(" read-only"));
    }
  }
}

TEST_F(ReadAheadBatch, ACancelOrAnAbortLeavesWhatOneThreadLeaves) {
  struct TCase {
    const char* What;
    TZAProgressPhase Phase;
    int At;
    bool Abort;
    bool Extract = true;
  };
  const TCase cases[] = {
      {"cancel as an item starts", ppStart, 60, false},
      {"cancel amid the large item", ppProcess, 0, false},  // set below: its second step
      {"cancel in the progress of a small item", ppProcess, 30, false},
      {"abort at the damaged item", ppStart, -1, true},
      // A test reads small items on the caller's thread as it plans them.
      {"cancel in the progress of a small item tested", ppProcess, 30, false, false},
      {"abort at the damaged item tested", ppStart, -1, true, false},
  };
  for (TCase c : cases) {
    TOptions o;
    o.Extract = c.Extract;
    o.CancelPhase = c.Phase;
    o.CancelAt = c.At;
    o.Abort = c.Abort;
    if (c.At == 0) {
      // The large item's second progress step, counted on a run that does not cancel.
      const TRun full = RunBatch(FArchive, *FTmp / "count", TOptions{});
      int steps = 0;
      std::istringstream lines(full.Events);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("F ", 0) == 0 && line.find(" " + std::to_string(static_cast<int>(ppProcess)) + " ") != std::string::npos) ++steps;
        if (line.rfind("F big/large.bin " + std::to_string(static_cast<int>(ppProcess)), 0) == 0) {
          o.CancelAt = steps + 1;
          break;
        }
      }
      ASSERT_GT(o.CancelAt, 0);
    }
    SCOPED_TRACE(c.What);
    const TRun one = ExpectSameAsOneThread(o);
    EXPECT_EQ(one.Disk.empty(), !c.Extract);
  }
}

// Files planned ahead stay open until taken back: with few files allowed, the
// extraction is still the one one thread makes.
TEST_F(ReadAheadBatch, FewOpenFilesAllowedStillExtractAsOneThread) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit few = saved;
  few.rlim_cur = 48;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const TRun one = ExpectSameAsOneThread(TOptions{});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(one.Events.find("X d"), std::string::npos);
}

// One thread asked for: no worker thread starts at all.
TEST_F(ReadAheadBatch, OneThreadStartsNoWorker) {
  const auto threadsNow = [] {
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{});
  };
  const auto before = threadsNow();
  TZipArchiver z(nullptr);
  z.SetFileName(FArchive);
  z.OpenArchive();
  z.SetThreadCount(1);
  z.SetPassword("one");
  long most = 0;
  z.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation, TZAProgressPhase, bool&) {
    most = std::max<long>(most, threadsNow());
  };
  z.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int, const std::string&,
                              TZAAction& action) { action = fxaIgnore; };
  z.TestFiles("*.*", AnyItemSearchAttr, "");
  EXPECT_EQ(most, before);
}

}  // namespace
