// Packing benchmark: our archiver against Info-ZIP zip -1 and 7-Zip (-mx1, one
// thread) on the same folder tree, each in a child process of its own so that
// wall time, CPU time and peak memory (wait4's rusage) are measured alike.
//
//   pack_bench [folder]     packs folder, or a generated tree of mixed text and
//                           binary files (about 400 MB) in a temporary folder
//
// Ours runs exactly as the desktop tool packs (create mode, BaseDir, AddFiles
// "*.*" with 10431, CloseArchive).  Before timing, every file is read once so
// that all three start from a warm page cache.  A second part packs a single file
// of 1 MiB and of 256 MiB to show that peak memory does not grow with file size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::BinaryBytes;
using bench::MeasureChild;
using bench::TMeasure;

void PrintRow(const TMeasure& m, const TMeasure& ours) {
  std::printf("%-28s %8.2f %8.2f %9.1f %14lld", m.Tool.c_str(), m.Wall, m.Cpu, m.PeakMiB,
              static_cast<long long>(m.Size));
  if (&m != &ours && m.Ok)
    std::printf("   ours/this wall %.2f  cpu %.2f  size %.3f", ours.Wall / m.Wall, ours.Cpu / m.Cpu,
                static_cast<double>(ours.Size) / static_cast<double>(m.Size));
  std::printf("%s\n", m.Ok ? "" : "   (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  bench::TBenchFolders folders;
  if (!bench::PrepareFolders(argc, argv, "pack-bench", folders)) return 1;
  const std::string& work = folders.Work;
  const std::string& tree = folders.Tree;

  const std::string ourZip = work + "/ours.zip";
  const std::string zipZip = work + "/zip.zip";
  const std::string szZip = work + "/7z.zip";
  std::printf("%-28s %8s %8s %9s %14s\n", "tool", "wall s", "cpu s", "peak MiB", "archive bytes");
  const TMeasure ours =
      MeasureChild("ours (tool's road)", ourZip, [&] { return bench::PackLikeTheTool(tree, ourZip); });
  PrintRow(ours, ours);
  const TMeasure zip = MeasureChild("zip -1 -r -q", zipZip,
                                    [&] { return bench::ExecIn(tree, {"zip", "-1", "-r", "-q", zipZip, "."}); });
  PrintRow(zip, ours);
  const TMeasure sz = MeasureChild("7zz a -tzip -mx1 -mmt1", szZip, [&] {
    return bench::ExecIn(tree, {"7zz", "a", "-tzip", "-mx1", "-mmt1", szZip, "."});
  });
  PrintRow(sz, ours);

  // Peak memory against file size: one small and one large file.
  std::printf("\npeak memory by file size (ours):\n");
  std::mt19937_64 rng(99);
  for (const size_t mib : {size_t{1}, size_t{256}}) {
    const std::string dir = work + "/one-" + std::to_string(mib);
    fs::create_directories(dir);
    bench::WriteBytes(dir + "/f.bin", BinaryBytes(mib * 1024 * 1024, rng, 50));
    const std::string zipPath = work + "/one-" + std::to_string(mib) + ".zip";
    const TMeasure m = MeasureChild("ours", zipPath, [&] { return bench::PackLikeTheTool(dir, zipPath); });
    std::printf("  %4zu MiB file: peak %.1f MiB, wall %.2f s%s\n", mib, m.PeakMiB, m.Wall,
                m.Ok ? "" : " (FAILED)");
  }

  std::error_code ec;
  fs::remove_all(work, ec);
  return ours.Ok ? 0 : 1;
}
