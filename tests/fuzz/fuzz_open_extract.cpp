// libFuzzer target: an arbitrary file opened, listed, tested and extracted into a
// scratch folder, repaired and merged (FuzzOpenExtract.h).  A crash, a sanitizer report, a hang or a write outside the
// scratch folder is a finding; keep each finding in tests/data/fuzz/ so that the
// regression test replays it.
//
//   sh tests/fuzz/make_seeds.sh corpus
//   ./fuzz_open_extract -max_total_time=60 -timeout=20 -rss_limit_mb=4096 corpus
#include <cstddef>
#include <cstdint>

#include "FuzzOpenExtract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz_open_extract::TScratch scratch;
  fuzz_open_extract::RunOneInput(scratch, data, size);
  return 0;
}
