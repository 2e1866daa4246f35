// A large directory held in windows (blocks of items let go of and read again):
// a one-thread batch over it hears exactly what a batch over the whole directory
// hears, and leaves the same files, even when its handlers look items up, count
// them and search the whole directory while the batch holds items.
#include <filesystem>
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

// Every event of a test and an extraction, and what the extraction left.
std::string RunBatches(const std::string& Archive, const std::string& Dest, int Threads, bool Reenter) {
  fs::remove_all(Dest);
  std::ostringstream events;
  TZipArchiver z(nullptr);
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
}

}  // namespace
