// The tool killed at the rename that puts its new archive in the old one's place:
// the old archive stands as it was, and the new one, linked beside it under
// "<archive>-new" on its way, goes with the next run's archive for that folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "PackingRun.h"
#include "tests/archiver/ReaderFixture.h"
#include "tests/archiver/child_process.h"
#include "tests/archiver/peer_tools.h"
#include "tests/kill_points/folder_entries.h"
#include "tests/kill_points/kill_at_rename.h"

namespace {

TEST(PackingKilledAtRename, TheOldArchiveStaysAndTheNextRunLeavesNothingBesideItsArchive) {
  peer::TTempDir tmp;
  const std::string folder = tmp / "tree";
  peer::PutFile(folder, "a.txt", "a\n");
  peer::PutFile(folder, "sub/b.bak", peer::Noise(20000, 3));
  const std::string archive = ArchiveNameOf(folder);
  peer::WriteFile(archive, "the archive of an earlier run");
  const std::string name = std::filesystem::path(archive).filename().string();

  const int status = ExitStatusOfChild([&] {
    KillAtRenameOf(archive + "-new");
    PackFolderToZip(folder, TPackHooks{});
  });
  ASSERT_EQ(status, 0);  // 1: the run made no such rename
  EXPECT_EQ(peer::ReadFile(archive), "the archive of an earlier run");
  EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"tree", name, name + "-new"}));

  EXPECT_EQ(PackFolderToZip(folder, TPackHooks{}).Result, TPackOutcome::TResult::rPacked);
  EXPECT_EQ(Entries(tmp.Path()), (std::vector<std::string>{"tree", name}));
  EXPECT_EQ(reader_test::PeersComplain(archive), "");
}

}  // namespace
