// The string list with hashed, ASCII-case-insensitive look-up.
#include "archiver/internal/directory/ZAHashedStringList.h"

#include <algorithm>

namespace {

// A hash with fewer buckets than this is never built: small lists would otherwise be
// rebuilt over and over as they grow past 5 strings per bucket.
constexpr uint32_t MinValueHashBuckets = 1000;
// Longer chains than this on average and the hash is dropped, to be rebuilt larger.
constexpr int MaxStringsPerBucket = 5;
constexpr uint32_t NameHashBuckets = 256;

// The part of "name=value" before the first "="; false for a line without "=".
bool NamePart(std::string_view line, std::string_view& name) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  name = line.substr(0, eq);
  return true;
}

}  // namespace

int TZAHashedStringList::Add(const std::string& s) {
  FStrings.push_back(s);
  const int index = Count() - 1;
  if (FValueHash && FValueHashValid) FValueHash->Add(ZALowerCaseAscii(s), index);
  if (FValueHash && Count() > MaxStringsPerBucket * static_cast<int64_t>(FValueHash->Size())) {
    FValueHash.reset();
    FValueHashValid = false;
  }
  FNameHashValid = false;
  return index;
}

void TZAHashedStringList::Clear() {
  FStrings.clear();
  // An empty hash describes an empty list, so a valid hash stays valid.
  if (FValueHash) FValueHash->Clear();
  FNameHashValid = false;
}

void TZAHashedStringList::Delete(int index) {
  FStrings.erase(FStrings.begin() + index);
  FValueHashValid = false;
  FNameHashValid = false;
}

void TZAHashedStringList::DeleteIndices(const std::vector<int>& indices) {
  std::size_t kept = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < FStrings.size(); ++i) {
    if (next < indices.size() && static_cast<std::size_t>(indices[next]) == i) {
      ++next;
      continue;
    }
    if (kept != i) FStrings[kept] = std::move(FStrings[i]);
    ++kept;
  }
  FStrings.resize(kept);
  FValueHashValid = false;
  FNameHashValid = false;
}

void TZAHashedStringList::MakeValueHashCurrent() {
  if (!FValueHash) FValueHash = std::make_unique<TZAStringHash>(std::max<uint32_t>(Count(), MinValueHashBuckets));
  if (FValueHashValid) return;
  FValueHash->Clear();
  for (int i = 0; i < Count(); ++i) FValueHash->Add(ZALowerCaseAscii(Strings(i)), i);
  FValueHashValid = true;
}

int TZAHashedStringList::IndexOf(std::string_view s) {
  MakeValueHashCurrent();
  return FValueHash->ValueOf(ZALowerCaseAscii(s));
}

void TZAHashedStringList::Update(int index, const std::string& newValue) {
  std::string& slot = FStrings[static_cast<std::size_t>(index)];
  if (FValueHash && FValueHashValid) {
    // The entry of this index, not the first one under the old key: another string
    // may share that key (names differing only in case).
    FValueHash->Remove(ZALowerCaseAscii(slot), index);
    FValueHash->Add(ZALowerCaseAscii(newValue), index);
  }
  slot = newValue;
  FNameHashValid = false;
}

void TZAHashedStringList::MakeNameHashCurrent() {
  if (!FNameHash) FNameHash = std::make_unique<TZAStringHash>(NameHashBuckets);
  if (FNameHashValid) return;
  FNameHash->Clear();
  for (int i = 0; i < Count(); ++i) {
    std::string_view name;
    if (NamePart(Strings(i), name)) FNameHash->Add(ZALowerCaseAscii(name), i);
  }
  FNameHashValid = true;
}

int TZAHashedStringList::IndexOfName(std::string_view name) {
  MakeNameHashCurrent();
  return FNameHash->ValueOf(ZALowerCaseAscii(name));
}
