// The inflate library the tests run on: ISA-L where the build has it, or zlib when
// ZA_TEST_INFLATE_LIBRARY=zlib, as ctest runs the readers' cases a second time.
#include <cstdlib>
#include <cstring>

#include "archiver/internal/codec/ZAInflateEngine.h"

namespace {

const bool GChosen = [] {
  const char* chosen = std::getenv("ZA_TEST_INFLATE_LIBRARY");
  if (chosen != nullptr && std::strcmp(chosen, "zlib") == 0) UseInflateLibrary(TZAInflateLibrary::Zlib);
  return true;
}();

}  // namespace
