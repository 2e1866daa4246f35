// TZAHashedStringList: a list of strings whose IndexOf answers from a hash.
//
// The list is case-insensitive for ASCII letters only ("A"-"Z" fold to "a"-"z";
// "Ä" and "ä" differ): a string's key is its ASCII lower-case form.  Of several
// strings with one key, IndexOf finds the one whose entry entered the hash last:
// a rebuild enters them in index order (the highest index wins), and between
// rebuilds Add and Update enter theirs at the head.
//
// The value hash is made at the first IndexOf with Max(Count, 1000) buckets, kept
// in step by Add and Update, dropped when the list grows past 5 strings per bucket
// and rebuilt (larger) at the next IndexOf; Delete makes it rebuild too, because
// the indexes behind the deleted string move.
//
// It keeps a copy of every string and of every key.  A directory's name index,
// which must stay small for archives of hundreds of thousands of entries, is a
// TZANameIndex instead: the same look-up, answered from the items' own names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/internal/directory/ZANameIndex.h"  // ZALowerCaseAscii
#include "archiver/internal/directory/ZAStringHash.h"

class TZAHashedStringList {
 public:
  TZAHashedStringList() = default;
  TZAHashedStringList(const TZAHashedStringList&) = delete;
  TZAHashedStringList& operator=(const TZAHashedStringList&) = delete;

  // Appends s; returns its index.
  int Add(const std::string& s);
  // Room for count strings without growing.
  void Reserve(int count) { FStrings.reserve(static_cast<std::size_t>(std::max(count, 0))); }
  // Empties the list (the value hash is emptied and keeps its buckets).
  void Clear();
  // Removes string index (0 <= index < Count()); later strings move down.
  void Delete(int index);
  // Deletes the strings at indices (ascending, each once) in one pass; indices at
  // or past Count() are ignored.
  void DeleteIndices(const std::vector<int>& indices);
  // The index of a string whose key equals s's key; -1 when none.
  int IndexOf(std::string_view s);
  // The index of a string "name=..." whose part before the first "=" has name's key;
  // -1 when none.
  int IndexOfName(std::string_view name);
  // Replaces string index (0 <= index < Count()) by newValue, moving its hash entry.
  void Update(int index, const std::string& newValue);

  int Count() const { return static_cast<int>(FStrings.size()); }
  const std::string& Strings(int index) const { return FStrings[static_cast<std::size_t>(index)]; }

  // For tests of the hash's life cycle: buckets of the value hash (0 when there is
  // none) and whether it holds every string.
  uint32_t ValueHashSize() const { return FValueHash ? FValueHash->Size() : 0; }
  bool ValueHashValid() const { return FValueHashValid; }

 private:
  void MakeValueHashCurrent();
  void MakeNameHashCurrent();

  std::vector<std::string> FStrings;
  std::unique_ptr<TZAStringHash> FValueHash;
  std::unique_ptr<TZAStringHash> FNameHash;
  bool FValueHashValid = false;
  bool FNameHashValid = false;
};
