// Splitting benchmark: packing a folder tree into 10 MB volumes (ours against
// Info-ZIP's zip -s 10m -1, and against ours into one file), then reading our set
// back (ours testing every item against 7zz t), each run in a child process of its
// own so that wall time, CPU time and peak memory (wait4's rusage) are measured alike.
//
//   split_bench [folder]    packs folder, or the generated tree of mixed text and
//                           binary files (about 400 MB) in a temporary folder
//
// Each tool runs SPLIT_BENCH_RUNS times (5) in turns with the others of its group,
// so that a change in the machine's load falls on all alike; min and median wall
// shown, with the load average beside each group.  Packing is measured on all cores
// and pinned to one CPU (as `taskset -c 0` pins it: ours then has no worker thread).
// Every run of ours starts in a fresh process (bench::Fresh), not in a fork that
// inherits this program's heap, and every set is written into an emptied folder.
//
// Not part of the test run: start it by hand.  Splitting costs one temporary file
// per item (the record is measured before it goes into the volumes) and one open
// per volume; it should cost no more than that over packing one file.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::TSeries;
using bench::TTurn;

constexpr int64_t kVolumeSize = 10 * 1000 * 1000;  // zip -s 10m means 10,000,000 bytes

// The bytes of every file of a set: Folder holds nothing else.
int64_t SetSize(const std::string& Folder) {
  int64_t total = 0;
  for (const auto& e : fs::directory_iterator(Folder)) total += static_cast<int64_t>(e.file_size());
  return total;
}

int VolumeCount(const std::string& Folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(Folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// An empty Folder for the next set: a set left there would be updated, not made.
void EmptyFolder(const std::string& Folder) {
  std::error_code ec;
  fs::remove_all(Folder, ec);
  fs::create_directories(Folder);
}

int PackSplit(const std::string& Folder, const std::string& Archive) {
  return bench::PackLikeTheTool(Folder, Archive, [](TZipArchiver& z) {
    z.SetSpanningMode(TZASpanningMode::smSplitting);
    z.SpanningOptions().SetVolumeSize(vsCustom);
    z.SpanningOptions().SetCustomVolumeSize(kVolumeSize);
  });
}

int TestSet(const std::string& Archive) {
  try {
    TZipArchiver z(nullptr);
    z.SetFileName(Archive);
    z.OpenArchive();
    int failures = 0;
    z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                                 const std::string&, TZAAction& Action) {
      ++failures;
      Action = fxaIgnore;
    };
    z.TestFiles("*.*", AnyItemSearchAttr, "");
    z.CloseArchive();
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("Exception: %s\n", e.what());
    return 1;
  }
}

// The first series is ours; each other row shows ours against it.  Sizes: the
// bytes each tool wrote (a set's every volume), in the series' order.
void PrintRows(const std::string& Title, const std::vector<TSeries>& Series, const std::vector<int64_t>& Sizes) {
  std::printf("\n%s", Title.c_str());
  bench::PrintLoadAverage();
  std::printf("\n%-30s %8s %8s %8s %9s %14s\n", "tool", "min s", "median s", "cpu s", "peak MiB", "archive bytes");
  const TSeries& ours = Series.front();
  for (size_t i = 0; i < Series.size(); ++i) {
    const TSeries& m = Series[i];
    std::printf("%-30s %8.3f %8.3f %8.2f %9.1f %14lld", m.Tool.c_str(), m.MinWall, m.MedWall, m.MedCpu, m.PeakMiB,
                static_cast<long long>(Sizes[i]));
    if (i > 0 && m.Ok && ours.Ok)
      std::printf("   ours/this wall min %.2f median %.2f", ours.MinWall / m.MinWall, ours.MedWall / m.MedWall);
    std::printf("%s\n", m.Ok ? "" : "   (FAILED)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TChildCommands commands{
      {"pack", [](const std::vector<std::string>& a) { return bench::PackLikeTheTool(a.at(0), a.at(1)); }},
      {"split", [](const std::vector<std::string>& a) { return PackSplit(a.at(0), a.at(1)); }},
      {"test", [](const std::vector<std::string>& a) { return TestSet(a.at(0)); }}};
  if (const std::optional<int> rc = bench::RunChildCommand(argc, argv, commands)) return *rc;
  bench::TBenchFolders folders;
  if (!bench::PrepareFolders(argc, argv, "split-bench", folders)) return 1;
  const std::string& work = folders.Work;
  const std::string& tree = folders.Tree;
  const int runs = bench::EnvInt("SPLIT_BENCH_RUNS", 5);
  const std::string oursDir = work + "/ours";
  const std::string zipDir = work + "/zip";
  const std::string oneFile = work + "/one.zip";
  const std::string oursSet = oursDir + "/set.zip";
  const std::string zipSet = zipDir + "/set.zip";
  std::printf("%d runs each; packing into 10 MB volumes\n", runs);

  const std::vector<TTurn> packing = {
      TTurn{"ours, split", "", bench::Fresh("split", {tree, oursSet}), [&] { EmptyFolder(oursDir); }, {}},
      TTurn{"ours, one file", oneFile, bench::Fresh("pack", {tree, oneFile}), {}, {}},
      TTurn{"zip -s 10m -1 -r -q", "",
            [&] { return bench::ExecIn(tree, {"zip", "-s", "10m", "-1", "-r", "-q", zipSet, "."}); },
            [&] { EmptyFolder(zipDir); }, {}}};
  bool allOk = true;
  for (const bool oneCpu : {false, true}) {
    const std::vector<TSeries> series = bench::MeasureInTurns(packing, runs, oneCpu);
    PrintRows(oneCpu ? "packing, one CPU" : "packing, all cores", series,
              {SetSize(oursDir), series[1].Size, SetSize(zipDir)});
    allOk = allOk && series.front().Ok;
  }
  std::printf("volumes: ours %d, zip %d; size ours/zip %.3f\n", VolumeCount(oursDir), VolumeCount(zipDir),
              static_cast<double>(SetSize(oursDir)) / static_cast<double>(SetSize(zipDir)));

  const std::vector<TSeries> reading = bench::MeasureInTurns(
      {TTurn{"ours, TestFiles", "", bench::Fresh("test", {oursSet}), {}, {}},
       TTurn{"7zz t", "", [&] { return bench::ExecIn(work, {"7zz", "t", oursSet}); }, {}, {}}},
      runs, false);
  PrintRows("reading our set back", reading, {SetSize(oursDir), SetSize(oursDir)});
  allOk = allOk && reading.front().Ok;

  std::error_code ec;
  fs::remove_all(work, ec);
  return allOk ? 0 : 1;
}
