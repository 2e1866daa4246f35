// TZANameIndex: the case-insensitive look-up of a directory's names, holding no
// names of its own.
//
// Entry i stands for the name of item i, which the directory hands over when the
// entry is made or changed and shows again, through a NameOf, when a look-up
// compares.  Per entry the index keeps the hash of the key and one chain link, a
// few bytes where a list of lower-case copies with a hash of further copies took
// some 160 for each entry of a large directory.
//
// Keys are ASCII lower case ("A"-"Z" fold to "a"-"z"; "Ä" and "ä" differ), so one
// look-up finds every entry whose name differs from the one asked for only in
// case.  A folder on Linux may hold both a.txt and A.txt: an entry named exactly
// as asked wins over the others.  Of several entries alike, IndexOf finds the one
// that entered the chains last: a rebuild enters them in index order (the highest
// index wins), and between rebuilds Add and Update enter theirs at the head.
//
// The chains are made at the first IndexOf with Max(Count, 1000) buckets, kept in
// step by Add and Update, dropped when the index grows past 5 entries per bucket
// and rebuilt (larger) at the next IndexOf; a delete makes them rebuild too,
// because the indices behind the deleted entry move.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The ASCII lower-case form of s (bytes outside "A"-"Z" unchanged).
std::string ZALowerCaseAscii(std::string_view s);

class TZANameIndex {
 public:
  // The name entry index stands for.
  using TNameOf = std::function<std::string_view(int index)>;
  // Told of one entry whose name has the key looked up: its index, and whether
  // its name is the one looked up byte for byte.
  using TVisitKey = std::function<void(int index, bool exact)>;

  TZANameIndex() = default;
  TZANameIndex(const TZANameIndex&) = delete;
  TZANameIndex& operator=(const TZANameIndex&) = delete;

  int Count() const { return static_cast<int>(FHashes.size()); }
  // Appends an entry for name.
  void Add(std::string_view name);
  // Entry index (0 <= index < Count()) stands for name from now on.
  void Update(int index, std::string_view name);
  // Removes entry index (0 <= index < Count()); later entries move down.
  void Delete(int index);
  // Deletes the entries at indices (ascending, each once) in one pass; indices at
  // or past Count() are ignored.
  void DeleteIndices(const std::vector<int>& indices);
  // Drops every entry (chains made stay valid, emptied).
  void Clear();
  void Reserve(int count);
  // The entry named exactly name, else one whose name differs from it only in
  // ASCII case; -1 when none.
  int IndexOf(std::string_view name, const TNameOf& nameOf);
  // Calls visit for every entry whose name has name's key, the one that entered
  // the chains last first.
  void VisitKey(std::string_view name, const TNameOf& nameOf, const TVisitKey& visit);

  // For tests of the chains' life cycle: their buckets (0 when there are none) and
  // whether they hold every entry.
  uint32_t BucketCount() const { return static_cast<uint32_t>(FHeads.size()); }
  bool ChainsValid() const { return FValid; }

 private:
  void Link(int index);
  void Unlink(int index);
  void MakeChainsCurrent();
  std::size_t BucketOf(int index) const { return FHashes[static_cast<std::size_t>(index)] % FHeads.size(); }

  std::vector<uint32_t> FHashes;  // the key's hash of each entry
  std::vector<int> FNext;         // the next entry in its chain, -1 at the end
  std::vector<int> FHeads;        // the first entry of each bucket's chain; empty: no chains
  bool FValid = false;
};
