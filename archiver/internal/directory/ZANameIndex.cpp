// The name index of a directory: hashes and chain links of item indices.
#include "archiver/internal/directory/ZANameIndex.h"

#include <algorithm>

namespace {

// Chains with fewer buckets than this are never made: small directories would
// otherwise be rebuilt over and over as they grow past 5 entries per bucket.
constexpr std::size_t MinBuckets = 1000;
// Longer chains than this on average and they are dropped, to be rebuilt larger.
constexpr std::size_t MaxEntriesPerBucket = 5;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the key's bytes.
uint32_t KeyHash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (const char c : name) h = (h ^ static_cast<uint8_t>(LowerAscii(c))) * 16777619u;
  return h;
}

bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                             [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace

std::string ZALowerCaseAscii(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

void TZANameIndex::Link(int index) {
  int& head = FHeads[BucketOf(index)];
  FNext[static_cast<std::size_t>(index)] = head;
  head = index;
}

void TZANameIndex::Unlink(int index) {
  int* link = &FHeads[BucketOf(index)];
  while (*link >= 0 && *link != index) link = &FNext[static_cast<std::size_t>(*link)];
  if (*link == index) *link = FNext[static_cast<std::size_t>(index)];
}

void TZANameIndex::Add(std::string_view name) {
  FHashes.push_back(KeyHash(name));
  if (FHeads.empty()) return;
  if (FValid) {
    FNext.push_back(-1);
    Link(Count() - 1);
  }
  if (FHashes.size() > MaxEntriesPerBucket * FHeads.size()) {
    std::vector<int>().swap(FHeads);
    std::vector<int>().swap(FNext);
    FValid = false;
  }
}

void TZANameIndex::Update(int index, std::string_view name) {
  // Only this entry moves, not the first one under its old key: another entry may
  // share that key (names differing only in case).
  if (!FHeads.empty() && FValid) Unlink(index);
  FHashes[static_cast<std::size_t>(index)] = KeyHash(name);
  if (!FHeads.empty() && FValid) Link(index);
}

void TZANameIndex::Delete(int index) {
  FHashes.erase(FHashes.begin() + index);
  FValid = false;
}

void TZANameIndex::DeleteIndices(const std::vector<int>& indices) {
  std::size_t kept = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < FHashes.size(); ++i) {
    if (next < indices.size() && static_cast<std::size_t>(indices[next]) == i) {
      ++next;
      continue;
    }
    FHashes[kept++] = FHashes[i];
  }
  FHashes.resize(kept);
  FValid = false;
}

void TZANameIndex::Clear() {
  FHashes.clear();
  FNext.clear();
  // Empty chains describe an empty index, so valid chains stay valid.
  std::fill(FHeads.begin(), FHeads.end(), -1);
}

void TZANameIndex::Reserve(int count) { FHashes.reserve(static_cast<std::size_t>(std::max(count, 0))); }

void TZANameIndex::MakeChainsCurrent() {
  if (FHeads.empty()) FHeads.assign(std::max(FHashes.size(), MinBuckets), -1);
  if (FValid) return;
  std::fill(FHeads.begin(), FHeads.end(), -1);
  FNext.assign(FHashes.size(), -1);
  for (int i = 0; i < Count(); ++i) Link(i);
  FValid = true;
}

void TZANameIndex::VisitKey(std::string_view name, const TNameOf& nameOf, const TVisitKey& visit) {
  MakeChainsCurrent();
  const uint32_t hash = KeyHash(name);
  for (int i = FHeads[hash % FHeads.size()]; i >= 0; i = FNext[static_cast<std::size_t>(i)]) {
    if (FHashes[static_cast<std::size_t>(i)] != hash) continue;
    const std::string_view entry = nameOf(i);
    if (SameKey(entry, name)) visit(i, entry == name);
  }
}

int TZANameIndex::IndexOf(std::string_view name, const TNameOf& nameOf) {
  int exact = -1;
  int otherCase = -1;
  VisitKey(name, nameOf, [&](int index, bool isExact) {
    int& found = isExact ? exact : otherCase;
    if (found < 0) found = index;
  });
  return exact >= 0 ? exact : otherCase;
}
