// Packing benchmark: our archiver against Info-ZIP zip -1 and 7-Zip (-mx1, one
// thread) on the same folder tree, each in a child process of its own so that
// wall time, CPU time and peak memory (wait4's rusage) are measured alike.
//
//   pack_bench [folder]     packs folder, or a generated tree of mixed text and
//                           binary files (about 300 MB) in a temporary folder
//
// Ours runs exactly as the desktop tool packs (create mode, BaseDir, AddFiles
// "*.*" with 10431, CloseArchive).  Before timing, every file is read once so
// that all three start from a warm page cache.  A second part packs a single file
// of 1 MiB and of 256 MiB to show that peak memory does not grow with file size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ZipArchiver.h"

namespace {

namespace fs = std::filesystem;

struct TMeasure {
  std::string Tool;
  bool Ok = false;
  double Wall = 0;
  double Cpu = 0;
  double PeakMiB = 0;
  int64_t Size = 0;
};

// Runs Child in a forked process and measures it; Child's return is the exit code.
TMeasure MeasureChild(const std::string& Tool, const std::string& Archive,
                      const std::function<int()>& Child) {
  TMeasure m;
  m.Tool = Tool;
  std::error_code ec;
  fs::remove(Archive, ec);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(Child());
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const auto t1 = std::chrono::steady_clock::now();
  m.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.Wall = std::chrono::duration<double>(t1 - t0).count();
  m.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.PeakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  m.Size = fs::exists(Archive, ec) ? static_cast<int64_t>(fs::file_size(Archive, ec)) : -1;
  return m;
}

int ExecIn(const std::string& Dir, std::vector<std::string> Argv) {
  if (chdir(Dir.c_str()) != 0) return 126;
  std::vector<char*> args;
  for (std::string& a : Argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int devnull = ::open("/dev/null", 1);
  if (devnull >= 0) {
    dup2(devnull, 1);
    dup2(devnull, 2);
  }
  execvp(args[0], args.data());
  return 127;
}

int PackLikeTheTool(const std::string& Folder, const std::string& Archive) {
  try {
    TZipArchiver z(nullptr);
    z.SetFileName(Archive);
    z.OpenArchive(0xFF00);
    z.SetBaseDir(Folder);
    z.AddFiles("*.*", 10431, "");
    z.CloseArchive();
    return 0;
  } catch (const std::exception& e) {
    std::printf("Exception: %s\n", e.what());
    return 1;
  }
}

// ---------------------------------------------------------------- generated tree

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Text that compresses like source code or logs: words from a small vocabulary.
std::string TextBytes(size_t Size, std::mt19937_64& Rng) {
  static const char* kWords[] = {"the ", "archive ", "return ", "int ", "value ", "folder ",
                                 "// ", "if (", ") {\n", "}\n", "error ", "size ", "= ", "0x",
                                 "stream ", "std::string ", "for ", "while ", "\n", "data "};
  std::string s;
  s.reserve(Size);
  while (s.size() < Size) s += kWords[Rng() % (sizeof kWords / sizeof *kWords)];
  s.resize(Size);
  return s;
}

// Binary that compresses a little, like executables and images: random runs
// mixed with repeated blocks and zero stretches.
std::string BinaryBytes(size_t Size, std::mt19937_64& Rng, int IncompressiblePercent) {
  std::string s;
  s.reserve(Size);
  while (s.size() < Size) {
    const size_t run = 256 + Rng() % 8192;
    const int kind = static_cast<int>(Rng() % 100);
    if (kind < IncompressiblePercent) {
      for (size_t i = 0; i < run; i += 8) {
        const uint64_t v = Rng();
        s.append(reinterpret_cast<const char*>(&v), 8);
      }
    } else if (kind < IncompressiblePercent + 15) {
      s.append(run, '\0');
    } else if (s.size() > run) {
      s.append(s, s.size() - run, run / 2);
    } else {
      s.append(run, static_cast<char>(Rng()));
    }
  }
  s.resize(Size);
  return s;
}

void GenerateTree(const std::string& Root) {
  std::mt19937_64 rng(12345);
  int64_t total = 0;
  for (int d = 0; d < 12; ++d) {
    const std::string dir = Root + "/dir" + std::to_string(d) + "/sub" + std::to_string(d % 3);
    fs::create_directories(dir);
    for (int f = 0; f < 250; ++f) {  // many small text files
      const size_t size = 500 + rng() % 60000;
      WriteBytes(dir + "/file" + std::to_string(f) + ".txt", TextBytes(size, rng));
      total += static_cast<int64_t>(size);
    }
    for (int f = 0; f < 4; ++f) {  // medium binaries
      const size_t size = 2 * 1024 * 1024 + rng() % (4 * 1024 * 1024);
      WriteBytes(dir + "/blob" + std::to_string(f) + ".bin", BinaryBytes(size, rng, 40));
      total += static_cast<int64_t>(size);
    }
    fs::create_directories(Root + "/dir" + std::to_string(d) + "/empty");
  }
  WriteBytes(Root + "/large-log.txt", TextBytes(60u * 1024 * 1024, rng));
  WriteBytes(Root + "/large-media.bin", BinaryBytes(50u * 1024 * 1024, rng, 90));
  total += 110LL * 1024 * 1024;
  std::printf("generated tree: %.1f MB\n", static_cast<double>(total) / 1e6);
}

void WarmCache(const std::string& Root) {
  std::vector<char> buf(1 << 20);
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    }
  }
}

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
  char tmpl[] = "/tmp/pack-bench-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) return 1;
  const std::string work = made;
  std::string tree;
  if (argc > 1) {
    tree = fs::absolute(argv[1]).string();
  } else {
    tree = work + "/tree";
    fs::create_directories(tree);
    GenerateTree(tree);
  }
  WarmCache(tree);

  const std::string ourZip = work + "/ours.zip";
  const std::string zipZip = work + "/zip.zip";
  const std::string szZip = work + "/7z.zip";
  std::printf("%-28s %8s %8s %9s %14s\n", "tool", "wall s", "cpu s", "peak MiB", "archive bytes");
  const TMeasure ours = MeasureChild("ours (tool's road)", ourZip, [&] { return PackLikeTheTool(tree, ourZip); });
  PrintRow(ours, ours);
  const TMeasure zip = MeasureChild("zip -1 -r -q", zipZip,
                                    [&] { return ExecIn(tree, {"zip", "-1", "-r", "-q", zipZip, "."}); });
  PrintRow(zip, ours);
  const TMeasure sz = MeasureChild("7zz a -tzip -mx1 -mmt1", szZip, [&] {
    return ExecIn(tree, {"7zz", "a", "-tzip", "-mx1", "-mmt1", szZip, "."});
  });
  PrintRow(sz, ours);

  // Peak memory against file size: one small and one large file.
  std::printf("\npeak memory by file size (ours):\n");
  std::mt19937_64 rng(99);
  for (const size_t mib : {size_t{1}, size_t{256}}) {
    const std::string dir = work + "/one-" + std::to_string(mib);
    fs::create_directories(dir);
    WriteBytes(dir + "/f.bin", BinaryBytes(mib * 1024 * 1024, rng, 50));
    const std::string zipPath = work + "/one-" + std::to_string(mib) + ".zip";
    const TMeasure m = MeasureChild("ours", zipPath, [&] { return PackLikeTheTool(dir, zipPath); });
    std::printf("  %4zu MiB file: peak %.1f MiB, wall %.2f s%s\n", mib, m.PeakMiB, m.Wall,
                m.Ok ? "" : " (FAILED)");
  }

  std::error_code ec;
  fs::remove_all(work, ec);
  return ours.Ok ? 0 : 1;
}
