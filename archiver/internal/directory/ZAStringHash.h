// TZAStringHash: a chained hash from strings to integers with a fixed bucket count.
//
// Add puts a new entry at the head of its chain, so of two equal keys the one added
// last is found first; the older one stays behind it until removed.
#pragma once

#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

class TZAStringHash {
 public:
  // aSize empty buckets (at least one).
  explicit TZAStringHash(uint32_t aSize);
  virtual ~TZAStringHash() = default;
  TZAStringHash(const TZAStringHash&) = delete;
  TZAStringHash& operator=(const TZAStringHash&) = delete;

  // Inserts (key, value) at the head of the key's chain.
  void Add(const std::string& key, int value);
  // The value of the first entry whose key equals key exactly; -1 when there is none.
  int ValueOf(std::string_view key) const;
  // Sets the value of that first entry; false when there is none.
  bool Modify(std::string_view key, int value);
  // Unlinks that first entry; nothing when there is none.
  void Remove(std::string_view key);
  // Unlinks the entry holding exactly (key, value), wherever it lies in the chain:
  // with duplicate keys this is the only way to drop the entry of one given index.
  void Remove(std::string_view key, int value);
  // Drops every entry; the buckets stay.
  void Clear();

  uint32_t Size() const { return static_cast<uint32_t>(FBuckets.size()); }

  // Rotate-left-by-2 and xor over the key's UTF-16 code units (the key is UTF-8).
  virtual uint32_t HashOf(std::string_view key) const;

 private:
  struct THashItem {
    std::string Key;
    int Value;
  };
  using TChain = std::forward_list<THashItem>;

  TChain& ChainOf(std::string_view key) { return FBuckets[HashOf(key) % FBuckets.size()]; }
  const TChain& ChainOf(std::string_view key) const { return FBuckets[HashOf(key) % FBuckets.size()]; }

  std::vector<TChain> FBuckets;
};
