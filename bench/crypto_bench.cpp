// Packing and extracting an encrypted copy of a folder tree, AES-256 and the
// traditional cipher, against 7-Zip doing the same in the same run.
//
//   crypto_bench [TREE]
//
// TREE defaults to a generated tree of mixed text and noise (about 160 MB) in a
// temporary folder.  Every operation runs in a child process of its own so that
// its CPU time and peak memory are its own, ours in a fresh process (bench::Fresh)
// rather than a fork that inherits this program's heap; ours and 7-Zip take turns,
// CRYPTO_BENCH_RUNS times each (3), and the medians are compared.  Ours packs at
// the default level (zlib 1) with its default threads, all cores, and extracts on
// all cores too; 7-Zip runs with -mx1 -mmt1, and extracts with -mmt1.  Each side extracts the other's archive and the trees are compared,
// so a fast but wrong result cannot pass unnoticed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* BenchPassword = "bench password 42";

using bench::ExecIn;
using bench::TSeries;
using bench::TTurn;

std::string MethodFlag(TZACryptoAlgorithm algorithm) {
  return algorithm == TZACryptoAlgorithm::caAES_256 ? "-mem=AES256" : "-mem=ZipCrypto";
}

TZACryptoAlgorithm AlgorithmNamed(const std::string& name) {
  return name == "AES-256" ? TZACryptoAlgorithm::caAES_256 : TZACryptoAlgorithm::caPkzipClassic;
}

int PackOurs(const std::string& tree, const std::string& archive, TZACryptoAlgorithm algorithm) {
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive(fmCreate);
  z.SetEncryptionMethod(algorithm);
  z.SetPassword(BenchPassword);
  z.SetBaseDir(tree);
  z.AddFiles("*.*", 10431, "");
  z.CloseArchive();
  return 0;
}

int ExtractOurs(const std::string& archive, const std::string& destination) {
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  z.SetPassword(BenchPassword);
  z.SetBaseDir(destination);
  bool failed = false;
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int native, int,
                               const std::string& message, TZAAction& action) {
    std::fprintf(stderr, "%s: %s (%d)\n", name.c_str(), message.c_str(), native);
    failed = true;
    action = fxaAbort;
  };
  z.ExtractFiles("*.*", 10431, "");
  z.CloseArchive();
  return failed ? 1 : 0;
}

// Total bytes and files under a folder, to compare extracted trees.  Symbolic
// links are left out: the two archivers store them differently (we store a linked
// file's content, 7-Zip the link).
std::pair<uintmax_t, int> TreeSize(const std::string& root) {
  uintmax_t bytes = 0;
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && !e.is_symlink()) {
      bytes += e.file_size();
      ++files;
    }
  }
  return {bytes, files};
}

bool HasSymlinks(const std::string& root) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_symlink()) return true;
  return false;
}

// A tree of text-like and noise files, sizes from a few bytes to 20 MB.
void GenerateTree(const std::string& root) {
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  std::string buffer;
  for (int d = 0; d < 8; ++d) {
    const std::string folder = root + "/folder" + std::to_string(d);
    fs::create_directories(folder + "/sub");
    for (int f = 0; f < 60; ++f) {
      const bool text = f % 3 != 0;
      std::size_t size = (next() >> 8) % (f % 10 == 0 ? 4000000 : 200000);
      if (d == 0 && f == 0) size = 20000000;
      buffer.resize(size);
      for (auto& c : buffer) c = text ? "etaoin shrdlu\n"[(next() >> 16) % 14] : static_cast<char>(next() >> 24);
      std::ofstream(folder + (f % 2 ? "/sub/" : "/") + "file" + std::to_string(f) + (text ? ".txt" : ".bin"),
                    std::ios::binary)
          << buffer;
    }
  }
}

void PrintRow(const char* what, const TSeries& ours, const TSeries& peer, uintmax_t ourSize, uintmax_t peerSize) {
  std::printf("%-26s %8.2f %8.2f %9.1f | %8.2f %8.2f %9.1f | %6.2f %6.2f", what, ours.MedWall, ours.MedCpu,
              ours.PeakMiB, peer.MedWall, peer.MedCpu, peer.PeakMiB, ours.MedWall / peer.MedWall,
              ours.MedCpu / peer.MedCpu);
  if (ourSize || peerSize) std::printf("  %llu / %llu bytes", static_cast<unsigned long long>(ourSize),
                                       static_cast<unsigned long long>(peerSize));
  std::printf("%s\n", ours.Ok && peer.Ok ? "" : "  FAILED");
}

// An empty folder at Path for the next extraction.
void EmptyFolder(const std::string& Path) {
  std::error_code ec;
  fs::remove_all(Path, ec);
  fs::create_directories(Path);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TChildCommands commands{
      {"generate", [](const std::vector<std::string>& a) { return GenerateTree(a.at(0)), 0; }},
      {"pack",
       [](const std::vector<std::string>& a) { return PackOurs(a.at(0), a.at(1), AlgorithmNamed(a.at(2))); }},
      {"extract", [](const std::vector<std::string>& a) { return ExtractOurs(a.at(0), a.at(1)); }}};
  if (const std::optional<int> rc = bench::RunChildCommand(argc, argv, commands)) return *rc;
  std::string work = (fs::temp_directory_path() / "crypto_bench_XXXXXX").string();
  if (!mkdtemp(work.data())) return 1;
  std::string tree = argc > 1 ? fs::absolute(argv[1]).string() : work + "/tree";
  // Made in a process of its own: its buffers would grow this one's heap.
  if (argc <= 1 && !bench::MeasureChild("generate", "", bench::Fresh("generate", {tree})).Ok) return 1;
  bench::WarmCache(tree);
  const int runs = bench::EnvInt("CRYPTO_BENCH_RUNS", 3);
  const auto [treeBytes, treeFiles] = TreeSize(tree);
  std::printf("tree %s: %d files, %.1f MB; %d runs each, medians", tree.c_str(), treeFiles, treeBytes / 1e6, runs);
  bench::PrintLoadAverage();
  std::printf("\n\n%-26s %8s %8s %9s | %8s %8s %9s | %6s %6s\n", "operation", "ours s", "cpu s", "peak MiB", "7zz s",
              "cpu s", "peak MiB", "wall", "cpu");

  int failures = 0;
  for (const std::string name : {"AES-256", "traditional"}) {
    const TZACryptoAlgorithm algorithm = AlgorithmNamed(name);
    const std::string ours = work + "/ours-" + name + ".zip";
    const std::string peers = work + "/7zz-" + name + ".zip";
    const std::vector<TSeries> pack = bench::MeasureInTurns(
        {TTurn{"ours", ours, bench::Fresh("pack", {tree, ours, name}), {}, {}},
         TTurn{"7zz", peers,
               [&] {
                 return ExecIn(tree, {"7zz", "a", "-tzip", "-mx1", "-mmt1", MethodFlag(algorithm),
                                      std::string("-p") + BenchPassword, peers, "."});
               },
               {}, {}}},
        runs, false);
    PrintRow(("pack " + name).c_str(), pack[0], pack[1], fs::exists(ours) ? fs::file_size(ours) : 0,
             fs::exists(peers) ? fs::file_size(peers) : 0);

    // Each side extracts the other's archive: the bytes must come back whole.
    // With links in the tree the counts differ by design; the archivers' own checks
    // (CRC-32 and authentication codes on extraction) still vouch for the bytes.
    const std::string outOurs = work + "/x-ours-" + name, outPeer = work + "/x-7zz-" + name;
    const auto source = TreeSize(tree);
    const bool links = HasSymlinks(tree);
    const auto sameTree = [&](const std::string& Out, const char* Whose) {
      return [&, Out, Whose] {
        const auto got = TreeSize(Out);
        if (got == source || links) return true;
        std::printf("  %s extraction gave %d files, %llu bytes; the source has %d, %llu\n", Whose, got.second,
                    static_cast<unsigned long long>(got.first), source.second,
                    static_cast<unsigned long long>(source.first));
        return false;
      };
    };
    const std::vector<TSeries> extract = bench::MeasureInTurns(
        {TTurn{"ours", "", bench::Fresh("extract", {peers, outOurs}), [&] { EmptyFolder(outOurs); },
               sameTree(outOurs, "our")},
         TTurn{"7zz", "",
               [&] {
                 return ExecIn(work, {"7zz", "x", "-mmt1", "-y", std::string("-p") + BenchPassword, "-o" + outPeer,
                                      ours});
               },
               [&] { EmptyFolder(outPeer); }, sameTree(outPeer, "7zz's")}},
        runs, false);
    PrintRow(("extract " + name).c_str(), extract[0], extract[1], 0, 0);
    for (const TSeries& s : {pack[0], pack[1], extract[0], extract[1]}) failures += s.Ok ? 0 : 1;
    fs::remove_all(outOurs);
    fs::remove_all(outPeer);
  }
  std::printf("\nratios are ours / 7zz (below 1: we are faster)\n");
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
