// A process killed while it writes a new split set, or a set spanned over folders,
// at any call it makes of the disk: the next open of the set, or the next create of
// it, finds what the killed writer left and removes it - the volumes written so far
// and its list of them - and nothing else: a file at a volume name the writer never
// reached, and the archive that stood at the set's name before, stay as they were.
// A set whose last volume took its name before the kill is whole, and stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/child_process.h"
#include "tests/archiver/failing_file_system.h"
#include "tests/archiver/peer_tools.h"

namespace {

// Path below Folder -> size and hash of the bytes of every file there.
std::map<std::string, std::string> FolderFiles(const std::string& Folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Folder)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = peer::ReadFile(e.path().string());
    files[std::filesystem::relative(e.path(), Folder).string()] =
        std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

// The split set "set.zip": an older archive stands at its name, and a file it never
// reaches at a volume name.
void PutFormerSplitFiles(const std::string& Folder) {
  std::filesystem::create_directories(Folder);
  TZipArchiver z(nullptr);
  z.SetFileName(Folder + "/set.zip");
  z.OpenArchive(fmCreate);
  z.AddFromString("older.txt", "an older archive\n", 0x20, 1700000000);
  z.CloseArchive();
  peer::WriteFile(Folder + "/set.z05", "not a volume of this set");
}

void SplitInto(TZipArchiver& Z, const std::string& Folder) {
  Z.SetFileName(Folder + "/set.zip");
  Z.SetSpanningMode(TZASpanningMode::smSplitting);
}

// The spanned set "set.zip" on three empty "disks", disk1 to disk3.
void PutFormerDisks(const std::string& Folder) {
  for (const char* disk : {"/disk1", "/disk2", "/disk3"}) std::filesystem::create_directories(Folder + disk);
}

void SpanOver(TZipArchiver& Z, const std::string& Folder) {
  Z.SetFileName(Folder + "/disk1/set.zip");
  Z.SetSpanningMode(TZASpanningMode::smSpanning);
  Z.OnRequestBlankVolume = [Folder](TZABaseArchiver*, int Number, std::string& Name, bool&) {
    Name = Folder + "/disk" + std::to_string(Number) + "/set.zip";
  };
}

struct TSetCase {
  const char* What;
  void (*PutFormerFiles)(const std::string& Folder);
  void (*Place)(TZipArchiver& Z, const std::string& Folder);
  // Its archive's name below the folder, which the next open takes.
  const char* Archive;
};

// Writes the set in Folder through Files: two items over three volumes of 64 KB.
void WriteSet(const TSetCase& Set, const std::string& Folder, TZAFileSystem& Files) {
  TZipArchiver z(nullptr);
  z.SetFileSystem(&Files);
  z.SetThreadCount(1);
  Set.Place(z, Folder);
  z.SpanningOptions().SetVolumeSize(vsCustom);
  z.SpanningOptions().SetCustomVolumeSize(65536);
  z.OpenArchive(fmCreate);
  z.BeginUpdate();
  z.AddFromString("noise.bin", peer::Noise(150000, 5), 0x20, 1700000000);
  z.AddFromString("notes.txt", "written after the noise\n", 0x20, 1700000000);
  z.EndUpdate();
  z.CloseArchive();
}

// The next open of the set to read it, by an archiver of another process
// (whatever it makes of what it finds).
void OpenSet(const TSetCase& Set, const std::string& Folder) {
  TZipArchiver z(nullptr);
  z.SetFileName(Folder + "/" + Set.Archive);
  try {
    z.OpenArchive(fmOpenRead | fmShareDenyNone);
    z.CloseArchive();
  } catch (const EZAException&) {
  }
}

TEST(VolumesKilled, AKillAtAnyCallLeavesTheFormerFilesOrTheWholeSetAfterTheNextOpenOrCreate) {
  const std::vector<TSetCase> sets = {
      {"a split set", PutFormerSplitFiles, SplitInto, "set.zip"},
      {"a set spanned over folders", PutFormerDisks, SpanOver, "disk1/set.zip"},
  };
  for (const TSetCase& set : sets) {
    SCOPED_TRACE(set.What);
    peer::TTempDir tmp;
    // The set written whole, and how many calls of the disk that takes.
    const std::string whole = tmp / "whole";
    set.PutFormerFiles(whole);
    TFailingFileSystem counting;
    WriteSet(set, whole, counting);
    const int calls = counting.Calls();
    const std::map<std::string, std::string> finished = FolderFiles(whole);
    const std::string former = tmp / "former";
    set.PutFormerFiles(former);
    const std::map<std::string, std::string> before = FolderFiles(former);
    ASSERT_EQ(finished.size(), before.size() + (before.count("set.zip") ? 2 : 3));

    // Killed as each call began, the writer is followed by the next open of the
    // set, and as every fourth call began, by the next create of it.
    int killedBeforeTheEnd = 0;
    int killedWhole = 0;
    for (int call = 1; call <= calls; ++call) {
      for (const bool opened : {true, false}) {
        if (!opened && call % 4 != 0 && call != calls) continue;
        SCOPED_TRACE("killed as call " + std::to_string(call) + " of " + std::to_string(calls) + " began, then " +
                     (opened ? "opened" : "created"));
        const std::string folder = tmp / ("k" + std::to_string(call) + (opened ? "-open" : "-create"));
        std::filesystem::copy(former, folder, std::filesystem::copy_options::recursive);
        const int status = ExitStatusOfChild([&] {
          TFailingFileSystem fs;
          fs.CallBeforeCall(call, [] { ::_exit(0); });
          WriteSet(set, folder, fs);
        });
        ASSERT_EQ(status, 0);  // 1: the write ended before that call
        if (opened) {
          OpenSet(set, folder);
        } else {
          TFailingFileSystem fs;
          WriteSet(set, folder, fs);
        }
        const std::map<std::string, std::string> after = FolderFiles(folder);
        if (!opened) {
          EXPECT_EQ(after, finished);
        } else if (after == finished) {
          ++killedWhole;
        } else {
          ++killedBeforeTheEnd;
          EXPECT_EQ(after, before);
        }
        std::filesystem::remove_all(folder);
      }
    }
    EXPECT_GT(killedBeforeTheEnd, calls / 2);
    // Killed after the last volume took the set's name, before its writer was done.
    EXPECT_GT(killedWhole, 0);
  }
}

}  // namespace
