// A self-extractor stub for the tests: a program that finds the zip archive
// appended to its own executable and extracts it into the current folder.
//
//   TZABaseArchiver::MakeSFX with this program as SFXStub gives a file that, run
//   in an empty folder, recreates the archive's tree there.
// Exit status 0 when every item was extracted, 1 otherwise (the reason on stderr).
#include <cstdio>
#include <exception>

#include "archiver/ZipArchiver.h"

int main() {
  try {
    TZipArchiver zip(nullptr);
    // The running program's own file, wherever it was started from.
    zip.SetFileName("/proc/self/exe");
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    zip.Options().SetOverwriteMode(omNever);
    zip.ExtractFiles("*.*", AnyItemSearchAttr, "");
    zip.CloseArchive();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sfx_stub: %s\n", e.what());
    return 1;
  }
}
