// A process killed at the rename that puts a new file in an old one's place (a
// repair's output over its archive, a self-extracting file over an old one): the
// old file stands as it was, and the new one, linked beside it under the name
// "<file>-new" on its way, is removed by the next open of the archive or the next
// file put at that name, so that no such file is left for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "platform/Paths.h"
#include "tests/archiver/ReaderFixture.h"
#include "tests/archiver/child_process.h"
#include "tests/archiver/peer_tools.h"
#include "tests/kill_points/folder_entries.h"
#include "tests/kill_points/kill_at_rename.h"

namespace {

// An archive of ours of two items.
void MakeArchive(const std::string& Path) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(0xFF00);
  z.AddFromString("a.txt", peer::Noise(3000, 1), 0x20, 1700000000);
  z.AddFromString("b.txt", peer::Noise(5000, 2), 0x20, 1700000000);
  z.CloseArchive();
}

// One whose directory is cut off: a repair has work to do.
std::string DamagedArchive(const std::string& Path) {
  MakeArchive(Path);
  const std::string bytes = peer::ReadFile(Path);
  const std::string damaged = bytes.substr(0, bytes.find("PK\x01\x02"));
  peer::WriteFile(Path, damaged);
  return damaged;
}

TEST(PublishKilled, ARepairInPlaceKilledAtItsRenameLeavesTheArchiveAndNoFileAfterTheNextOpen) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const std::string damaged = DamagedArchive(archive);
  const int status = ExitStatusOfChild([&] {
    KillAtRenameOf("a.zip-new");
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.RepairArchive("");
  });
  ASSERT_EQ(status, 0);  // 1: the repair made no such rename
  EXPECT_EQ(peer::ReadFile(archive), damaged);
  EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"a.zip", "a.zip-new"}));

  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  z.CloseArchive();
  EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"a.zip"});
}

// A run that puts a new file at Output, made from Archive: a repair to another
// name, a self-extracting file.
struct TPublishingRun {
  const char* What;
  void (*MakeArchive)(const std::string& Archive);
  void (*Run)(const std::string& Archive, const std::string& Output);
};

TEST(PublishKilled, WhatARunKilledAtItsRenameLeftGoesWithTheNextRunToThatName) {
  const std::vector<TPublishingRun> runs = {
      {"a repair to another name", [](const std::string& Archive) { DamagedArchive(Archive); },
       [](const std::string& Archive, const std::string& Output) {
         TZipArchiver z(nullptr);
         z.SetFileName(Archive);
         EXPECT_EQ(z.RepairArchive(Output).Copied, 2);
       }},
      {"a self-extracting file", MakeArchive,
       [](const std::string& Archive, const std::string& Output) {
         TZipArchiver z(nullptr);
         z.SetSFXStub(platform::ExtractFilePath(Archive) + "stub");
         z.SetFileName(Archive);
         z.MakeSFX(Output);
       }},
  };
  for (const TPublishingRun& run : runs) {
    SCOPED_TRACE(run.What);
    peer::TTempDir tmp;
    const std::string archive = tmp / "a.zip";
    run.MakeArchive(archive);
    peer::WriteFile(tmp / "stub", "#!/bin/sh\nexit 0\n");
    const std::string output = tmp / "out";
    peer::WriteFile(output, "an older output");
    const int status = ExitStatusOfChild([&] {
      KillAtRenameOf("out-new");
      run.Run(archive, output);
    });
    ASSERT_EQ(status, 0);  // 1: the run made no such rename
    EXPECT_EQ(peer::ReadFile(output), "an older output");
    EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"a.zip", "out", "out-new", "stub"}));

    // The next run to that name takes its place and leaves nothing beside it.
    run.Run(archive, output);
    EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"a.zip", "out", "stub"}));
    EXPECT_EQ(reader_test::PeersComplain(output), "");
  }
}

}  // namespace
