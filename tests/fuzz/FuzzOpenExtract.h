// One fuzzing round over an arbitrary file: open it as an archive, list, test and
// extract every item into a scratch folder; repair it into a new archive there and
// test that; merge it into a small archive of our own; add an item to it, which
// must keep every item that read before (FuzzUpdateCheck.h); and check that
// nothing was written anywhere but there.  Shared by the libFuzzer target and the regression
// test that replays the inputs the fuzzer once found.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzUpdateCheck.h"
#include "archiver/ZipArchiver.h"

namespace fuzz_open_extract {

// A folder holding the input file and the destination, and nothing else; made
// once per process.
class TScratch {
 public:
  TScratch() {
    // Repairs and merges make their files durable: in memory (tmpfs) that costs
    // nothing, on a disk it would slow every round down.
    std::error_code ec;
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(memory, ec) && ::access(memory.c_str(), W_OK) == 0
            ? memory
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / "za-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    FRoot = pattern + "/";
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(FRoot, ignored);
  }
  std::string Input() const { return FRoot + "input.zip"; }
  std::string Dest() const { return FRoot + "dest/"; }
  std::string Repaired() const { return FRoot + "repaired.zip"; }
  std::string MergeTarget() const { return FRoot + "target.zip"; }
  const std::string& Root() const { return FRoot; }

 private:
  std::string FRoot;
};

// Anything but the input, the destination, the repair's output and the merge's
// target in the scratch folder, or a link inside the destination, is a write the
// archive should never have caused.
inline bool ScratchIsClean(const TScratch& scratch) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(scratch.Root(), ec)) {
    const std::string name = e.path().filename().string();
    if (name != "input.zip" && name != "dest" && name != "repaired.zip" && name != "target.zip") return false;
  }
  for (auto it = std::filesystem::recursive_directory_iterator(scratch.Dest(), ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink()) return false;
  }
  return true;
}

// No dialogs: failures are ignored, passwords skipped, overwrites allowed.
inline void Unattended(TZipArchiver& zip) {
  zip.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int,
                                int, const std::string&, TZAAction& action) { action = fxaIgnore; };
  zip.OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool& skip) { skip = true; };
  zip.SetPassword("fuzz");
}

inline void ExerciseArchive(const TScratch& scratch) {
  TZipArchiver zip(nullptr);
  zip.SetFileName(scratch.Input());
  Unattended(zip);
  try {
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    TZAArchiveItem F;
    int listed = 0;
    for (bool found = zip.FindFirst("*.*", F, 0x28BF, ""); found; found = zip.FindNext(F)) ++listed;
    zip.TestFiles("*.*", 0x28BF, "");
    zip.SetBaseDir(scratch.Dest());
    zip.ExtractFiles("*.*", 0x28BF, "");
    if (listed > 0 && zip.FindFirst("*.*", F, 0x28BF, "")) {
      char buffer[16];
      zip.ExtractToBuffer(F.StoredPath + F.FileName, buffer, sizeof buffer, 1);
    }
  } catch (const std::exception&) {
    // Refusing a hostile archive with an exception is the expected way out.
  }
}

// A repair's output is an archive that opens as it stands (its directory read, not
// rebuilt) and tests without an exception; items it copied unchecked (another
// password, a method not decoded here) may fail their test, so failures are
// ignored.  A repaired archive that does not open aborts the round as a crash.
inline void ExerciseRepair(const TScratch& scratch) {
  {
    TZipArchiver zip(nullptr);
    zip.SetFileName(scratch.Input());
    Unattended(zip);
    try {
      zip.RepairArchive(scratch.Repaired());
    } catch (const std::exception&) {
      return;  // nothing to repair, or refused
    }
  }
  TZipArchiver out(nullptr);
  out.SetFileName(scratch.Repaired());
  out.SetOpenCorruptedArchives(false);
  Unattended(out);
  try {
    out.OpenArchive(fmOpenRead | fmShareDenyNone);
    out.TestFiles("*.*", 0x28BF, "");
    out.CloseArchive();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the repaired archive fails: %s\n", e.what());
    std::abort();
  }
}

// The input merged into a small archive of our own: whatever it holds, the merge
// refuses it or takes what it can, and never crashes.
inline void ExerciseMerge(const TScratch& scratch) {
  TZipArchiver target(nullptr);
  target.SetFileName(scratch.MergeTarget());
  Unattended(target);
  try {
    target.OpenArchive(fmCreate);
    target.AddFromString("ours.txt", "ours", 0x20, 1700000000);
    target.AddFromString("a.txt", "replaced or kept", 0x20, 1700000000);
    target.MergeWith(scratch.Input());
    target.CloseArchive();
  } catch (const std::exception&) {
    // A refusal is an expected way out.
  }
}

// One round; aborts (a crash the fuzzer reports) on a write outside the scratch.
inline void RunOneInput(const TScratch& scratch, const uint8_t* data, size_t size) {
  std::error_code ec;
  std::filesystem::remove_all(scratch.Dest(), ec);
  std::filesystem::create_directories(scratch.Dest(), ec);
  {
    std::ofstream out(scratch.Input(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ExerciseArchive(scratch);
  ExerciseRepair(scratch);
  ExerciseMerge(scratch);
  ExerciseUpdate(scratch.Input(), std::string(reinterpret_cast<const char*>(data), size));
  if (!ScratchIsClean(scratch)) {
    std::fprintf(stderr, "write outside the destination folder\n");
    std::abort();
  }
}

}  // namespace fuzz_open_extract
