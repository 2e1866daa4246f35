// Merge benchmark: another archive's items taken into an archive, by us and by
// zipmerge (libzip; Debian package zipmerge), which merges in place as we do.
//
//   merge_bench [MB]   a source archive of about that many megabytes (64 by
//                      default; 200 for the figure the merge is held to) in
//                      entries of half a megabyte, merged into an archive of
//                      1,000 small entries
//
// Our merge is a commit: what it wrote reaches the medium before it returns,
// which zipmerge does not wait for; so zipmerge is measured followed by a sync of
// the archive it changed.  Info-ZIP's `zip -U source --out copy`, which only copies
// the source's records into a new archive and merges nothing, is shown as the
// least work a merge of the source can do.  Each tool runs MERGE_BENCH_RUNS times
// (5) in turns, each run from a fresh copy of the target and ours in a fresh
// process (bench::Fresh).  The goal: ours / (zipmerge + sync) at most 1.0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::ExecIn;
using bench::TSeries;
using bench::TTurn;

// Entries of half a megabyte, stored, of mixed binary, until Megabytes are reached.
bool MakeSource(const std::string& Path, int Megabytes) {
  std::mt19937_64 rng(777);
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  z.SetCompressionLevel(clNone);
  z.BeginUpdate();
  const int entries = Megabytes * 2;
  for (int i = 0; i < entries; ++i) {
    const std::string data = bench::BinaryBytes(512 * 1024, rng, 60);
    z.AddFromBuffer("source/part" + std::to_string(i) + ".bin", data.data(), static_cast<int64_t>(data.size()));
  }
  z.EndUpdate();
  z.CloseArchive();
  return fs::exists(Path);
}

bool MakeTarget(const std::string& Path) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  z.BeginUpdate();
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "entry " + std::to_string(i) + " of the merge benchmark\n";
    z.AddFromBuffer("target/file" + std::to_string(i) + ".txt", text.data(), static_cast<int64_t>(text.size()));
  }
  z.EndUpdate();
  z.CloseArchive();
  return fs::exists(Path);
}

// Whether the archive at Path holds Count items.
bool CountIs(const std::string& Path, int Count) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmOpenRead | fmShareDenyNone);
  return z.FileCount() == Count;
}

// Merges Source into Target: 0 when the merge went through and closed.
int MergeWithUs(const std::string& Target, const std::string& Source) {
  TZipArchiver z(nullptr);
  z.SetFileName(Target);
  z.OpenArchive();
  z.MergeWith(Source);
  z.CloseArchive();
  return z.Active() ? 1 : 0;
}

// The first series is ours; each other row shows ours against it.
void PrintRows(const std::vector<TSeries>& Series) {
  const TSeries& ours = Series.front();
  for (const TSeries& m : Series) {
    std::printf("%-40s %8.3f %8.3f %8.3f %9.1f", m.Tool.c_str(), m.MinWall, m.MedWall, m.MedCpu, m.PeakMiB);
    if (&m != &ours && m.Ok && ours.Ok)
      std::printf("   ours/this wall min %.2f median %.2f", ours.MinWall / m.MinWall, ours.MedWall / m.MedWall);
    std::printf("%s\n", m.Ok ? "" : "   (FAILED)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TChildCommands commands{
      {"merge", [](const std::vector<std::string>& a) { return MergeWithUs(a.at(0), a.at(1)); }},
      {"source", [](const std::vector<std::string>& a) { return MakeSource(a.at(0), std::stoi(a.at(1))) ? 0 : 1; }},
      {"target", [](const std::vector<std::string>& a) { return MakeTarget(a.at(0)) ? 0 : 1; }},
      {"count", [](const std::vector<std::string>& a) { return CountIs(a.at(0), std::stoi(a.at(1))) ? 0 : 1; }}};
  if (const std::optional<int> rc = bench::RunChildCommand(argc, argv, commands)) return *rc;
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 64;
  std::string tmpl = "/tmp/merge-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string work = tmpl;
  const std::string source = work + "/source.zip";
  const std::string master = work + "/target-master.zip";
  const std::string target = work + "/target.zip";
  const std::string theirs = work + "/zipmerge.zip";
  const std::string copy = work + "/copy.zip";
  // Made and checked in processes of their own, so that this one holds no large
  // buffer that a measured child would carry into its peak memory.
  if (!bench::MeasureChild("source", "", bench::Fresh("source", {source, std::to_string(megabytes)})).Ok ||
      !bench::MeasureChild("target", "", bench::Fresh("target", {master})).Ok)
    return 1;
  std::printf("source: %lld bytes, target: %lld bytes\n", static_cast<long long>(fs::file_size(source)),
              static_cast<long long>(fs::file_size(master)));
  bench::WarmCache(work);

  std::error_code ec;
  const auto freshCopy = [&](const std::string& Path) {
    return [&, Path] { fs::copy_file(master, Path, fs::copy_options::overwrite_existing, ec); };
  };
  const std::string expected = std::to_string(1000 + megabytes * 2);
  // zipmerge says nothing when it fails to take an entry: its output is counted.
  const auto holdsAll = [&](const std::string& Path) {
    return [&, Path] { return bench::MeasureChild("count", "", bench::Fresh("count", {Path, expected})).Ok; };
  };
  const std::vector<TSeries> series = bench::MeasureInTurns(
      {TTurn{"ours MergeWith", "", bench::Fresh("merge", {target, source}), freshCopy(target), holdsAll(target)},
       TTurn{"zipmerge target source && sync target", "",
             [&] { return ExecIn(work, {"sh", "-c", "zipmerge \"$0\" \"$1\" && sync \"$0\"", theirs, source}); },
             freshCopy(theirs), holdsAll(theirs)},
       TTurn{"zip -U source --out copy && sync copy", copy,
             [&] { return ExecIn(work, {"sh", "-c", "zip -q -U \"$0\" --out \"$1\" && sync \"$1\"", source, copy}); },
             {}, {}}},
      bench::EnvInt("MERGE_BENCH_RUNS", 5), false);
  std::printf("\nmerge (load average: ");
  std::fflush(stdout);
  if (std::system("cut -d' ' -f1-3 /proc/loadavg | tr -d '\\n'") != 0) std::printf("?");
  std::printf(")\n%-40s %8s %8s %8s %9s\n", "tool", "min s", "median s", "cpu s", "peak MiB");
  PrintRows(series);
  fs::remove_all(work, ec);
  return series.front().Ok ? 0 : 1;
}
