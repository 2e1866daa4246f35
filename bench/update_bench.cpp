// Update benchmark: small changes to a large archive, by us and by the peers that
// change archives in place or by copy, each in a child process of its own.
//
//   update_bench [entries]   an archive of that many small entries (60,000 by
//                            default), then: delete one item (zip -d), rename one
//                            item (7zz rn), add ten files (zip)
//
// Every tool starts from a fresh copy of the same archive.  The goal: a small
// change costs what the bytes it rewrites cost, so each ratio is at most 1.0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using bench::ExecIn;
using bench::MeasureChild;
using bench::TMeasure;

// The archive of Count small text entries in folders of 1,000, written by us.
bool MakeArchive(const std::string& Path, int Count) {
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

// A fresh copy of Master at Copy, then Child measured on it.
TMeasure OnCopy(const std::string& Tool, const std::string& Master, const std::string& Copy,
                const std::function<int()>& Child) {
  std::error_code ec;
  fs::copy_file(Master, Copy, fs::copy_options::overwrite_existing, ec);
  return MeasureChild(Tool, "", Child);
}

void Report(const char* Title, const TMeasure& Ours, const TMeasure& Peer) {
  std::printf("\n%-34s %8s %8s %9s\n", Title, "wall s", "cpu s", "peak MiB");
  for (const TMeasure* m : {&Ours, &Peer})
    std::printf("%-34s %8.3f %8.3f %9.1f%s\n", m->Tool.c_str(), m->Wall, m->Cpu, m->PeakMiB,
                m->Ok ? "" : "   (FAILED)");
  if (Peer.Wall > 0 && Peer.Cpu > 0)
    std::printf("ours/%s: wall %.2f  cpu %.2f\n", Peer.Tool.c_str(), Ours.Wall / Peer.Wall,
                Ours.Cpu / std::max(Peer.Cpu, 0.001));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 60000;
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
  Report("delete one item",
         OnCopy("ours DeleteFiles", master, copy,
                [&] { return WithUs(copy, [&](TZipArchiver& z) { z.DeleteFiles(victim, 10431, ""); }); }),
         OnCopy("zip -d", master, copy, [&] { return ExecIn(work, {"zip", "-q", "-d", copy, victim}); }));
  Report("rename one item",
         OnCopy("ours RenameFile", master, copy,
                [&] { return WithUs(copy, [&](TZipArchiver& z) { z.RenameFile(victim, "renamed.txt"); }); }),
         OnCopy("7zz rn", master, copy, [&] { return ExecIn(work, {"7zz", "rn", copy, victim, "renamed.txt"}); }));
  Report("add ten files",
         OnCopy("ours AddFiles", master, copy, [&] {
           return WithUs(copy, [&](TZipArchiver& z) {
             z.SetBaseDir(added);
             z.AddFiles("*.*", 10431, "");
           });
         }),
         OnCopy("zip (add)", master, copy, [&] {
           return ExecIn(added, {"zip", "-q", "-1", copy, "new0.txt", "new1.txt", "new2.txt", "new3.txt", "new4.txt",
                                 "new5.txt", "new6.txt", "new7.txt", "new8.txt", "new9.txt"});
         }));
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
