// The last step of a fuzzing round: one small update of the input archive (a new
// item added, as a caller would, with no failure handler), and the rule every
// update keeps: after an update that succeeds, each item our reader read whole
// before it reads again with the same bytes (and the new item reads as written);
// after one that fails, the file is byte for byte what it was.  A break aborts the
// round, so the fuzzer reports the input.  The step runs only when the
// environment holds ZA_FUZZ_UPDATE_CHECK=1: damaged archives still break the rule
// today, and a run that looks for other faults must not stop at the first.  What
// broke it last: a directory rebuilt from local headers whose records overlap
// (tests/data/fuzz/rebuilt-*), or whose last item, cut, claims data past the end
// of the file; updates of both are now refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "archiver/ZipArchiver.h"

namespace fuzz_open_extract {

// Items larger than this are left out of the comparison: the fuzzer's inputs are
// small, and a claimed size this large only costs time to read.
inline constexpr int64_t LargestComparedItem = 1 << 20;
inline const char* const UpdateItemName = "za-fuzz-update.txt";
inline const char* const UpdateItemText = "added by the fuzzer's update";

inline bool UpdateRuleChecked() {
  const char* value = std::getenv("ZA_FUZZ_UPDATE_CHECK");
  return value != nullptr && std::string(value) == "1";
}

// The name under which a search found F, as single-item calls take it.
inline std::string ItemName(const TZAArchiveItem& F) { return F.StoredPath + F.FileName; }

// Every file item of Archive that reads whole without an exception, by name;
// names held by more than one item are left out (which one a name reaches is
// no part of the rule).
inline std::map<std::string, std::string> ReadableItems(const std::string& Archive) {
  std::map<std::string, std::string> items;
  TZipArchiver zip(nullptr);
  zip.SetFileName(Archive);
  zip.SetPassword("fuzz");
  zip.OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool& skip) { skip = true; };
  try {
    zip.OpenArchive(fmOpenRead | fmShareDenyNone);
    std::map<std::string, int> seen;
    std::map<std::string, bool> wanted;
    TZAArchiveItem F;
    for (bool found = zip.FindFirst("*.*", F, 0x28BF, ""); found; found = zip.FindNext(F)) {
      const std::string name = ItemName(F);
      ++seen[name];
      wanted[name] = !F.FileName.empty() && (F.ExternalFileAttributes & 0x10) == 0 &&
                     F.UncompressedSize <= LargestComparedItem && F.CompressedSize <= LargestComparedItem;
    }
    for (const auto& [name, count] : seen) {
      if (count != 1 || !wanted[name]) continue;
      try {
        TStringStream bytes;
        zip.ExtractToStream(name, &bytes);
        items[name] = bytes.DataString();
      } catch (const std::exception&) {
        // An item that does not read is no part of the rule.
      }
    }
  } catch (const std::exception&) {
    // An archive that does not open reads nothing.
  }
  return items;
}

inline std::string FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

[[noreturn]] inline void UpdateBrokeTheArchive(const std::string& What, const std::string& Item) {
  std::fprintf(stderr, "an update %s: %s\n", What.c_str(), Item.c_str());
  std::abort();
}

// Adds one item to Archive; true when the update reported success.
inline bool AddOneItem(const std::string& Archive) {
  try {
    TZipArchiver zip(nullptr);
    zip.SetFileName(Archive);
    zip.OpenArchive();
    zip.AddFromString(UpdateItemName, UpdateItemText, 0x20, 1700000000);
    zip.CloseArchive();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

inline void ExerciseUpdate(const std::string& Archive, const std::string& Before) {
  if (!UpdateRuleChecked()) return;
  std::map<std::string, std::string> readBefore = ReadableItems(Archive);
  readBefore.erase(UpdateItemName);  // replaced by the update
  const bool hadUpdateItem = Before.find(UpdateItemName) != std::string::npos;
  const bool updated = AddOneItem(Archive);
  if (!updated) {
    if (FileBytes(Archive) != Before) UpdateBrokeTheArchive("failed and changed the archive", Archive);
    return;
  }
  const std::map<std::string, std::string> readAfter = ReadableItems(Archive);
  for (const auto& [name, bytes] : readBefore) {
    const auto after = readAfter.find(name);
    if (after == readAfter.end()) UpdateBrokeTheArchive("succeeded and made an item unreadable", name);
    if (after->second != bytes) UpdateBrokeTheArchive("succeeded and changed an item's bytes", name);
  }
  if (hadUpdateItem) return;
  const auto added = readAfter.find(UpdateItemName);
  if (added == readAfter.end() || added->second != UpdateItemText)
    UpdateBrokeTheArchive("succeeded but its item does not read back", UpdateItemName);
}

}  // namespace fuzz_open_extract
