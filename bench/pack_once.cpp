// Packs a folder once, exactly as the desktop tool does, in a process of its own:
// for looking at one run from outside (strace -c, perf, /usr/bin/time).
//
//   pack_once folder archive [threads]    threads: 0 (default) as many as CPUs,
//                                         1 the caller's thread alone
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pack_once folder archive [threads]\n");
    return 2;
  }
  const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
  return bench::PackLikeTheTool(argv[1], argv[2], [&](TZipArchiver& z) {
    if (threads > 0) z.SetThreadCount(threads);
  });
}
