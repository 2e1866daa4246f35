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
#include <sched.h>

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
using bench::MeasureChild;
using bench::TMeasure;

int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : Default;
}

// In a child: only the first CPU it may use, as taskset -c pins a process.
void PinToOneCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

// Runs of one tool: min and median wall, median CPU, largest peak.
struct TSeries {
  std::string Tool;
  bool Ok = true;
  double MinWall = 0, MedWall = 0, MedCpu = 0, PeakMiB = 0;
  int64_t Size = 0;
};

TSeries Measure(const std::string& Tool, const std::string& Output, int Runs, bool OneCpu,
                const std::function<int()>& Child) {
  TSeries s;
  s.Tool = Tool;
  std::vector<double> walls, cpus;
  for (int r = 0; r < Runs; ++r) {
    const TMeasure m = MeasureChild(Tool, Output, [&] {
      if (OneCpu) PinToOneCpu();
      return Child();
    });
    s.Ok = s.Ok && m.Ok;
    walls.push_back(m.Wall);
    cpus.push_back(m.Cpu);
    s.PeakMiB = std::max(s.PeakMiB, m.PeakMiB);
    s.Size = m.Size;
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  s.MinWall = walls.front();
  s.MedWall = walls[walls.size() / 2];
  s.MedCpu = cpus[cpus.size() / 2];
  return s;
}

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
    std::mt19937_64 rng(7);
    for (int i = 0; i < smallFiles; ++i) {
      const std::string sub = dir + "/d" + std::to_string(i / 1000);
      if (i % 1000 == 0) fs::create_directories(sub);
      bench::WriteBytes(sub + "/f" + std::to_string(i) + ".txt", bench::TextBytes(100, rng));
    }
    bench::WarmCache(dir);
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
