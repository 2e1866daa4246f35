// Splitting benchmark: packing a folder tree into 10 MB volumes (ours against
// Info-ZIP's zip -s 10m -1, and against ours into one file), then reading our set
// back (ours testing every item against 7zz t), each in a child process of its own
// so that wall time, CPU time and peak memory are measured alike.
//
//   split_bench [folder]    packs folder, or the generated tree of mixed text and
//                           binary files (about 400 MB) in a temporary folder
//
// Not part of the test run: start it by hand.  Splitting costs one temporary file
// per item (the record is measured before it goes into the volumes) and one open
// per volume; it should cost no more than that over packing one file.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::MeasureChild;
using bench::TMeasure;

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

void PrintRow(const TMeasure& m, const TMeasure* base, int64_t Size) {
  std::printf("%-30s %8.2f %8.2f %9.1f %14lld", m.Tool.c_str(), m.Wall, m.Cpu, m.PeakMiB,
              static_cast<long long>(Size));
  if (base && m.Ok && base->Ok)
    std::printf("   ours/this wall %.2f  cpu %.2f", base->Wall / m.Wall, base->Cpu / m.Cpu);
  std::printf("%s\n", m.Ok ? "" : "   (FAILED)");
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

}  // namespace

int main(int argc, char** argv) {
  bench::TBenchFolders folders;
  if (!bench::PrepareFolders(argc, argv, "split-bench", folders)) return 1;
  const std::string& work = folders.Work;
  const std::string& tree = folders.Tree;
  const std::string oursDir = work + "/ours";
  const std::string zipDir = work + "/zip";
  fs::create_directories(oursDir);
  fs::create_directories(zipDir);
  const std::string oneFile = work + "/one.zip";
  const std::string oursSet = oursDir + "/set.zip";
  const std::string zipSet = zipDir + "/set.zip";

  std::printf("packing into 10 MB volumes\n%-30s %8s %8s %9s %14s\n", "tool", "wall s", "cpu s", "peak MiB",
              "archive bytes");
  const TMeasure one = MeasureChild("ours, one file", oneFile, [&] { return bench::PackLikeTheTool(tree, oneFile); });
  const TMeasure ours = MeasureChild("ours, split", "", [&] { return PackSplit(tree, oursSet); });
  const TMeasure zip = MeasureChild("zip -s 10m -1 -r -q", "", [&] {
    return bench::ExecIn(tree, {"zip", "-s", "10m", "-1", "-r", "-q", zipSet, "."});
  });
  PrintRow(ours, nullptr, SetSize(oursDir));
  PrintRow(one, &ours, one.Size);
  PrintRow(zip, &ours, SetSize(zipDir));
  std::printf("volumes: ours %d, zip %d; size ours/zip %.3f\n", VolumeCount(oursDir), VolumeCount(zipDir),
              static_cast<double>(SetSize(oursDir)) / static_cast<double>(SetSize(zipDir)));

  std::printf("\nreading our set back\n");
  const TMeasure test = MeasureChild("ours, TestFiles", "", [&] { return TestSet(oursSet); });
  const TMeasure sz = MeasureChild("7zz t", "", [&] { return bench::ExecIn(work, {"7zz", "t", oursSet}); });
  PrintRow(test, nullptr, SetSize(oursDir));
  PrintRow(sz, &test, SetSize(oursDir));

  std::error_code ec;
  fs::remove_all(work, ec);
  return ours.Ok && test.Ok ? 0 : 1;
}
