// Replays the fuzzer's kept findings (tests/data/fuzz/) and a deterministic sweep
// of damaged archives through the fuzzing round: no crash, no sanitizer report,
// nothing written outside the scratch folder (the round aborts on that).
#include <filesystem>

#include "ReaderFixture.h"
#include "fuzz/FuzzOpenExtract.h"

using namespace reader_test;

TEST(FuzzRegressions, KeptFindingsRunCleanly) {
  const std::filesystem::path folder = std::filesystem::path(ZA_TEST_DATA_DIR) / "fuzz";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no findings kept";
  const fuzz_open_extract::TScratch scratch;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = ReadFile(entry.path().string());
    fuzz_open_extract::RunOneInput(scratch, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

TEST(FuzzRegressions, EveryTruncationAndByteFlipOfASmallArchive) {
  TEntry deflated;
  deflated.name = "dir/a.txt";
  deflated.data = "some text some text some text";
  TEntry stored;
  stored.name = "b.bin";
  stored.data = "stored";
  stored.method = 0;
  stored.comment = "c";
  const std::string archive = BuildZip({deflated, stored}, "", "archive comment");
  const fuzz_open_extract::TScratch scratch;
  for (size_t length = 0; length < archive.size(); ++length)
    fuzz_open_extract::RunOneInput(scratch, reinterpret_cast<const uint8_t*>(archive.data()), length);
  for (size_t at = 0; at < archive.size(); ++at) {
    std::string damaged = archive;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    fuzz_open_extract::RunOneInput(scratch, reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size());
  }
}
