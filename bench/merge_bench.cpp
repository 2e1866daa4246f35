// Merge benchmark: another archive's items taken into an archive, by us and by the
// copy that Info-ZIP makes of an archive's items without recompressing them.
//
//   merge_bench [MB]   a source archive of about that many megabytes (64 by
//                      default; 200 for the figure the merge is held to) in
//                      entries of half a megabyte, merged into an archive of
//                      1,000 small entries
//
// The peer is `zip -U source.zip --out copy.zip` (Info-ZIP's copy mode: every
// entry's record copied as it is into a new archive): the least work a merge of
// the source can do.  zipmerge (libzip) merges in place, but is rarely installed;
// it is measured too when it is.  Each tool starts from fresh copies in a child
// process of its own.  Our merge flushes what it wrote to the medium before it
// returns (it is a commit); zip does not, so zip's copy is also measured followed
// by a sync of its output.  The goal: ours / zip -U at most 1.0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::ExecIn;
using bench::MeasureChild;
using bench::TMeasure;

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

void Report(const TMeasure& Ours, const TMeasure& Peer) {
  std::printf("%-40s %8.3f %8.3f %9.1f%s\n", Ours.Tool.c_str(), Ours.Wall, Ours.Cpu, Ours.PeakMiB,
              Ours.Ok ? "" : "   (FAILED)");
  std::printf("%-40s %8.3f %8.3f %9.1f%s\n", Peer.Tool.c_str(), Peer.Wall, Peer.Cpu, Peer.PeakMiB,
              Peer.Ok ? "" : "   (FAILED)");
  if (Peer.Wall > 0)
    std::printf("ours/%s: wall %.2f  cpu %.2f\n", Peer.Tool.c_str(), Ours.Wall / Peer.Wall,
                Ours.Cpu / std::max(Peer.Cpu, 0.001));
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 64;
  std::string tmpl = "/tmp/merge-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string work = tmpl;
  const std::string source = work + "/source.zip";
  const std::string master = work + "/target-master.zip";
  const std::string target = work + "/target.zip";
  const std::string copy = work + "/copy.zip";
  if (!MakeSource(source, megabytes) || !MakeTarget(master)) return 1;
  std::printf("source: %lld bytes, target: %lld bytes\n", static_cast<long long>(fs::file_size(source)),
              static_cast<long long>(fs::file_size(master)));
  bench::WarmCache(work);
  std::printf("\n%-40s %8s %8s %9s\n", "", "wall s", "cpu s", "peak MiB");

  std::error_code ec;
  for (int round = 0; round < 2; ++round) {
    fs::copy_file(master, target, fs::copy_options::overwrite_existing, ec);
    const TMeasure ours = MeasureChild("ours MergeWith", "", [&] {
      TZipArchiver z(nullptr);
      z.SetFileName(target);
      z.OpenArchive();
      z.MergeWith(source);
      z.CloseArchive();
      return z.Active() ? 1 : 0;
    });
    const TMeasure zip = MeasureChild("zip -U source.zip --out copy.zip", copy,
                                      [&] { return ExecIn(work, {"zip", "-q", "-U", source, "--out", copy}); });
    Report(ours, zip);
    // Our merge is a commit: its data reach the medium before it returns, which
    // Info-ZIP does not wait for.  The same copy, made durable as well:
    const TMeasure durable = MeasureChild("zip -U ... && sync copy.zip", copy, [&] {
      return ExecIn(work, {"sh", "-c", "zip -q -U \"$0\" --out \"$1\" && sync \"$1\"", source, copy});
    });
    Report(ours, durable);
    fs::copy_file(master, target, fs::copy_options::overwrite_existing, ec);
    const TMeasure zipmerge = MeasureChild("zipmerge target.zip source.zip", "",
                                           [&] { return ExecIn(work, {"zipmerge", target, source}); });
    if (zipmerge.Ok) std::printf("%-40s %8.3f %8.3f %9.1f\n", zipmerge.Tool.c_str(), zipmerge.Wall, zipmerge.Cpu,
                                 zipmerge.PeakMiB);
  }
  fs::remove_all(work, ec);
  return 0;
}
