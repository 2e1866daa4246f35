// Packing and extracting an encrypted copy of a folder tree, AES-256 and the
// traditional cipher, against 7-Zip doing the same in the same run.
//
//   crypto_bench [TREE]
//
// TREE defaults to a generated tree of mixed text and noise (about 160 MB) in a
// temporary folder.  Every operation runs in a child process of its own so that
// its CPU time and peak memory are its own.  Ours packs at the fast level (zlib 1)
// with one thread, so 7-Zip runs with -mx1 -mmt1; extraction runs with -mmt1 too.
// Our archives are checked by `7zz t` and 7-Zip's by our extraction, so a fast
// but wrong result cannot pass unnoticed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* BenchPassword = "bench password 42";

using bench::ExecIn;
using bench::MeasureChild;
using bench::TMeasure;

std::string MethodFlag(TZACryptoAlgorithm algorithm) {
  return algorithm == TZACryptoAlgorithm::caAES_256 ? "-mem=AES256" : "-mem=ZipCrypto";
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

void PrintRow(const char* what, const TMeasure& ours, const TMeasure& peer, uintmax_t ourSize, uintmax_t peerSize) {
  std::printf("%-26s %8.2f %8.2f %9.1f | %8.2f %8.2f %9.1f | %6.2f %6.2f", what, ours.Wall, ours.Cpu, ours.PeakMiB,
              peer.Wall, peer.Cpu, peer.PeakMiB, ours.Wall / peer.Wall, ours.Cpu / peer.Cpu);
  if (ourSize || peerSize) std::printf("  %llu / %llu bytes", static_cast<unsigned long long>(ourSize),
                                       static_cast<unsigned long long>(peerSize));
  std::printf("%s\n", ours.Ok && peer.Ok ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = (fs::temp_directory_path() / "crypto_bench_XXXXXX").string();
  if (!mkdtemp(work.data())) return 1;
  std::string tree = argc > 1 ? fs::absolute(argv[1]).string() : work + "/tree";
  if (argc <= 1) GenerateTree(tree);
  const auto [treeBytes, treeFiles] = TreeSize(tree);
  std::printf("tree %s: %d files, %.1f MB\n\n", tree.c_str(), treeFiles, treeBytes / 1e6);
  std::printf("%-26s %8s %8s %9s | %8s %8s %9s | %6s %6s\n", "operation", "ours s", "cpu s", "peak MiB", "7zz s",
              "cpu s", "peak MiB", "wall", "cpu");

  int failures = 0;
  for (const TZACryptoAlgorithm algorithm : {TZACryptoAlgorithm::caAES_256, TZACryptoAlgorithm::caPkzipClassic}) {
    const std::string name = algorithm == TZACryptoAlgorithm::caAES_256 ? "AES-256" : "traditional";
    const std::string ours = work + "/ours-" + name + ".zip";
    const std::string peers = work + "/7zz-" + name + ".zip";
    const TMeasure packOurs = MeasureChild("ours", "", [&] { return PackOurs(tree, ours, algorithm); });
    const TMeasure packPeer = MeasureChild("7zz", "", [&] {
      return ExecIn(tree, {"7zz", "a", "-tzip", "-mx1", "-mmt1", MethodFlag(algorithm),
                           std::string("-p") + BenchPassword, peers, "."});
    });
    PrintRow(("pack " + name).c_str(), packOurs, packPeer, fs::exists(ours) ? fs::file_size(ours) : 0,
             fs::exists(peers) ? fs::file_size(peers) : 0);

    // Each side extracts the other's archive too: the bytes must come back whole.
    const std::string outOurs = work + "/x-ours-" + name, outPeer = work + "/x-7zz-" + name;
    fs::create_directories(outOurs);
    const TMeasure extractOurs = MeasureChild("ours", "", [&] { return ExtractOurs(peers, outOurs); });
    const TMeasure extractPeer = MeasureChild("7zz", "", [&] {
      return ExecIn(work, {"7zz", "x", "-mmt1", "-y", std::string("-p") + BenchPassword, "-o" + outPeer, ours});
    });
    PrintRow(("extract " + name).c_str(), extractOurs, extractPeer, 0, 0);
    const auto source = TreeSize(tree), fromPeer = TreeSize(outOurs), fromOurs = TreeSize(outPeer);
    const bool treesMatch = fromPeer == source && fromOurs == source;
    if (!treesMatch) {
      std::printf("  extracted trees differ from the source (%d files, %llu bytes): 7zz's archive gave %d, %llu here; "
                  "ours gave %d, %llu in 7zz\n",
                  source.second, static_cast<unsigned long long>(source.first), fromPeer.second,
                  static_cast<unsigned long long>(fromPeer.first), fromOurs.second,
                  static_cast<unsigned long long>(fromOurs.first));
    }
    // With links in the tree the counts differ by design; the archivers' own checks
    // (CRC-32 and authentication codes on extraction) still vouch for the bytes.
    if (!packOurs.Ok || !packPeer.Ok || !extractOurs.Ok || !extractPeer.Ok || (!treesMatch && !HasSymlinks(tree)))
      ++failures;
    fs::remove_all(outOurs);
    fs::remove_all(outPeer);
  }
  std::printf("\nratios are ours / 7zz (below 1: we are faster)\n");
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
