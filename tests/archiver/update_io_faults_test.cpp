// An update whose disk fails under it: every call the update makes of the disk
// (TFailingFileSystem's calls) is failed in turn, once alone with EIO (a transient
// fault) and once with ENOSPC together with every call after it (a disk that
// filled, on which the rollback fails too), for every kind of update and for a new
// archive created over an old one.  Each case runs in a child process, so that a
// crash is a failed case and not a lost test program.  After each, the archive is
// the old one or the new one byte for byte: at once when no journal stands beside
// it, and after the next open rolls the journal back otherwise; the update raised
// unless it wrote the new archive; nothing of the update is left behind.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "child_process.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

const time_t FixedTime = 1700000000;

void AddText(TZipArchiver& Z, const std::string& Name, const std::string& Text) {
  Z.AddFromBuffer(Name, Text.data(), static_cast<int64_t>(Text.size()), 0x20, FixedTime);
}

struct TUpdateKind {
  const char* Name;
  // Other: the archive a merge takes its items from.
  std::function<void(TZipArchiver&, const std::string& Other)> Run;
  // A new archive written over the old one (opened with fmCreate).
  bool Creates = false;
};

const TUpdateKind Kinds[] = {
    {"Add", [](TZipArchiver& z, const std::string&) { AddText(z, "new.txt", peer::Noise(800, 9)); }},
    {"Move", [](TZipArchiver& z, const std::string&) { z.MoveFiles("moved.txt", 0x3F, ""); }},
    {"Delete", [](TZipArchiver& z, const std::string&) { z.DeleteFiles("file1.txt", 0x3F, ""); }},
    {"Rename", [](TZipArchiver& z, const std::string&) { z.RenameFile("file0.txt", "renamed-first.txt"); }},
    {"Comment", [](TZipArchiver& z, const std::string&) { z.ChangeFilesComment("file1.txt", "a comment"); }},
    {"Attributes", [](TZipArchiver& z, const std::string&) { z.ChangeFilesAttr("file2.txt", 0x21); }},
    {"Merge", [](TZipArchiver& z, const std::string& Other) { z.MergeWith(Other); }},
    {"CreateOverTheOldArchive",
     [](TZipArchiver& z, const std::string&) {
       z.BeginUpdate();
       AddText(z, "only.txt", peer::Noise(1000, 5));
       AddText(z, "empty.txt", "");
       z.EndUpdate();
     },
     true},
};

// The files every case starts from: the archive, another archive to merge, and
// the source of a moved file.
class UpdateIoFaults : public ::testing::TestWithParam<TUpdateKind> {
 protected:
  void SetUp() override {
    {
      TZipArchiver z(nullptr);
      z.SetFileName(Archive);
      z.OpenArchive(fmCreate);
      z.BeginUpdate();
      for (int i = 0; i < 3; ++i) AddText(z, "file" + std::to_string(i) + ".txt", peer::Noise(1500 + i * 300, i));
      z.EndUpdate();
      z.CloseArchive();
    }
    Before = peer::ReadFile(Archive);
    {
      TZipArchiver z(nullptr);
      z.SetFileName(Other);
      z.OpenArchive(fmCreate);
      AddText(z, "merged.txt", peer::Noise(900, 11));
      z.CloseArchive();
    }
    std::filesystem::create_directory(Sources);
  }

  // The old archive and the moved file, the same at the same time for every case,
  // so that every update that succeeds writes the same new archive.
  void PutFiles() const {
    peer::WriteFile(Archive, Before);
    peer::WriteFile(Moved, peer::Noise(600, 22));
    const utimbuf times{FixedTime, FixedTime};
    ::utime(Moved.c_str(), &times);
  }

  // Runs the update through Fs; Arm is called once the archive is open.
  void RunUpdate(TZAFileSystem& Fs, const std::function<void()>& Arm) const {
    TZipArchiver z(nullptr);
    z.SetFileSystem(&Fs);
    z.SetFileName(Archive);
    z.SetBaseDir(Sources);
    if (GetParam().Creates)
      z.OpenArchive(fmCreate);
    else
      z.OpenArchive();
    Arm();
    GetParam().Run(z, Other);
    z.CloseArchive();
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Tmp.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  peer::TTempDir Tmp;
  const std::string Archive = Tmp / "a.zip";
  const std::string Other = Tmp / "other.zip";
  const std::string Sources = Tmp / "src";
  const std::string Moved = Sources + "/moved.txt";
  std::string Before;
};

struct TFault {
  const char* Name;
  int Error;
  bool Persists;
};

const TFault Faults[] = {{"EIO at that call", EIO, false}, {"ENOSPC from that call on", ENOSPC, true}};

TEST_P(UpdateIoFaults, AFailureAtAnyCallLeavesTheOldOrTheNewArchiveAndIsReported) {
  const std::string journal = Archive + "-journal";
  const std::vector<std::string> entries = Entries();
  // The update once without a fault: its calls, and the archive it writes.
  PutFiles();
  TFailingFileSystem counter;
  int first = 0;
  RunUpdate(counter, [&] { first = counter.Calls() + 1; });
  const int calls = counter.Calls() - first + 1;
  const std::string after = peer::ReadFile(Archive);
  ASSERT_NE(after, Before);
  ASSERT_GT(calls, 5);

  for (const TFault& fault : Faults) {
    for (int n = 0; n < calls; ++n) {
      SCOPED_TRACE(std::string(fault.Name) + ", call " + std::to_string(n + 1) + " of " + std::to_string(calls));
      PutFiles();
      const int status = ExitStatusOfChild([&] {
        TFailingFileSystem fs;
        RunUpdate(fs, [&] {
          if (fault.Persists)
            fs.FailCallsFrom(fs.Calls() + 1 + n, fault.Error);
          else
            fs.FailCall(fs.Calls() + 1 + n, fault.Error);
        });
      });
      ASSERT_TRUE(status == 1 || status == 2) << "the update ended the process: " << status;
      // Without a journal the archive must be whole already.
      if (!std::filesystem::exists(journal)) {
        const std::string left = peer::ReadFile(Archive);
        ASSERT_TRUE(left == Before || left == after);
      }
      {
        TZipArchiver z(nullptr);
        z.SetFileName(Archive);
        z.OpenArchive();
        z.CloseArchive();
      }
      const std::string now = peer::ReadFile(Archive);
      ASSERT_TRUE(now == Before || now == after);
      // An update that returned wrote its archive.
      if (status == 1) {
        ASSERT_EQ(now, after);
      }
      // A moved file goes only with the update written; nothing else is left.
      if (now == Before) {
        EXPECT_TRUE(std::filesystem::exists(Moved));
      }
      EXPECT_EQ(Entries(), entries);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, UpdateIoFaults, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<TUpdateKind>& Info) { return Info.param.Name; });

}  // namespace
