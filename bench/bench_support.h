// What the benchmark programs share: a child process measured by wait4's rusage
// (wall, CPU, peak memory), running a peer tool or our archiver, and the
// generated folder tree of mixed text and binary files they work on.
//
// A forked child starts out sharing the benchmark's own pages, so the parent keeps
// no large buffer alive while it measures; BaselineMiB() shows what it holds.  A run
// of our archiver goes further: it starts the benchmark program anew (Fresh), so
// that it begins with a heap of its own, as the desktop tool's run does.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"

namespace bench {

namespace fs = std::filesystem;

struct TMeasure {
  std::string Tool;
  bool Ok = false;
  double Wall = 0;
  double Cpu = 0;
  double PeakMiB = 0;
  int64_t Size = 0;  // of the file the child wrote, -1 when there is none
};

// Runs Child in a forked process and measures it; Child's return is the exit
// code.  Output, when not empty, is the file the child writes: removed before,
// measured after.
inline TMeasure MeasureChild(const std::string& Tool, const std::string& Output,
                             const std::function<int()>& Child) {
  TMeasure m;
  m.Tool = Tool;
  std::error_code ec;
  if (!Output.empty()) fs::remove(Output, ec);
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = Child();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s failed: %s\n", Tool.c_str(), e.what());
    }
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const auto t1 = std::chrono::steady_clock::now();
  m.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  m.Wall = std::chrono::duration<double>(t1 - t0).count();
  m.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.PeakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  m.Size = !Output.empty() && fs::exists(Output, ec) ? static_cast<int64_t>(fs::file_size(Output, ec)) : -1;
  return m;
}

// The benchmark's own resident size now.
inline double BaselineMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// In a child: runs Argv in Dir with its output thrown away.
inline int ExecIn(const std::string& Dir, std::vector<std::string> Argv) {
  if (chdir(Dir.c_str()) != 0) return 126;
  std::vector<char*> args;
  for (std::string& a : Argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) {
    dup2(devnull, 1);
    dup2(devnull, 2);
  }
  execvp(args[0], args.data());
  return 127;
}

// Exactly as the desktop tool packs: create mode, BaseDir, AddFiles "*.*" with 10431.
// Prepare, when given, sets options (volumes, threads) before the archive is created.
inline int PackLikeTheTool(const std::string& Folder, const std::string& Archive,
                           const std::function<void(TZipArchiver&)>& Prepare = {}) {
  try {
    TZipArchiver z(nullptr);
    z.SetFileName(Archive);
    if (Prepare) Prepare(z);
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

// ---------------------------------------------------------------- fresh processes

// A forked child inherits its parent's heap, and with it glibc's trim and mmap
// thresholds, which a large buffer the parent once freed has raised: a run in such
// a child allocates as no real run would and hides what the heap costs.  So each
// run of ours executes the benchmark program itself again, with ChildSwitch and a
// command of its own (RunChildCommand) in place of its arguments.
inline constexpr const char* ChildSwitch = "--child";

// What a command gets: the arguments after its name; its return is the exit code.
using TChildCommands = std::map<std::string, std::function<int(const std::vector<std::string>&)>>;

// In a child: the benchmark program started anew to run Command with Args.
inline int ExecSelf(const std::string& Command, const std::vector<std::string>& Args) {
  std::vector<std::string> argv{"bench", ChildSwitch, Command};
  argv.insert(argv.end(), Args.begin(), Args.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  execv("/proc/self/exe", args.data());
  return 127;
}

// A run's Child that does Command in a fresh process.
inline std::function<int()> Fresh(const std::string& Command, const std::vector<std::string>& Args) {
  return [=] { return ExecSelf(Command, Args); };
}

// When this process is such a run: its exit code, after the command ran.
inline std::optional<int> RunChildCommand(int Argc, char** Argv, const TChildCommands& Commands) {
  if (Argc < 3 || std::string(Argv[1]) != ChildSwitch) return std::nullopt;
  const auto command = Commands.find(Argv[2]);
  if (command == Commands.end()) return 127;
  try {
    return command->second(std::vector<std::string>(Argv + 3, Argv + Argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", Argv[2], e.what());
    return 1;
  }
}

// ---------------------------------------------------------------- generated tree

inline void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Text that compresses like source code or logs: words from a small vocabulary.
inline std::string TextBytes(size_t Size, std::mt19937_64& Rng) {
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
inline std::string BinaryBytes(size_t Size, std::mt19937_64& Rng, int IncompressiblePercent) {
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

// About 400 MB: 3000 small text files, 48 medium binaries, a large log and a
// large media file, empty folders.
inline void GenerateTree(const std::string& Root) {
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

// The generator's buffers grow the heap of whoever runs it, and a forked child
// carries its parent's pages into its peak: so a child of its own makes the tree.
inline bool GenerateTreeInChild(const std::string& Root) {
  return MeasureChild("generate", "", [&] {
           GenerateTree(Root);
           std::fflush(stdout);
           return 0;
         }).Ok;
}

// Every file read once, so that all tools start from a warm page cache.
inline void WarmCache(const std::string& Root) {
  std::vector<char> buf(1 << 20);
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    }
  }
}

// The benchmark's scratch folder and the tree it works on: argv[1] when given,
// else a generated tree inside the scratch folder.  False when either cannot be made.
struct TBenchFolders {
  std::string Work;
  std::string Tree;
};
inline bool PrepareFolders(int Argc, char** Argv, const std::string& Prefix, TBenchFolders& Folders) {
  std::string tmpl = "/tmp/" + Prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return false;
  Folders.Work = tmpl;
  if (Argc > 1) {
    Folders.Tree = fs::absolute(Argv[1]).string();
  } else {
    Folders.Tree = Folders.Work + "/tree";
    fs::create_directories(Folders.Tree);
    if (!GenerateTreeInChild(Folders.Tree)) return false;
  }
  WarmCache(Folders.Tree);
  return true;
}

// ---------------------------------------------------------------- series of runs

inline int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : Default;
}

// In a child: only the first CPU it may use, as taskset -c pins a process.
inline void PinToOneCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

// The load average now, as "(load average: 1.00 2.00 3.00)" with no line end, for
// the title of a group of runs: the machine's load explains much of their spread.
inline void PrintLoadAverage() {
  std::printf(" (load average: ");
  std::fflush(stdout);
  if (std::system("cut -d' ' -f1-3 /proc/loadavg | tr -d '\\n'") != 0) std::printf("?");
  std::printf(")");
}

// Runs of one tool: min and median wall, median CPU, largest peak.
struct TSeries {
  std::string Tool;
  bool Ok = true;
  double MinWall = 0, MedWall = 0, MedCpu = 0, PeakMiB = 0;
  int64_t Size = 0;
};

// One tool of a comparison: what a run does (Child, whose return is the exit code),
// what goes ahead of each run unmeasured (Before: a fresh destination) and what
// checks the run's outcome afterwards (After: false fails the series).
struct TTurn {
  std::string Tool;
  std::string Output;  // the file the run writes, if any (MeasureChild)
  std::function<int()> Child;
  std::function<void()> Before;
  std::function<bool()> After;
};

// Runs every tool Runs times in turns (the first tool, the second, ..., the first
// again), so that a change in the machine's load falls on every tool alike: one
// series per tool, in Turns' order.
inline std::vector<TSeries> MeasureInTurns(const std::vector<TTurn>& Turns, int Runs, bool OneCpu) {
  std::vector<TSeries> series(Turns.size());
  std::vector<std::vector<double>> walls(Turns.size()), cpus(Turns.size());
  for (int r = 0; r < Runs; ++r) {
    for (size_t t = 0; t < Turns.size(); ++t) {
      const TTurn& turn = Turns[t];
      if (turn.Before) turn.Before();
      const TMeasure m = MeasureChild(turn.Tool, turn.Output, [&] {
        if (OneCpu) PinToOneCpu();
        return turn.Child();
      });
      TSeries& s = series[t];
      s.Ok = s.Ok && m.Ok && (!turn.After || turn.After());
      walls[t].push_back(m.Wall);
      cpus[t].push_back(m.Cpu);
      s.PeakMiB = std::max(s.PeakMiB, m.PeakMiB);
      s.Size = m.Size;
    }
  }
  for (size_t t = 0; t < Turns.size(); ++t) {
    TSeries& s = series[t];
    s.Tool = Turns[t].Tool;
    std::sort(walls[t].begin(), walls[t].end());
    std::sort(cpus[t].begin(), cpus[t].end());
    s.MinWall = walls[t].front();
    s.MedWall = walls[t][walls[t].size() / 2];
    s.MedCpu = cpus[t][cpus[t].size() / 2];
  }
  return series;
}

// Runs of one tool alone.  Before, when given, runs ahead of each run, unmeasured.
inline TSeries Measure(const std::string& Tool, const std::string& Output, int Runs, bool OneCpu,
                       const std::function<int()>& Child, const std::function<void()>& Before = {}) {
  return MeasureInTurns({TTurn{Tool, Output, Child, Before, {}}}, Runs, OneCpu).front();
}

// Count files of 100 bytes of text, 1,000 to a folder, read once (warm cache).
inline void MakeSmallFiles(const std::string& Dir, int Count) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < Count; ++i) {
    const std::string sub = Dir + "/d" + std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(sub);
    WriteBytes(sub + "/f" + std::to_string(i) + ".txt", TextBytes(100, rng));
  }
  WarmCache(Dir);
}

}  // namespace bench
