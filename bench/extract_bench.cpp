// Extraction benchmark: the archive our packing writes, extracted and tested by
// us, by Info-ZIP unzip and by 7-Zip, each in a child process of its own so that
// wall time, CPU time and peak memory (wait4's rusage) are measured alike.
//
//   extract_bench [folder]  packs folder, or a generated tree of mixed text and
//                           binary files (about 400 MB) in a temporary folder,
//                           as the desktop tool does, then extracts and tests it
//
// Every extraction goes into a fresh folder, after a sync so that one tool's
// write-back does not land in the next one's time, and is checked afterwards
// against the packed tree (file count and bytes).  The goal: no slower than unzip.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::ExecIn;
using bench::MeasureChild;
using bench::TMeasure;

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

void PrintHeader(const char* title) {
  std::printf("\n%-30s %8s %8s %9s   %s\n", title, "wall s", "cpu s", "peak MiB", "ours/this: wall  cpu  peak");
}

void PrintRow(const TMeasure& m, const TMeasure& ours, const std::string& check) {
  std::printf("%-30s %8.2f %8.2f %9.1f", m.Tool.c_str(), m.Wall, m.Cpu, m.PeakMiB);
  if (&m != &ours && m.Ok && ours.Ok)
    std::printf("   %14.2f %4.2f %5.2f", ours.Wall / m.Wall, ours.Cpu / m.Cpu, ours.PeakMiB / m.PeakMiB);
  std::printf("%s%s\n", m.Ok ? "" : "   (FAILED)", check.c_str());
}

// A fresh, existing destination with nothing of an earlier run still being written.
void PrepareDestination(const std::string& Dest) {
  std::error_code ec;
  fs::remove_all(Dest, ec);
  fs::create_directories(Dest);
  sync();
}

}  // namespace

int main(int argc, char** argv) {
  bench::TBenchFolders folders;
  if (!bench::PrepareFolders(argc, argv, "extract-bench", folders)) return 1;
  const std::string& work = folders.Work;
  const std::string& tree = folders.Tree;
  const TTreeSummary packed = Summarize(tree);

  const std::string archive = work + "/ours.zip";
  const TMeasure pack =
      MeasureChild("pack", archive, [&] { return bench::PackLikeTheTool(tree, archive); });
  std::printf("packed by us: %lld files, %lld bytes -> %lld archive bytes in %.2f s\n",
              static_cast<long long>(packed.Files), static_cast<long long>(packed.Bytes),
              static_cast<long long>(pack.Size), pack.Wall);
  if (!pack.Ok) return 1;
  bench::WarmCache(work);
  std::printf("benchmark's own resident size at fork: %.1f MiB\n", bench::BaselineMiB());

  const std::string dest = work + "/out";
  bool allOk = true;
  // Measures one extraction into a fresh folder and checks what it left there.
  const auto extract = [&](const std::string& tool, const std::function<int()>& child,
                           std::string& check) {
    PrepareDestination(dest);
    const TMeasure m = MeasureChild(tool, "", child);
    const TTreeSummary got = Summarize(dest);
    // unzip and 7-Zip also make the empty folders; ours must too.
    check = got.Files == packed.Files && got.Bytes == packed.Bytes ? "" : "   (TREE DIFFERS)";
    allOk = allOk && m.Ok && check.empty();
    return m;
  };

  PrintHeader("extract");
  std::string checks[3];
  const TMeasure ours = extract("ours ExtractFiles", [&] { return ExtractOrTestWithUs(archive, dest, false); },
                                checks[0]);
  const TMeasure unzip = extract("unzip -q -o -d", [&] {
    return ExecIn(work, {"unzip", "-q", "-o", archive, "-d", dest});
  }, checks[1]);
  const TMeasure sz = extract("7zz x -y -o", [&] {
    return ExecIn(work, {"7zz", "x", "-y", "-o" + dest, archive});
  }, checks[2]);
  PrintRow(ours, ours, checks[0]);
  PrintRow(unzip, ours, checks[1]);
  PrintRow(sz, ours, checks[2]);

  PrintHeader("test");
  const TMeasure oursTest =
      MeasureChild("ours TestFiles", "", [&] { return ExtractOrTestWithUs(archive, "", true); });
  const TMeasure unzipTest = MeasureChild("unzip -tq", "", [&] { return ExecIn(work, {"unzip", "-tq", archive}); });
  const TMeasure szTest = MeasureChild("7zz t", "", [&] { return ExecIn(work, {"7zz", "t", archive}); });
  PrintRow(oursTest, oursTest, "");
  PrintRow(unzipTest, oursTest, "");
  PrintRow(szTest, oursTest, "");
  allOk = allOk && oursTest.Ok && unzipTest.Ok && szTest.Ok;

  std::error_code ec;
  fs::remove_all(work, ec);
  return allOk ? 0 : 1;
}
