// Packing benchmark: our archiver against Info-ZIP zip -1 and 7-Zip -mx1 on the
// same inputs, each run in a child process of its own so that wall time, CPU time
// and peak memory (wait4's rusage) are measured alike.
//
//   pack_bench [folder]     packs folder, or a generated tree of mixed text and
//                           binary files (about 400 MB) in a temporary folder
//
// Three parts, each tool run PACK_BENCH_RUNS times (5), min and median wall shown:
//   1. the tree: ours and 7-Zip on all cores, zip -1; then ours and 7-Zip pinned
//      to one CPU (as `taskset -c 0` pins them: ours then has no worker thread);
//   2. one file of PACK_BENCH_LARGE_MIB MiB (512): ours against 7-Zip, all cores
//      (7-Zip gives one file to one thread in zip; we cut it in chunks);
//   3. PACK_BENCH_SMALL_FILES files of 100 bytes (50,000) on one CPU, against zip -1.
// Ours runs exactly as the desktop tool packs (create mode, BaseDir, AddFiles "*.*"
// with 10431, CloseArchive).  Inputs are read once before timing (warm cache).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/Processors.h"

namespace {

namespace fs = std::filesystem;
using bench::BinaryBytes;
using bench::EnvInt;
using bench::Measure;
using bench::TSeries;

void PrintHeader(const char* Title) {
  std::printf("\n%s\n%-34s %8s %8s %8s %9s %13s\n", Title, "tool", "min s", "median s", "cpu s", "peak MiB",
              "archive bytes");
}

void PrintRow(const TSeries& m, const TSeries* Ours) {
  std::printf("%-34s %8.3f %8.3f %8.2f %9.1f %13lld", m.Tool.c_str(), m.MinWall, m.MedWall, m.MedCpu, m.PeakMiB,
              static_cast<long long>(m.Size));
  if (Ours != nullptr && m.Ok)
    std::printf("   ours/this wall min %.2f median %.2f  size %.3f", Ours->MinWall / m.MinWall, Ours->MedWall / m.MedWall,
                static_cast<double>(Ours->Size) / static_cast<double>(m.Size));
  std::printf("%s\n", m.Ok ? "" : "   (FAILED)");
}

std::function<int()> Ours(const std::string& Folder, const std::string& Archive) {
  return [=] { return bench::PackLikeTheTool(Folder, Archive); };
}

std::function<int()> Zip1(const std::string& Folder, const std::string& Archive) {
  return [=] { return bench::ExecIn(Folder, {"zip", "-1", "-r", "-q", Archive, "."}); };
}

std::function<int()> SevenZip1(const std::string& Folder, const std::string& Archive, bool OneThread) {
  return [=] {
    std::vector<std::string> argv{"7zz", "a", "-tzip", "-mx1"};
    if (OneThread) argv.push_back("-mmt1");
    argv.push_back(Archive);
    argv.push_back(".");
    return bench::ExecIn(Folder, argv);
  };
}

}  // namespace

int main(int argc, char** argv) {
  bench::TBenchFolders folders;
  if (!bench::PrepareFolders(argc, argv, "pack-bench", folders)) return 1;
  const std::string& work = folders.Work;
  const std::string& tree = folders.Tree;
  const int runs = EnvInt("PACK_BENCH_RUNS", 5);
  const int largeMiB = EnvInt("PACK_BENCH_LARGE_MIB", 512);
  const int smallFiles = EnvInt("PACK_BENCH_SMALL_FILES", 50000);
  std::printf("%d runs each; %d CPUs usable; load average at start: ", runs,
              platform::UsableProcessorCount());
  std::fflush(stdout);
  if (std::system("cut -d' ' -f1-3 /proc/loadavg") != 0) std::printf("?\n");

  const std::string ourZip = work + "/ours.zip";
  const std::string zipZip = work + "/zip.zip";
  const std::string szZip = work + "/7z.zip";

  PrintHeader("the tree");
  const TSeries ours = Measure("ours, all cores", ourZip, runs, false, Ours(tree, ourZip));
  PrintRow(ours, nullptr);
  PrintRow(Measure("7zz a -tzip -mx1, all cores", szZip, runs, false, SevenZip1(tree, szZip, false)), &ours);
  PrintRow(Measure("zip -1 -r -q", zipZip, runs, false, Zip1(tree, zipZip)), &ours);
  const TSeries oursOne = Measure("ours, one CPU", ourZip, runs, true, Ours(tree, ourZip));
  PrintRow(oursOne, nullptr);
  PrintRow(Measure("zip -1 -r -q, one CPU", zipZip, runs, true, Zip1(tree, zipZip)), &oursOne);
  PrintRow(Measure("7zz a -tzip -mx1 -mmt1, one CPU", szZip, runs, true, SevenZip1(tree, szZip, true)), &oursOne);

  {
    const std::string dir = work + "/large";
    fs::create_directories(dir);
    std::mt19937_64 rng(99);
    bench::WriteBytes(dir + "/f.bin", BinaryBytes(static_cast<size_t>(largeMiB) * 1024 * 1024, rng, 30));
    bench::WarmCache(dir);
    PrintHeader(("one file of " + std::to_string(largeMiB) + " MiB").c_str());
    const TSeries big = Measure("ours, all cores", ourZip, runs, false, Ours(dir, ourZip));
    PrintRow(big, nullptr);
    PrintRow(Measure("7zz a -tzip -mx1, all cores", szZip, runs, false, SevenZip1(dir, szZip, false)), &big);
    PrintRow(Measure("ours, one CPU", ourZip, runs, true, Ours(dir, ourZip)), &big);
    fs::remove_all(dir);
  }

  {
    const std::string dir = work + "/small";
    bench::MakeSmallFiles(dir, smallFiles);
    PrintHeader((std::to_string(smallFiles) + " files of 100 bytes, one CPU").c_str());
    const TSeries small = Measure("ours, one CPU", ourZip, runs, true, Ours(dir, ourZip));
    PrintRow(small, nullptr);
    PrintRow(Measure("zip -1 -r -q, one CPU", zipZip, runs, true, Zip1(dir, zipZip)), &small);
    PrintRow(Measure("ours, all cores", ourZip, runs, false, Ours(dir, ourZip)), &small);
  }

  std::error_code ec;
  fs::remove_all(work, ec);
  return ours.Ok ? 0 : 1;
}
