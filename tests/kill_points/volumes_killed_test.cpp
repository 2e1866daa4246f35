// A process killed while it writes a new split set, at any call it makes of the
// disk: the next open of the set, or the next create of it, finds what the killed
// writer left and removes it - the volumes written so far and its list of them -
// and nothing else: a file at a volume name the writer never reached, and the
// archive that stood at the set's name before, stay as they were.  A set whose
// last volume took the archive's name before the kill is whole, and stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/child_process.h"
#include "tests/archiver/failing_file_system.h"
#include "tests/archiver/peer_tools.h"

namespace {

// Name -> size and hash of the bytes of every file in Folder.
std::map<std::string, std::string> FolderFiles(const std::string& Folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) {
    const std::string bytes = peer::ReadFile(e.path().string());
    files[e.path().filename().string()] =
        std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

// What stands in Folder before the set is written: an older archive at the set's
// name, and a file the set never reaches at a volume name.
void PutFormerFiles(const std::string& Folder) {
  std::filesystem::create_directories(Folder);
  {
    TZipArchiver z(nullptr);
    z.SetFileName(Folder + "/set.zip");
    z.OpenArchive(fmCreate);
    z.AddFromString("older.txt", "an older archive\n", 0x20, 1700000000);
    z.CloseArchive();
  }
  peer::WriteFile(Folder + "/set.z05", "not a volume of this set");
}

// Writes the split set "set.zip" in Folder through Files: two items over three
// volumes of 64 KB (set.z01, set.z02 and set.zip).
void WriteSet(const std::string& Folder, TZAFileSystem& Files) {
  TZipArchiver z(nullptr);
  z.SetFileSystem(&Files);
  z.SetThreadCount(1);
  z.SetFileName(Folder + "/set.zip");
  z.SetSpanningMode(TZASpanningMode::smSplitting);
  z.SpanningOptions().SetVolumeSize(vsCustom);
  z.SpanningOptions().SetCustomVolumeSize(65536);
  z.OpenArchive(fmCreate);
  z.BeginUpdate();
  z.AddFromString("noise.bin", peer::Noise(150000, 5), 0x20, 1700000000);
  z.AddFromString("notes.txt", "written after the noise\n", 0x20, 1700000000);
  z.EndUpdate();
  z.CloseArchive();
}

// The next open of the set by an archiver of another process (whatever it makes
// of what it finds).
void OpenSet(const std::string& Folder) {
  TZipArchiver z(nullptr);
  z.SetFileName(Folder + "/set.zip");
  try {
    z.OpenArchive();
    z.CloseArchive();
  } catch (const EZAException&) {
  }
}

TEST(VolumesKilled, AKillAtAnyCallLeavesTheFormerFilesOrTheWholeSetAfterTheNextOpenOrCreate) {
  peer::TTempDir tmp;
  // The set written whole, and how many calls of the disk that takes.
  const std::string whole = tmp / "whole";
  PutFormerFiles(whole);
  TFailingFileSystem counting;
  WriteSet(whole, counting);
  const int calls = counting.Calls();
  const std::map<std::string, std::string> finished = FolderFiles(whole);
  ASSERT_EQ(finished.count("set.z02"), 1u);
  ASSERT_EQ(finished.count("set.z03"), 0u);
  if (peer::Available("7zz")) {
    EXPECT_EQ(peer::Run({"7zz", "t", whole + "/set.zip"}).ExitCode, 0);
  }

  const std::string former = tmp / "former";
  PutFormerFiles(former);
  const std::map<std::string, std::string> before = FolderFiles(former);

  // Killed as each call began, the writer is followed by the next open of the set,
  // and as every other call began, by the next create of it.
  int killedBeforeTheEnd = 0;
  int killedWhole = 0;
  for (int call = 1; call <= calls; ++call) {
    for (const bool opened : {true, false}) {
      if (!opened && call % 2 == 1 && call != calls) continue;
      SCOPED_TRACE("killed as call " + std::to_string(call) + " of " + std::to_string(calls) + " began, then " +
                   (opened ? "opened" : "created"));
      const std::string folder = tmp / ("k" + std::to_string(call) + (opened ? "-open" : "-create"));
      std::filesystem::copy(former, folder);
      const int status = ExitStatusOfChild([&] {
        TFailingFileSystem fs;
        fs.CallBeforeCall(call, [] { ::_exit(0); });
        WriteSet(folder, fs);
      });
      ASSERT_EQ(status, 0);  // 1: the write ended before that call
      if (opened) {
        OpenSet(folder);
      } else {
        TFailingFileSystem fs;
        WriteSet(folder, fs);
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
  // Killed after the last volume took the archive's name, before its writer was done.
  EXPECT_GT(killedWhole, 0);
}

}  // namespace
