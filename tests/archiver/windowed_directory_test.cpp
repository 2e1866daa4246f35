// A large directory held in windows (blocks of items let go of and read again):
// a one-thread batch over it hears exactly what a batch over the whole directory
// hears, and leaves the same files, even when its handlers, or a subclass's own
// event methods, look items up, count them and search the whole directory while
// the batch holds items.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "archiver/ZipArchiver.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "tests/archiver/peer_tools.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = TZADirManager::WindowedEntriesMin + 1500;

std::string NameOf(int i) { return "d" + std::to_string(i / 400) + "/f" + std::to_string(i) + ".txt"; }

std::string MakeArchive(const peer::TTempDir& Tmp) {
  const std::string path = Tmp / "many.zip";
  TZipArchiver z(nullptr);
  z.SetFileName(path);
  z.OpenArchive(0xFF00);
  z.BeginUpdate();
  for (int i = 0; i < kItems; ++i) z.AddFromString(NameOf(i), "item " + std::to_string(i * 7919));
  z.EndUpdate();
  z.CloseArchive();
  return path;
}

// An archiver whose own file progress event, when asked to, walks the whole
// directory with FindFirst/FindNext before the base event runs: every block but
// the last one looked at would go, the one the batch's item lives in among them.
class TSearchingArchiver : public TZipArchiver {
 public:
  explicit TSearchingArchiver(bool Search) : TZipArchiver(nullptr), FSearch(Search) {}

 protected:
  void DoFileProgress(const std::string& FileName, double Progress, TZAProcessOperation Operation,
                      TZAProgressPhase ProgressPhase, bool& Cancel) override {
    if (FSearch && ++FCalls % 97 == 0) {
      int seen = 0;
      TZAArchiveItem found;
      for (bool more = FindFirst("*.*", found, AnyItemSearchAttr, ""); more; more = FindNext(found)) ++seen;
      EXPECT_EQ(seen, kItems);
    }
    TZipArchiver::DoFileProgress(FileName, Progress, Operation, ProgressPhase, Cancel);
  }

 private:
  const bool FSearch;
  int FCalls = 0;
};

// Every event of a test and an extraction, and what the extraction left.
std::string RunBatches(const std::string& Archive, const std::string& Dest, int Threads, bool Reenter,
                       bool SearchInOverride = false) {
  fs::remove_all(Dest);
  std::ostringstream events;
  TSearchingArchiver z(SearchInOverride);
  z.SetFileName(Archive);
  z.OpenArchive();
  z.SetThreadCount(Threads);
  z.SetBaseDir(Dest);
  int heard = 0;
  z.OnFileProgress = [&](TZABaseArchiver*, const std::string& name, double progress, TZAProcessOperation operation,
                         TZAProgressPhase phase, bool&) {
    events << name << " " << static_cast<int>(operation) << " " << static_cast<int>(phase) << " " << progress << "\n";
    if (!Reenter || ++heard % 97 != 0) return;
    // Looks that read blocks far from the batch's item while it is held.
    TZAArchiveItem found;
    const std::string far = NameOf((heard * 31) % kItems);
    EXPECT_TRUE(z.FindFirst(far, found, AnyItemSearchAttr, ""));
    EXPECT_EQ(found.StoredPath + found.FileName, far);
    EXPECT_FALSE(z.FindFirst("*.none", found, AnyItemSearchAttr, ""));
    EXPECT_EQ(z.FileCount(), kItems);
  };
  z.TestFiles("*.*", AnyItemSearchAttr, "");
  z.ExtractFiles("*.*", AnyItemSearchAttr, "");
  z.CloseArchive();
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(Dest)) files += e.is_regular_file() ? 1 : 0;
  events << "files " << files << " " << peer::ReadFile(Dest + "/" + NameOf(kItems - 1)) << "\n";
  return events.str();
}

TEST(WindowedDirectory, OneThreadBatchHearsWhatTheWholeDirectoryHears) {
  const peer::TTempDir tmp;
  const std::string archive = MakeArchive(tmp);
  // Several threads read items ahead from a directory held whole.
  const std::string whole = RunBatches(archive, tmp / "whole", 4, false);
  EXPECT_NE(whole.find("files " + std::to_string(kItems)), std::string::npos);
  EXPECT_EQ(RunBatches(archive, tmp / "windowed", 1, false), whole);
  EXPECT_EQ(RunBatches(archive, tmp / "reentered", 1, true), whole);
  // A subclass's own code around the base event is a handler too: its finds keep
  // the batch's item (the sanitizer build sees any read of a block let go of).
  EXPECT_EQ(RunBatches(archive, tmp / "overridden", 1, false, true), whole);
}

// A block that fails its check when the batch reads it again (the archive was
// changed under the open archiver) fails that block's items as a read error
// does: each is reported, the batch goes on with the next blocks and ends as
// usual; nothing escapes the call.
TEST(WindowedDirectory, ABlockFailingItsReReadFailsItsItemsAndTheBatchGoesOn) {
  const peer::TTempDir tmp;
  const std::string archive = MakeArchive(tmp);
  const int victim = 3 * TZADirArray::ItemsPerBlock + 5;
  const std::string bytes = peer::ReadFile(archive);
  const size_t at = bytes.rfind(NameOf(victim));  // the central record's copy, after the data
  ASSERT_NE(at, std::string::npos);
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  z.SetThreadCount(1);
  int heard = 0;
  z.OnFileProgress = [&](TZABaseArchiver*, const std::string&, double, TZAProcessOperation, TZAProgressPhase,
                         bool&) {
    if (++heard != 10) return;
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.put('X');
  };
  std::vector<std::string> failed;
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int native, int,
                               const std::string&, TZAAction&) {
    // The byte was written by another program after the open: the archive changed.
    EXPECT_EQ(native, 46);
    failed.push_back(name);
  };
  bool ended = false;
  z.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase phase, bool&) {
    ended = ended || phase == ppEnd;
  };
  EXPECT_NO_THROW(z.TestFiles("*.*", AnyItemSearchAttr, ""));
  EXPECT_EQ(failed, std::vector<std::string>(TZADirArray::ItemsPerBlock, archive));
  EXPECT_TRUE(ended);
}

// Another archiver's commit moves the blocks a windowed directory lets go of: a
// look that reads one of them again is told the archive changed (46, open it
// again), as a test or an extraction is, and never that a sound archive is damaged.
TEST(WindowedDirectory, ALookAfterAnotherArchiversCommitSaysTheArchiveChanged) {
  peer::TTempDir tmp;
  const std::string archive = MakeArchive(tmp);
  TZipArchiver reader(nullptr);
  reader.SetFileName(archive);
  reader.OpenArchive();
  {
    TZipArchiver writer(nullptr);
    writer.SetFileName(archive);
    writer.OpenArchive();
    writer.RenameFile(NameOf(0), "a-longer-name-for-the-first-item.txt");
    writer.CloseArchive();
  }
  const auto walk = [&reader] {
    int seen = 0;
    TZAArchiveItem found;
    for (bool more = reader.FindFirst("*.*", found, AnyItemSearchAttr, ""); more; more = reader.FindNext(found)) ++seen;
    return seen;
  };
  int native = 0;
  try {
    walk();
  } catch (const EZAException& e) {
    native = e.NativeError();
    EXPECT_NE(std::string(e.what()).find("changed by another program"), std::string::npos) << e.what();
  }
  EXPECT_EQ(native, 46);
  reader.CloseArchive();
  reader.OpenArchive();
  EXPECT_EQ(walk(), kItems);
  TZAArchiveItem found;
  EXPECT_TRUE(reader.FindFirst("a-longer-name-for-the-first-item.txt", found, AnyItemSearchAttr, ""));
}

}  // namespace
