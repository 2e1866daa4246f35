// Packing in chunks and on several threads: a large item is deflated chunk by
// chunk, each chunk primed with the plain bytes before it, and the chunks join into
// one stream every peer reads; small items are made whole by workers in batches;
// however many threads do the work, the archive, the events and the failures a
// caller sees are the same, and all on its thread.
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/ReaderFixture.h"
#include "tests/archiver/failing_file_system.h"
#include "tests/archiver/peer_tools.h"

namespace {

using reader_test::PeersComplain;

// A 20 KiB block of noise repeated: every chunk after the first is all matches
// reaching back across its seam, and none of them would be if a chunk began with
// an empty window.
std::string RepeatedNoise(size_t Size) {
  const std::string block = peer::Noise(20 * 1024, 7);
  std::string data;
  while (data.size() < Size) data += block;
  data.resize(Size);
  return data;
}

TEST(PackChunks, ChunksOfALargeItemMatchAcrossTheirSeams) {
  peer::TTempDir tmp;
  const std::string data = RepeatedNoise(5 * 512 * 1024 + 1234);  // six chunks at level 1
  peer::WriteFile(tmp / "in.bin", data);
  TZipArchiver z(nullptr);
  z.SetFileName(tmp / "out.zip");
  z.OpenArchive(0xFF00);
  z.SetThreadCount(1);
  z.SetBaseDir(tmp.Path());
  z.AddFiles("in.bin", 0x20, "");
  z.CloseArchive();
  EXPECT_EQ(PeersComplain(tmp / "out.zip"), "");
  // The noise once (20 KiB) and the matches (about 30 KiB at level 1); chunks that
  // began with an empty window would each hold the noise again (150 KiB and more).
  EXPECT_LT(std::filesystem::file_size(tmp / "out.zip"), 80u * 1024);
  z.OpenArchive();
  TMemoryStream back;
  z.ExtractToStream("in.bin", &back);
  ASSERT_EQ(back.Size(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), data.size()), data);
}

// A tree with what a pack meets: many small files in folders (several batches'
// worth), an empty one, one small item of two chunks at the fast levels, one large
// item of several chunks, and one that cannot be opened.
void MakeTree(const std::string& Root) {
  for (int i = 0; i < 400; ++i) {
    const std::string text = "line " + std::to_string(i) + "\n";
    std::string body;
    for (int k = 0; k <= i; ++k) body += text;
    peer::PutFile(Root, "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", body + peer::Noise(i * 13, i));
  }
  peer::PutFile(Root, "empty.txt", "");
  peer::PutFile(Root, "locked.txt", "cannot be opened");
  peer::PutFile(Root, "mid/two-chunks.bin", RepeatedNoise(700 * 1024));
  std::string large = RepeatedNoise(1024 * 1024) + peer::Noise(1024 * 1024 + 777, 3) + RepeatedNoise(900 * 1024);
  peer::PutFile(Root, "large/big.bin", large);
}

std::string Relative(const std::string& Name, const std::string& Root) {
  return Name.starts_with(Root) ? Name.substr(Root.size()) : Name;
}

struct TPackRun {
  std::string Bytes;
  std::string Events;
  int Writes = 0;  // to any file the archiver wrote
  bool AllOnCallerThread = true;
};

struct TPackOptions {
  int Threads = 1;
  uint8_t Mode = 1;
  // The failure of locked.txt is answered Retry once, and the file opens then.
  bool RetryLocked = false;
  // Runs after the files are found and before they are packed.
  std::function<void()> BeforeCommit;
  // A file (under Root) whose read past its last byte fails.
  std::string FailPastEnd;
};

// Packs Root; an item from memory joins the disk files.
TPackRun Pack(const std::string& Root, const std::string& Archive, const TPackOptions& O) {
  TPackRun run;
  const std::thread::id caller = std::this_thread::get_id();
  std::ostringstream events;
  TFailingFileSystem fs;
  fs.FailOpenOf(Root + "/locked.txt");
  if (!O.FailPastEnd.empty()) fs.FailReadPastEndOf(Root + "/" + O.FailPastEnd);
  TZipArchiver z(nullptr);
  z.SetFileSystem(&fs);
  z.SetFileName(Archive);
  z.OpenArchive(0xFF00);
  z.SetThreadCount(O.Threads);
  z.SetCompressionMode(O.Mode);
  z.SetBaseDir(Root);
  z.OnFileProgress = [&](TZABaseArchiver*, const std::string& name, double progress, TZAProcessOperation,
                         TZAProgressPhase phase, bool&) {
    run.AllOnCallerThread = run.AllOnCallerThread && std::this_thread::get_id() == caller;
    events << "F " << Relative(name, Root) << " " << phase << " " << progress << "\n";
  };
  z.OnOverallProgress = [&](TZABaseArchiver*, double progress, TZAProcessOperation, TZAProgressPhase phase,
                            bool&) {
    run.AllOnCallerThread = run.AllOnCallerThread && std::this_thread::get_id() == caller;
    events << "O " << phase << " " << progress << "\n";
  };
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int native, int,
                               const std::string&, TZAAction& action) {
    run.AllOnCallerThread = run.AllOnCallerThread && std::this_thread::get_id() == caller;
    events << "X " << Relative(name, Root) << " " << native << "\n";
    action = fxaIgnore;
    if (O.RetryLocked && name.ends_with("locked.txt")) {
      fs.AllowOpenOf(Root + "/locked.txt");
      action = fxaRetry;
    }
  };
  z.BeginUpdate();
  z.AddFiles("*.*", AnyItemSearchAttr, "");
  if (O.BeforeCommit) O.BeforeCommit();
  z.AddFromString("memo.txt", "from memory", 0x20, 1700000000);
  try {
    z.EndUpdate();
  } catch (const std::exception& e) {
    events << "E " << Relative(e.what(), Root) << "\n";
  }
  z.CloseArchive();
  run.Writes = fs.Changes();
  run.Bytes = peer::ReadFile(Archive);
  run.Events = events.str();
  return run;
}

TEST(PackThreads, SameArchiveEventsAndFailuresWhateverTheThreadCount) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in");
  for (const uint8_t mode : {1, 6, 0}) {
    for (const bool retry : {false, true}) {
      if (retry && mode != 1) continue;
      const TPackRun one = Pack(tmp / "in", tmp / "one.zip", {1, mode, retry, {}, {}});
      ASSERT_NE(one.Events.find("X /locked.txt 33"), std::string::npos);
      EXPECT_EQ(one.Bytes.find("locked.txt") != std::string::npos, retry);
      EXPECT_EQ(PeersComplain(tmp / "one.zip"), "");
      EXPECT_TRUE(one.AllOnCallerThread);
      for (const int threads : {2, 8}) {
        const TPackRun many = Pack(tmp / "in", tmp / "many.zip", {threads, mode, retry, {}, {}});
        const std::string what = "mode " + std::to_string(mode) + ", " + std::to_string(threads) + " threads" +
                                 (retry ? ", retried" : "");
        EXPECT_TRUE(many.Bytes == one.Bytes) << what;
        EXPECT_EQ(many.Events, one.Events) << what;
        EXPECT_TRUE(many.AllOnCallerThread) << what;
      }
    }
  }
}

// A small file that grew between the search and the packing is packed as it is
// when opened: far past what a batch holds, it is read on the caller's thread.
TEST(PackThreads, ASmallFileThatGrewSinceTheSearchPacksWhole) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in");
  std::filesystem::remove(tmp / "in/locked.txt");
  const std::string grown = peer::Noise(3 * 1024 * 1024 + 5, 11);
  const std::string log = tmp / "in/d1/grows.log";
  // The search takes the time the file has then: the same for both runs.
  const auto start = [&] {
    peer::WriteFile(log, "small at first");
    std::filesystem::last_write_time(log, std::filesystem::last_write_time(tmp / "in/empty.txt"));
  };
  const auto grow = [&] { peer::WriteFile(log, grown); };
  start();
  const TPackRun one = Pack(tmp / "in", tmp / "one.zip", {1, 1, false, grow, {}});
  start();
  const TPackRun many = Pack(tmp / "in", tmp / "many.zip", {4, 1, false, grow, {}});
  EXPECT_TRUE(many.Bytes == one.Bytes);
  EXPECT_EQ(many.Events, one.Events);
  TZipArchiver z(nullptr);
  z.SetFileName(tmp / "many.zip");
  z.OpenArchive();
  TMemoryStream back;
  z.ExtractToStream("d1/grows.log", &back);
  ASSERT_EQ(back.Size(), static_cast<int64_t>(grown.size()));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(back.Memory()), grown.size()) == grown);
}

// The one byte asked for past a source's last chunk, which tells whether it grew,
// cannot be read: on every road that is a failure to read the last chunk, raised
// before the chunk is written, and it passes to the caller as any failure to read
// a source does, the commit rolled back.
TEST(PackThreads, AFailedReadPastTheEndFailsTheCommitAlikeOnEveryRoad) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in");
  // Stored, the last chunk of the large file is most of a megabyte: written, it
  // would overflow the archive's write buffer, which the count of writes shows.
  for (const uint8_t mode : {1, 0}) {
    for (const char* name : {"d3/f10.txt", "mid/two-chunks.bin", "large/big.bin"}) {
      TPackOptions options;
      options.Mode = mode;
      options.FailPastEnd = name;
      const TPackRun one = Pack(tmp / "in", tmp / "one.zip", options);
      EXPECT_NE(one.Events.find("E Cannot read \"" + tmp.Path() + "/in/" + name), std::string::npos) << one.Events;
      EXPECT_EQ(one.Bytes.find(name), std::string::npos) << name;
      for (const int threads : {2, 8}) {
        options.Threads = threads;
        const TPackRun many = Pack(tmp / "in", tmp / "many.zip", options);
        const std::string what = std::string(name) + ", mode " + std::to_string(mode) + ", " +
                                 std::to_string(threads) + " threads";
        EXPECT_TRUE(many.Bytes == one.Bytes) << what;
        EXPECT_EQ(many.Events, one.Events) << what;
        EXPECT_EQ(many.Writes, one.Writes) << what;
      }
    }
  }
}

TEST(PackThreads, ACancelAmidTheWorkStopsItAndKeepsTheOldArchive) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in");
  const std::string path = tmp / "old.zip";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(0xFF00);
    z.AddFromString("kept.txt", "kept");
    z.CloseArchive();
  }
  const std::string before = peer::ReadFile(path);
  // Amid a large file's chunks, and amid the small files' batches.
  const struct {
    const char* Suffix;
    TZAProgressPhase Phase;
    int At;
  } cases[] = {{"big.bin", ppProcess, 3}, {".txt", ppStart, 150}};
  for (const auto& c : cases) {
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive();
    z.SetThreadCount(8);
    z.SetBaseDir(tmp / "in");
    int seen = 0;
    z.OnFileProgress = [&](TZABaseArchiver*, const std::string& name, double, TZAProcessOperation,
                           TZAProgressPhase phase, bool& cancel) {
      if (phase == c.Phase && name.ends_with(c.Suffix)) cancel = ++seen == c.At;
    };
    EXPECT_NO_THROW(z.AddFiles("*.*", AnyItemSearchAttr, ""));
    z.CloseArchive();
    EXPECT_EQ(seen, c.At) << c.Suffix;
    EXPECT_TRUE(peer::ReadFile(path) == before) << c.Suffix;
  }
}

TEST(PackThreads, EncryptedItemsPackOnWorkersAndOpen) {
  peer::TTempDir tmp;
  MakeTree(tmp / "in");
  std::filesystem::remove(tmp / "in/locked.txt");
  for (const TZACryptoAlgorithm algorithm : {TZACryptoAlgorithm::caPkzipClassic, TZACryptoAlgorithm::caAES_256}) {
    const std::string path = tmp / "enc.zip";
    TZipArchiver z(nullptr);
    z.SetFileName(path);
    z.OpenArchive(0xFF00);
    z.SetThreadCount(4);
    z.SetEncryptionMethod(algorithm);
    z.SetPassword("secret");
    z.SetBaseDir(tmp / "in");
    z.AddFiles("*.*", AnyItemSearchAttr, "");
    z.CloseArchive();
    const peer::TRunResult tested = peer::Run({"7zz", "t", "-psecret", path});
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
    z.OpenArchive();
    TMemoryStream back;
    z.ExtractToStream("large/big.bin", &back);
    EXPECT_EQ(back.Size(), static_cast<int64_t>(std::filesystem::file_size(tmp / "in/large/big.bin")));
    z.CloseArchive();
  }
}

// Each thread keeps its deflater and buffers from item to item and from archive to
// archive: items of several levels in a row, a run after another on the same
// thread, and a pack started by an event handler in the middle of another, all come
// out as a fresh deflater per item would make them.
TEST(PackThreads, KeptDeflatersLeaveNothingOfTheItemBefore) {
  peer::TTempDir tmp;
  const std::vector<std::pair<std::string, uint8_t>> items = {
      {"a.bin", 6}, {"b.bin", 1}, {"c.bin", 9}, {"d.bin", 0}, {"e.bin", 1}, {"f.bin", 6}};
  for (size_t i = 0; i < items.size(); ++i)
    peer::PutFile(tmp / "in", items[i].first, RepeatedNoise(100 * 1024 + i * 300 * 1024) + peer::Noise(5000, static_cast<int>(i)));
  auto pack = [&](const std::string& Archive, int Threads, const std::function<void()>& DuringFirstItem) {
    TZipArchiver z(nullptr);
    z.SetFileName(Archive);
    z.OpenArchive(0xFF00);
    z.SetThreadCount(Threads);
    z.SetBaseDir(tmp / "in");
    bool fired = false;
    z.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation, TZAProgressPhase phase,
                           bool&) {
      if (phase != ppProcess || fired || !DuringFirstItem) return;
      fired = true;
      DuringFirstItem();
    };
    z.BeginUpdate();
    for (const auto& [name, mode] : items) {
      z.SetCompressionMode(mode);
      z.AddFiles(name, 0x20, "");
    }
    z.EndUpdate();
    z.CloseArchive();
    return peer::ReadFile(Archive);
  };
  const std::string first = pack(tmp / "first.zip", 1, {});
  EXPECT_EQ(PeersComplain(tmp / "first.zip"), "");
  EXPECT_TRUE(pack(tmp / "again.zip", 1, {}) == first);
  EXPECT_TRUE(pack(tmp / "many.zip", 4, {}) == first);
  std::string inner;
  EXPECT_TRUE(pack(tmp / "outer.zip", 1, [&] { inner = pack(tmp / "inner.zip", 1, {}); }) == first);
  EXPECT_TRUE(inner == first);
}

}  // namespace
