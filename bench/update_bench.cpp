// Update benchmark: small changes to a large archive, by us and by the peers that
// change archives in place or by copy, each run in a child process of its own.
//
//   update_bench [entries] [list entries]
//       an archive of that many small entries (60,000 by default), then: delete one
//       item (zip -d), rename one item (7zz rn), add ten files (zip); and opening
//       and listing an archive of list entries (200,000) against unzip -l, where
//       the peak memory per entry is what counts.
//
// Every run starts from a fresh copy of the same archive; ours and the peer take
// turns, UPDATE_BENCH_RUNS times each (5), and min and median wall are compared,
// with the load average beside them.  Every run of ours starts in a fresh process
// (bench::Fresh), not in a fork that inherits this program's heap; the archives
// are made in processes of their own too.
// The goal: a small change costs what the bytes it rewrites cost, so each ratio
// is at most 1.0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::ExecIn;
using bench::TSeries;
using bench::TTurn;

// The archive of Count small text entries in folders of 1,000, written by us.
bool WriteArchive(const std::string& Path, int Count) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  z.BeginUpdate();
  for (int i = 0; i < Count; ++i) {
    const std::string name = "dir" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".txt";
    const std::string text = "entry " + std::to_string(i) + " of the update benchmark\n";
    z.AddFromBuffer(name, text.data(), static_cast<int64_t>(text.size()));
  }
  z.EndUpdate();
  z.CloseArchive();
  return fs::exists(Path);
}

// WriteArchive in a process of its own, so that this one stays small and holds no
// heap a measured child would start from.
bool MakeArchive(const std::string& Path, int Count) {
  return bench::MeasureChild("make", Path, bench::Fresh("make", {Path, std::to_string(Count)})).Ok;
}

int WithUs(const std::string& Archive, const std::function<void(TZipArchiver&)>& Change) {
  try {
    TZipArchiver z(nullptr);
    z.SetFileName(Archive);
    z.OpenArchive();
    Change(z);
    z.CloseArchive();
    return 0;
  } catch (const std::exception& e) {
    std::printf("Exception: %s\n", e.what());
    return 1;
  }
}

// Opens Archive and reads every item's name and size, as a listing does.
int ListWithUs(const std::string& Archive) {
  return WithUs(Archive, [](TZipArchiver& z) {
    int64_t total = 0;
    TZAArchiveItem item;
    for (bool found = z.FindFirst(item); found; found = z.FindNext(item))
      total += item.UncompressedSize + static_cast<int64_t>(item.FileName.size());
    if (total < 0) std::printf("%lld\n", static_cast<long long>(total));
  });
}

// Ours and the peer in turns, each run on a fresh copy of Master at Copy.
void Compare(const char* Title, const std::string& Master, const std::string& Copy, const std::string& OursName,
             const std::function<int()>& OursChild, const std::string& PeerName,
             const std::function<int()>& PeerChild) {
  const auto freshCopy = [&] {
    std::error_code ec;
    if (Copy != Master) fs::copy_file(Master, Copy, fs::copy_options::overwrite_existing, ec);
  };
  const std::vector<TSeries> series = bench::MeasureInTurns(
      {TTurn{OursName, "", OursChild, freshCopy, {}}, TTurn{PeerName, "", PeerChild, freshCopy, {}}},
      bench::EnvInt("UPDATE_BENCH_RUNS", 5), false);
  std::printf("\n%s", Title);
  bench::PrintLoadAverage();
  std::printf("\n%-34s %8s %8s %8s %9s\n", "tool", "min s", "median s", "cpu s", "peak MiB");
  for (const TSeries& m : series)
    std::printf("%-34s %8.3f %8.3f %8.3f %9.1f%s\n", m.Tool.c_str(), m.MinWall, m.MedWall, m.MedCpu, m.PeakMiB,
                m.Ok ? "" : "   (FAILED)");
  const TSeries& ours = series[0];
  const TSeries& peer = series[1];
  if (peer.MinWall > 0 && peer.MedWall > 0)
    std::printf("ours/%s: wall min %.2f  median %.2f  peak memory %.2f\n", peer.Tool.c_str(),
                ours.MinWall / peer.MinWall, ours.MedWall / peer.MedWall, ours.PeakMiB / peer.PeakMiB);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TChildCommands commands{
      {"make", [](const std::vector<std::string>& a) { return WriteArchive(a.at(0), std::stoi(a.at(1))) ? 0 : 1; }},
      {"delete",
       [](const std::vector<std::string>& a) {
         return WithUs(a.at(0), [&](TZipArchiver& z) { z.DeleteFiles(a.at(1), 10431, ""); });
       }},
      {"rename",
       [](const std::vector<std::string>& a) {
         return WithUs(a.at(0), [&](TZipArchiver& z) { z.RenameFile(a.at(1), a.at(2)); });
       }},
      {"add",
       [](const std::vector<std::string>& a) {
         return WithUs(a.at(0), [&](TZipArchiver& z) {
           z.SetBaseDir(a.at(1));
           z.AddFiles("*.*", 10431, "");
         });
       }},
      {"list", [](const std::vector<std::string>& a) { return ListWithUs(a.at(0)); }}};
  if (const std::optional<int> rc = bench::RunChildCommand(argc, argv, commands)) return *rc;
  const int count = argc > 1 ? std::atoi(argv[1]) : 60000;
  const int listCount = argc > 2 ? std::atoi(argv[2]) : 200000;
  std::string tmpl = "/tmp/update-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string work = tmpl;
  const std::string master = work + "/master.zip";
  const std::string copy = work + "/copy.zip";
  const std::string added = work + "/added";
  fs::create_directories(added);
  for (int i = 0; i < 10; ++i) bench::WriteBytes(added + "/new" + std::to_string(i) + ".txt", std::string(4000, 'a' + i));
  if (!MakeArchive(master, count)) return 1;
  std::printf("archive of %d entries: %lld bytes\n", count, static_cast<long long>(fs::file_size(master)));

  const std::string victim = "dir7/file7500.txt";
  Compare("delete one item", master, copy, "ours DeleteFiles", bench::Fresh("delete", {copy, victim}), "zip -d",
          [&] { return ExecIn(work, {"zip", "-q", "-d", copy, victim}); });
  Compare("rename one item", master, copy, "ours RenameFile", bench::Fresh("rename", {copy, victim, "renamed.txt"}),
          "7zz rn", [&] { return ExecIn(work, {"7zz", "rn", copy, victim, "renamed.txt"}); });
  Compare("add ten files", master, copy, "ours AddFiles", bench::Fresh("add", {copy, added}), "zip (add)", [&] {
    return ExecIn(added, {"zip", "-q", "-1", copy, "new0.txt", "new1.txt", "new2.txt", "new3.txt", "new4.txt",
                          "new5.txt", "new6.txt", "new7.txt", "new8.txt", "new9.txt"});
  });

  const std::string large = work + "/large.zip";
  if (!MakeArchive(large, listCount)) return 1;
  std::printf("\narchive of %d entries: %lld bytes\n", listCount, static_cast<long long>(fs::file_size(large)));
  Compare("open and list", large, large, "ours open, every item's info", bench::Fresh("list", {large}), "unzip -l",
          [&] { return ExecIn(work, {"unzip", "-l", large}); });
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
