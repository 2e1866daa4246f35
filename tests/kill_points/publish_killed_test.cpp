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
#include "tests/archiver/ReaderFixture.h"
#include "tests/archiver/child_process.h"
#include "tests/archiver/peer_tools.h"
#include "tests/kill_points/kill_at_rename.h"

namespace {

std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An archive of ours whose directory is cut off: a repair has work to do.
std::string DamagedArchive(const std::string& Path) {
  {
    TZipArchiver z(nullptr);
    z.SetFileName(Path);
    z.OpenArchive(0xFF00);
    z.AddFromString("a.txt", peer::Noise(3000, 1), 0x20, 1700000000);
    z.AddFromString("b.txt", peer::Noise(5000, 2), 0x20, 1700000000);
    z.CloseArchive();
  }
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

TEST(PublishKilled, WhatAKilledRepairLeftGoesWithTheNextRepairToThatName) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  DamagedArchive(archive);
  const std::string output = tmp / "out.zip";
  peer::WriteFile(output, "an older output");
  const int status = ExitStatusOfChild([&] {
    KillAtRenameOf("out.zip-new");
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.RepairArchive(output);
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(peer::ReadFile(output), "an older output");
  ASSERT_TRUE(std::filesystem::exists(output + "-new"));

  // The next repair to that name takes its place and leaves nothing beside it.
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  const TZARepairResult result = z.RepairArchive(output);
  EXPECT_EQ(result.Copied, 2);
  EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"a.zip", "out.zip"}));
  EXPECT_EQ(reader_test::PeersComplain(output), "");
}

}  // namespace
