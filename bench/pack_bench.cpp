// Packing benchmark: our archiver against Info-ZIP zip -1 and 7-Zip -mx1 on the
// same inputs, each run in a child process of its own so that wall time, CPU time
// and peak memory (wait4's rusage) are measured alike.
//
//   pack_bench [folder]     packs folder, or a generated tree of mixed text and
//                           binary files (about 400 MB) in a temporary folder
//
// Three parts, each tool run PACK_BENCH_RUNS times (5) in turns with the others of
// its group, so that a change in the machine's load falls on all alike; min and
// median wall shown, and the load average beside each group:
//   1. the tree: ours and 7-Zip on all cores, zip -1; then ours, zip -1 and 7-Zip
//      pinned to one CPU (as `taskset -c 0` pins them: ours then has no worker thread);
//   2. one file of PACK_BENCH_LARGE_MIB MiB (512): ours against 7-Zip, all cores
//      (7-Zip gives one file to one thread in zip; we cut it in chunks);
//   3. PACK_BENCH_SMALL_FILES files of 100 bytes (50,000) on one CPU, against zip -1.
// Ours runs exactly as the desktop tool packs (create mode, BaseDir, AddFiles "*.*"
// with 10431, CloseArchive), each run in a fresh process (bench::Fresh), not in a
// fork that inherits this program's heap.  Inputs are read once before timing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <functional>
#include <optional>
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
using bench::TTurn;

void PrintHeader(const std::string& Title) {
  std::printf("\n%s (load average: ", Title.c_str());
  std::fflush(stdout);
  if (std::system("cut -d' ' -f1-3 /proc/loadavg | tr -d '\\n'") != 0) std::printf("?");
  std::printf(")\n%-34s %8s %8s %8s %9s %13s\n", "tool", "min s", "median s", "cpu s", "peak MiB",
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
  return bench::Fresh("pack", {Folder, Archive});
}

// The first series is ours; each other row shows ours against it.
void PrintRows(const std::vector<TSeries>& Series) {
  for (const TSeries& m : Series) PrintRow(m, &m == &Series.front() ? nullptr : &Series.front());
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
  const bench::TChildCommands commands{
      {"pack", [](const std::vector<std::string>& a) { return bench::PackLikeTheTool(a.at(0), a.at(1)); }}};
  if (const std::optional<int> rc = bench::RunChildCommand(argc, argv, commands)) return *rc;
  bench::TBenchFolders folders;
  if (!bench::PrepareFolders(argc, argv, "pack-bench", folders)) return 1;
  const std::string& work = folders.Work;
  const std::string& tree = folders.Tree;
  const int runs = EnvInt("PACK_BENCH_RUNS", 5);
  const int largeMiB = EnvInt("PACK_BENCH_LARGE_MIB", 512);
  const int smallFiles = EnvInt("PACK_BENCH_SMALL_FILES", 50000);
  std::printf("%d runs each; %d CPUs usable\n", runs, platform::UsableProcessorCount());

  const std::string ourZip = work + "/ours.zip";
  const std::string zipZip = work + "/zip.zip";
  const std::string szZip = work + "/7z.zip";

  PrintHeader("the tree, all cores");
  const std::vector<TSeries> all = bench::MeasureInTurns(
      {TTurn{"ours, all cores", ourZip, Ours(tree, ourZip), {}, {}},
       TTurn{"7zz a -tzip -mx1, all cores", szZip, SevenZip1(tree, szZip, false), {}, {}},
       TTurn{"zip -1 -r -q", zipZip, Zip1(tree, zipZip), {}, {}}},
      runs, false);
  PrintRows(all);
  PrintHeader("the tree, one CPU");
  PrintRows(bench::MeasureInTurns(
      {TTurn{"ours, one CPU", ourZip, Ours(tree, ourZip), {}, {}},
       TTurn{"zip -1 -r -q, one CPU", zipZip, Zip1(tree, zipZip), {}, {}},
       TTurn{"7zz a -tzip -mx1 -mmt1, one CPU", szZip, SevenZip1(tree, szZip, true), {}, {}}},
      runs, true));

  {
    const std::string dir = work + "/large";
    fs::create_directories(dir);
    std::mt19937_64 rng(99);
    bench::WriteBytes(dir + "/f.bin", BinaryBytes(static_cast<size_t>(largeMiB) * 1024 * 1024, rng, 30));
    bench::WarmCache(dir);
    PrintHeader("one file of " + std::to_string(largeMiB) + " MiB");
    const std::vector<TSeries> big = bench::MeasureInTurns(
        {TTurn{"ours, all cores", ourZip, Ours(dir, ourZip), {}, {}},
         TTurn{"7zz a -tzip -mx1, all cores", szZip, SevenZip1(dir, szZip, false), {}, {}}},
        runs, false);
    PrintRows(big);
    PrintRow(Measure("ours, one CPU", ourZip, runs, true, Ours(dir, ourZip)), &big.front());
    fs::remove_all(dir);
  }

  {
    const std::string dir = work + "/small";
    bench::MakeSmallFiles(dir, smallFiles);
    PrintHeader(std::to_string(smallFiles) + " files of 100 bytes, one CPU");
    const std::vector<TSeries> small = bench::MeasureInTurns(
        {TTurn{"ours, one CPU", ourZip, Ours(dir, ourZip), {}, {}},
         TTurn{"zip -1 -r -q, one CPU", zipZip, Zip1(dir, zipZip), {}, {}}},
        runs, true);
    PrintRows(small);
    PrintRow(Measure("ours, all cores", ourZip, runs, false, Ours(dir, ourZip)), &small.front());
  }

  std::error_code ec;
  fs::remove_all(work, ec);
  return all.front().Ok ? 0 : 1;
}
