// Damaged-archive benchmark: an archive whose central directory is cut off, opened
// (the directory rebuilt from the local headers) and repaired by us, against
// Info-ZIP's `zip -FF` on the same file, each in a child process of its own.
//
//   repair_bench [MB]   an archive of about that many megabytes of mixed text and
//                       binary files (64 by default), made by `zip -1`, then cut
//                       before its central directory
// and then the same for an archive of 10,000 small files (1 to 40 KiB, text and
// binary in turn), whose cost lies in the work per item more than in the bytes,
// and a rebuild of 8 MiB of nothing but local signatures, hostile input of which
// no item can be made (its peak memory is the figure to watch).
// Each tool runs REPAIR_BENCH_RUNS times (5) in turns with zip -FF, ours each time
// in a fresh process (bench::Fresh); min and median wall are compared, with the
// load average beside them.
//
// The goal: rebuilding and repairing cost at most what `zip -FF` costs (ratio 1.0
// or less).  Our repair tests every item (on every CPU) before it copies its
// record, which zip -FF does not, and makes its output durable before it renames it
// into place (fsync), which zip -FF does not either; the rebuild reads the file once.
// So the repair is also shown against zip -FF followed by unzip -tq, which checks
// the items as ours does.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::ExecIn;
using bench::MeasureChild;
using bench::TSeries;

// Files of 64 KiB to 4 MiB, text and binary in turn, until Megabytes are written.
void MakeTree(const std::string& Root, int64_t Megabytes) {
  std::mt19937_64 rng(20261214);
  int64_t left = Megabytes << 20;
  for (int i = 0; left > 0; ++i) {
    const auto size = static_cast<size_t>(std::min<int64_t>(left, (64 << 10) << (i % 7)));
    const std::string name = Root + "/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt");
    fs::create_directories(fs::path(name).parent_path());
    bench::WriteBytes(name, i % 2 ? bench::BinaryBytes(size, rng, 30) : bench::TextBytes(size, rng));
    left -= static_cast<int64_t>(size);
  }
}

// SmallFiles files of 1 to 40 KiB, text and binary in turn, 100 to a folder.
constexpr int SmallFiles = 10000;
void MakeSmallTree(const std::string& Root) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < SmallFiles; ++i) {
    const auto size = static_cast<size_t>((1 << 10) + rng() % (39 << 10));
    const std::string name = Root + "/s" + std::to_string(i / 100) + "/f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt");
    if (i % 100 == 0) fs::create_directories(fs::path(name).parent_path());
    bench::WriteBytes(name, i % 2 ? bench::BinaryBytes(size, rng, 30) : bench::TextBytes(size, rng));
  }
}

// The first series is ours; each other row shows ours against it.
void Report(const std::string& Title, const std::vector<TSeries>& Series) {
  std::printf("\n%s (load average: ", Title.c_str());
  std::fflush(stdout);
  if (std::system("cut -d' ' -f1-3 /proc/loadavg | tr -d '\\n'") != 0) std::printf("?");
  std::printf(")\n%-34s %8s %8s %8s %9s\n", "", "min s", "median s", "cpu s", "peak MiB");
  for (const TSeries& m : Series)
    std::printf("%-34s %8.3f %8.3f %8.3f %9.1f%s\n", m.Tool.c_str(), m.MinWall, m.MedWall, m.MedCpu, m.PeakMiB,
                m.Ok ? "" : "   (FAILED)");
  const TSeries& ours = Series.front();
  for (size_t i = 1; i < Series.size(); ++i) {
    const TSeries& peer = Series[i];
    if (peer.MinWall > 0)
      std::printf("ours/%s: wall min %.2f  median %.2f  cpu %.2f\n", peer.Tool.c_str(), ours.MinWall / peer.MinWall,
                  ours.MedWall / peer.MedWall, ours.MedCpu / std::max(peer.MedCpu, 0.001));
  }
}

// The tree packed by `zip -1` into Work/whole.zip, then cut before its central
// directory into Work/broken.zip; false when zip failed.
bool MakeBrokenArchive(const std::string& Work, const std::string& Tree) {
  const std::string whole = Work + "/whole.zip";
  if (!MeasureChild("zip -1", whole, [&] { return ExecIn(Tree, {"zip", "-q", "-r", "-1", whole, "."}); }).Ok) return false;
  // Cut before the first central header.
  std::string bytes;
  {
    std::ifstream in(whole, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t dir = bytes.rfind(std::string("PK\x05\x06", 4));
  const size_t start = bytes.find(std::string("PK\x01\x02", 4), dir > (1u << 24) ? dir - (1u << 24) : 0);
  bench::WriteBytes(Work + "/broken.zip", bytes.substr(0, start));
  return true;
}

// zip -FF's repair of Work/broken.zip into Work/theirs.zip.
int ZipFF(const std::string& Work) {
  return ExecIn(Work, {"sh", "-c", "printf 'y\\n' | zip -FF broken.zip --out theirs.zip"});
}

// Ours (a command of this program, in a fresh process) and zip -FF's repair of
// Work/broken.zip, in turns; reported under Title.  Checked adds zip -FF followed
// by unzip -tq, which checks every item as our repair does (zip -FF checks none).
void CompareInTurns(const std::string& Title, const std::string& Work, const std::string& Tool,
                    const std::string& Output, const std::string& Command, const std::vector<std::string>& Args,
                    bool Checked = false) {
  std::vector<bench::TTurn> turns = {
      bench::TTurn{Tool, Output, bench::Fresh(Command, Args), {}, {}},
      bench::TTurn{"zip -FF", Work + "/theirs.zip", [Work] { return ZipFF(Work); }, {}, {}}};
  if (Checked) {
    turns.push_back(bench::TTurn{"zip -FF + unzip -tq", Work + "/theirs.zip",
                                 [Work] {
                                   return ExecIn(Work, {"sh", "-c",
                                                        "printf 'y\\n' | zip -FF broken.zip --out theirs.zip && "
                                                        "unzip -tq theirs.zip"});
                                 },
                                 {}, {}});
  }
  Report(Title, bench::MeasureInTurns(turns, bench::EnvInt("REPAIR_BENCH_RUNS", 5), false));
}

// Opens Broken, rebuilding its directory: 0 when items were found.
int RebuildWithUs(const std::string& Broken) {
  TZipArchiver z(nullptr);
  z.SetFileName(Broken);
  z.OpenArchive(fmOpenRead | fmShareDenyNone);
  const int files = z.FileCount();
  z.CloseArchive();
  return files > 0 ? 0 : 1;
}

// Repairs Broken into Output: 0 when nothing was lost or recovered only in part.
int RepairWithUs(const std::string& Broken, const std::string& Output) {
  TZipArchiver z(nullptr);
  z.SetFileName(Broken);
  const TZARepairResult r = z.RepairArchive(Output);
  return r.Lost == 0 && r.Recovered == 0 ? 0 : 1;
}

// Opens Broken, a file of nothing but signatures: 0 when it is refused as no archive.
int RefuseWithUs(const std::string& Broken) {
  try {
    TZipArchiver z(nullptr);
    z.SetFileName(Broken);
    z.OpenArchive(fmOpenRead | fmShareDenyNone);
  } catch (const EZAException& e) {
    return e.NativeError() == NativeInvalidArchiveFile ? 0 : 1;
  }
  return 1;
}

// Our rebuild and repair of Work/broken.zip against zip -FF's, in rows titled
// RebuildTitle and RepairTitle.
void CompareOn(const std::string& Work, const std::string& RebuildTitle, const std::string& RepairTitle) {
  const std::string broken = Work + "/broken.zip";
  std::printf("\narchive without its directory: %lld bytes\n", static_cast<long long>(fs::file_size(broken)));
  bench::WarmCache(Work);
  const std::string ours = Work + "/ours.zip";
  CompareInTurns(RebuildTitle, Work, "ours open (rebuild)", "", "rebuild", {broken});
  CompareInTurns(RepairTitle, Work, "ours RepairArchive", ours, "repair", {broken, ours}, true);
}

// A file of nothing but local signatures, of which a rebuild takes no item: what
// hostile input costs the scan, its peak memory above all (it once held some ten
// times the file's size).
constexpr size_t SignatureMegabytes = 8;
void CompareOnSignatures(const std::string& Work) {
  const std::string broken = Work + "/broken.zip";
  std::string bytes;
  bytes.reserve(SignatureMegabytes << 20);
  while (bytes.size() < (SignatureMegabytes << 20)) bytes.append("PK\x03\x04", 4);
  bench::WriteBytes(broken, bytes);
  bench::WarmCache(Work);
  CompareInTurns("rebuild, " + std::to_string(SignatureMegabytes) + " MiB of signatures", Work,
                 "ours open (rebuild)", "", "refuse", {broken});
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TChildCommands commands{
      {"rebuild", [](const std::vector<std::string>& a) { return RebuildWithUs(a.at(0)); }},
      {"repair", [](const std::vector<std::string>& a) { return RepairWithUs(a.at(0), a.at(1)); }},
      {"refuse", [](const std::vector<std::string>& a) { return RefuseWithUs(a.at(0)); }}};
  if (const std::optional<int> rc = bench::RunChildCommand(argc, argv, commands)) return *rc;
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 64;
  std::string tmpl = "/tmp/repair-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string root = tmpl;
  std::error_code ec;
  const std::string large = root + "/large";
  const std::string small = root + "/small";
  fs::create_directories(large);
  fs::create_directories(small);
  MakeTree(large + "/tree", megabytes);
  if (!MakeBrokenArchive(large, large + "/tree")) return 1;
  fs::remove_all(large + "/tree", ec);
  CompareOn(large, "rebuild the directory", "repair into a new file");
  fs::remove_all(large, ec);
  MakeSmallTree(small + "/tree");
  if (!MakeBrokenArchive(small, small + "/tree")) return 1;
  fs::remove_all(small + "/tree", ec);
  CompareOn(small, "rebuild, " + std::to_string(SmallFiles) + " small files",
            "repair, " + std::to_string(SmallFiles) + " small files");
  fs::remove_all(small, ec);
  const std::string signatures = root + "/signatures";
  fs::create_directories(signatures);
  CompareOnSignatures(signatures);
  fs::remove_all(root, ec);
  return 0;
}
