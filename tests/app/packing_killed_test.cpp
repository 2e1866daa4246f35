// The tool killed while it packs: the archive it was building has no name until
// it is whole, so the folder beside the packed one holds what it held before - the
// old archive, byte for byte - and nothing else, however often that happens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "PackingRun.h"
#include "app_test_support.h"
#include "tests/archiver/child_process.h"

namespace {

using apptest::FolderEntries;
using apptest::ReadBytes;
using apptest::TTempFolder;

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

// Bytes that deflate poorly, so that a large file is packed chunk by chunk.
std::string Noise(size_t Size) {
  std::string bytes(Size, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

TEST(PackingKilled, AKillAtAnyStepLeavesTheOldArchiveAndNoOtherFile) {
  TTempFolder tmp;
  const std::string folder = tmp / "tree";
  tmp.Make({"tree/a.txt", "tree/sub/b.txt", "tree/sub/deeper/"});
  WriteBytes(folder + "/large.bin", Noise(3 * 1024 * 1024));
  const std::string archive = ArchiveNameOf(folder);
  const std::string old = "the archive of an earlier run";
  WriteBytes(archive, old);
  const std::vector<std::string> before = FolderEntries(tmp.Path());

  // How many progress steps a whole run takes, in a child so that nothing changes.
  int steps = 0;
  const int counted = ExitStatusOfChild([&] {
    int seen = 0;
    TPackHooks hooks;
    hooks.OnProgress = [&](double, const std::string&) { ++seen; };
    const TPackOutcome outcome = PackFolderToZip(folder, hooks);
    ::_exit(outcome.Result == TPackOutcome::TResult::rPacked ? std::min(seen, 250) : 255);
  });
  ASSERT_GT(counted, 4);
  ASSERT_LT(counted, 255);
  steps = counted;
  WriteBytes(archive, old);

  for (const int killedAt : {1, steps / 4, steps / 2, steps * 3 / 4, steps - 1}) {
    SCOPED_TRACE("killed at progress step " + std::to_string(killedAt));
    const int status = ExitStatusOfChild([&] {
      int seen = 0;
      TPackHooks hooks;
      hooks.OnProgress = [&](double, const std::string&) {
        if (++seen == killedAt) ::_exit(0);
      };
      PackFolderToZip(folder, hooks);
    });
    ASSERT_EQ(status, 0);  // 1: the run ended before that step
    EXPECT_EQ(FolderEntries(tmp.Path()), before);
    EXPECT_EQ(ReadBytes(archive), old);
  }
}

}  // namespace
