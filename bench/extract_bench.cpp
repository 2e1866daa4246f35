// Extraction benchmark: the archive our packing writes, extracted and tested by
// us, by Info-ZIP unzip and by 7-Zip, each in a child process of its own so that
// wall time, CPU time and peak memory (wait4's rusage) are measured alike.
//
//   extract_bench [folder]  packs folder, or a generated tree of mixed text and
//                           binary files (about 400 MB) in a temporary folder,
//                           as the desktop tool does, then extracts and tests it
//
// Three parts, each tool run EXTRACT_BENCH_RUNS times (5) in turns with the others,
// min and median wall shown with the peak memory:
//   1. the tree: ours and 7zz x / 7zz t on all cores, unzip -q / unzip -tq;
//   2. EXTRACT_BENCH_SMALL_FILES files of 100 bytes (50,000), every tool pinned to
//      one CPU (as `taskset -c 0` pins it: ours then has no worker thread), and
//      ours once more on all cores, which must never be slower than on one CPU;
//   3. one deflated item of EXTRACT_BENCH_LARGE_MB (200) of text and binary runs,
//      tested on one CPU by ours and by unzip -tq: the inflater's own speed, with
//      nothing to spread over cores (goal: at most 0.35 of unzip's time).
// Every run of ours starts in a fresh process (bench::Fresh), not in a fork that
// inherits this program's heap.  Every extraction goes into a fresh folder, after a sync so that one tool's
// write-back does not land in the next one's time, and is checked afterwards
// against the packed tree (file count and bytes).  Goals: on all cores at most
// 7-Zip's time and 0.3 of unzip's; on one CPU at most unzip's.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "platform/Processors.h"

namespace {

namespace fs = std::filesystem;
using bench::ExecIn;
using bench::MeasureChild;
using bench::TMeasure;
using bench::TSeries;

// Every CPU the benchmark started with, for a child that PinToOneCpu pinned.
cpu_set_t gStartCpus;

int WithAllCores(const std::function<int()>& Child) {
  sched_setaffinity(0, sizeof(gStartCpus), &gStartCpus);
  return Child();
}

// A failed item is counted, not asked about: the exit code reports it.
int ExtractOrTestWithUs(const std::string& Archive, const std::string& Dest, bool Test) {
  try {
    TZipArchiver z(nullptr);
    z.SetFileName(Archive);
    z.OpenArchive();
    int failures = 0;
    z.OnProcessFileFailure = [&failures](TZABaseArchiver*, const std::string& name, TZAProcessOperation,
                                         int, int, const std::string& message, TZAAction& action) {
      std::printf("  failed: %s: %s\n", name.c_str(), message.c_str());
      ++failures;
      action = fxaIgnore;
    };
    if (Test) {
      z.TestFiles("*.*", 10431, "");
    } else {
      z.SetBaseDir(Dest);
      z.ExtractFiles("*.*", 10431, "");
    }
    z.CloseArchive();
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("Exception: %s\n", e.what());
    return 1;
  }
}

struct TTreeSummary {
  int64_t Files = 0;
  int64_t Folders = 0;
  int64_t Bytes = 0;
};

TTreeSummary Summarize(const std::string& Root) {
  TTreeSummary s;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    if (e.is_directory()) {
      ++s.Folders;
    } else if (e.is_regular_file()) {
      ++s.Files;
      s.Bytes += static_cast<int64_t>(e.file_size());
    }
  }
  return s;
}

void PrintHeader(const std::string& Title) {
  std::printf("\n%s (load average: ", Title.c_str());
  std::fflush(stdout);
  if (std::system("cut -d' ' -f1-3 /proc/loadavg | tr -d '\\n'") != 0) std::printf("?");
  std::printf(")\n%-30s %8s %8s %8s %9s\n", "tool", "min s", "median s", "cpu s", "peak MiB");
}

// The first series is ours; each other row shows ours against it.
void PrintRows(const std::vector<TSeries>& Series) {
  const TSeries& ours = Series.front();
  for (const TSeries& m : Series) {
    std::printf("%-30s %8.3f %8.3f %8.2f %9.1f", m.Tool.c_str(), m.MinWall, m.MedWall, m.MedCpu, m.PeakMiB);
    if (&m != &ours && m.Ok && ours.Ok)
      std::printf("   ours/this wall min %.2f median %.2f (ours peak %.1f MiB)", ours.MinWall / m.MinWall,
                  ours.MedWall / m.MedWall, ours.PeakMiB);
    std::printf("%s\n", m.Ok ? "" : "   (FAILED, or another tree)");
  }
}

// A fresh, existing destination with nothing of an earlier run still being written.
void PrepareDestination(const std::string& Dest) {
  std::error_code ec;
  fs::remove_all(Dest, ec);
  fs::create_directories(Dest);
  sync();
}

// Extracts and tests Archive (of the tree Packed) with each tool, Runs times each
// in turns: ours and 7-Zip on every core unless OneCpu, and unzip.  False when any
// failed or left another tree than the packed one.
bool CompareTools(const std::string& Title, const std::string& Archive, const std::string& Work,
                  const TTreeSummary& Packed, int Runs, bool OneCpu) {
  const std::string dest = Work + "/out";
  const std::string cores = OneCpu ? ", one CPU" : ", all cores";
  // Pinned runs add ours on every core the benchmark may use, to show beside ours on one.
  const auto allCoresToo = [&](std::vector<bench::TTurn> Turns, const std::string& Tool, std::function<int()> Child,
                               std::function<void()> Before, std::function<bool()> After) {
    if (OneCpu)
      Turns.push_back({Tool + ", all cores", "", [Child] { return WithAllCores(Child); }, Before, After});
    return Turns;
  };
  const std::string unzipCores = OneCpu ? ", one CPU" : "";
  // 7-Zip with the switches given (and one thread when OneCpu), ending with the archive.
  const auto sevenZip = [&](std::vector<std::string> argv) {
    if (OneCpu) argv.push_back("-mmt1");
    argv.push_back(Archive);
    return ExecIn(Work, argv);
  };
  // Each extraction goes into a fresh folder, and what it left is checked: unzip and
  // 7-Zip also make the empty folders; ours must too.
  const auto fresh = [&] { PrepareDestination(dest); };
  const auto sameTree = [&] {
    const TTreeSummary got = Summarize(dest);
    return got.Files == Packed.Files && got.Bytes == Packed.Bytes;
  };

  PrintHeader("extract " + Title);
  const auto extractWithUs = bench::Fresh("extract", {Archive, dest});
  const std::vector<TSeries> extract = bench::MeasureInTurns(
      allCoresToo({{"ours ExtractFiles" + cores, "", extractWithUs, fresh, sameTree},
                   {"7zz x" + cores, "", [&] { return sevenZip({"7zz", "x", "-y", "-o" + dest}); }, fresh, sameTree},
                   {"unzip -q" + unzipCores, "",
                    [&] { return ExecIn(Work, {"unzip", "-q", "-o", Archive, "-d", dest}); }, fresh, sameTree}},
                  "ours ExtractFiles", extractWithUs, fresh, sameTree),
      Runs, OneCpu);
  PrintRows(extract);

  PrintHeader("test " + Title);
  const auto testWithUs = bench::Fresh("test", {Archive});
  const std::vector<TSeries> test = bench::MeasureInTurns(
      allCoresToo({{"ours TestFiles" + cores, "", testWithUs, {}, {}},
                   {"7zz t" + cores, "", [&] { return sevenZip({"7zz", "t"}); }, {}, {}},
                   {"unzip -tq" + unzipCores, "", [&] { return ExecIn(Work, {"unzip", "-tq", Archive}); }, {}, {}}},
                  "ours TestFiles", testWithUs, {}, {}),
      Runs, OneCpu);
  PrintRows(test);
  bool allOk = true;
  for (const TSeries& s : extract) allOk = allOk && s.Ok;
  for (const TSeries& s : test) allOk = allOk && s.Ok;
  return allOk;
}

// Tests Archive, of one large item, on one CPU with us and with unzip, in turns.
bool CompareTestingOneItem(const std::string& Title, const std::string& Archive, const std::string& Work,
                           int Runs) {
  PrintHeader("test " + Title);
  const std::vector<TSeries> test = bench::MeasureInTurns(
      {{"ours TestFiles, one CPU", "", bench::Fresh("test", {Archive}), {}, {}},
       {"unzip -tq, one CPU", "", [&] { return ExecIn(Work, {"unzip", "-tq", Archive}); }, {}, {}}},
      Runs, true);
  PrintRows(test);
  bool allOk = true;
  for (const TSeries& s : test) allOk = allOk && s.Ok;
  return allOk;
}

// One file of about Megabytes MB: text runs, like a log, with binary runs between.
void MakeOneLargeFile(const std::string& Dir, int Megabytes) {
  fs::create_directories(Dir);
  std::mt19937_64 rng(777);
  std::ofstream out(Dir + "/large.dat", std::ios::binary);
  for (int mb = 0; mb < Megabytes; ++mb) {
    const std::string piece = mb % 4 == 3 ? bench::BinaryBytes(1 << 20, rng, 40) : bench::TextBytes(1 << 20, rng);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TChildCommands commands{
      {"pack", [](const std::vector<std::string>& a) { return bench::PackLikeTheTool(a.at(0), a.at(1)); }},
      {"extract", [](const std::vector<std::string>& a) { return ExtractOrTestWithUs(a.at(0), a.at(1), false); }},
      {"test", [](const std::vector<std::string>& a) { return ExtractOrTestWithUs(a.at(0), "", true); }}};
  if (const std::optional<int> rc = bench::RunChildCommand(argc, argv, commands)) return *rc;
  if (sched_getaffinity(0, sizeof(gStartCpus), &gStartCpus) != 0) CPU_ZERO(&gStartCpus);
  bench::TBenchFolders folders;
  if (!bench::PrepareFolders(argc, argv, "extract-bench", folders)) return 1;
  const std::string& work = folders.Work;
  const std::string& tree = folders.Tree;
  const TTreeSummary packed = Summarize(tree);
  const int runs = bench::EnvInt("EXTRACT_BENCH_RUNS", 5);
  const int smallFiles = bench::EnvInt("EXTRACT_BENCH_SMALL_FILES", 50000);
  std::printf("%d runs each; %d CPUs usable; load average at start: ", runs, platform::UsableProcessorCount());
  std::fflush(stdout);
  if (std::system("cut -d' ' -f1-3 /proc/loadavg") != 0) std::printf("?\n");

  const std::string archive = work + "/ours.zip";
  const TMeasure pack =
      MeasureChild("pack", archive, bench::Fresh("pack", {tree, archive}));
  std::printf("packed by us: %lld files, %lld bytes -> %lld archive bytes in %.2f s\n",
              static_cast<long long>(packed.Files), static_cast<long long>(packed.Bytes),
              static_cast<long long>(pack.Size), pack.Wall);
  if (!pack.Ok) return 1;
  bench::WarmCache(work);
  std::printf("benchmark's own resident size at fork: %.1f MiB\n", bench::BaselineMiB());

  bool allOk = CompareTools("the tree", archive, work, packed, runs, false);

  {
    const std::string dir = work + "/small";
    bench::MakeSmallFiles(dir, smallFiles);
    const std::string smallZip = work + "/small.zip";
    if (!MeasureChild("pack", smallZip, bench::Fresh("pack", {dir, smallZip})).Ok) return 1;
    allOk = CompareTools(std::to_string(smallFiles) + " files of 100 bytes", smallZip, work, Summarize(dir), runs,
                         true) &&
            allOk;
  }

  {
    const int megabytes = bench::EnvInt("EXTRACT_BENCH_LARGE_MB", 200);
    const std::string dir = work + "/large";
    MakeOneLargeFile(dir, megabytes);
    const std::string largeZip = work + "/large.zip";
    if (!MeasureChild("pack", largeZip, bench::Fresh("pack", {dir, largeZip})).Ok) return 1;
    fs::remove_all(dir);
    allOk = CompareTestingOneItem("one deflated item of " + std::to_string(megabytes) + " MB", largeZip, work, runs) &&
            allOk;
  }

  std::error_code ec;
  fs::remove_all(work, ec);
  return allOk ? 0 : 1;
}
