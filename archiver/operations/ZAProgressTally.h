// TZAProgressTally: how far the running operation has come, as its progress events
// count it.
//
// The archiver holds one for the operation under way and reads it for the events it
// raises itself; an operation that plans its work (a commit) is given it and counts
// into it, and the item writers add each item's bytes as they write them, so every
// event of one operation reports from the same counts.
#pragma once

#include <algorithm>
#include <cstdint>

struct TZAProgressTally {
  // Items done, of the operation's FileCount.
  int FileNo = 0;
  int FileCount = 0;
  // Bytes of the items' data: the operation's total, and those done.
  int64_t TotalSize = 0;
  int64_t SizeDone = 0;
  // Each item's own progress is reported (OnFileProgress).
  bool Enabled = false;
};

// Total with Work added, held at INT64_MAX, or taken away, held at 0: work is
// counted from the sizes an archive claims, which may lie (a size near 2^64).
inline int64_t AddWork(int64_t Total, uint64_t Work) {
  return Total + static_cast<int64_t>(std::min<uint64_t>(Work, static_cast<uint64_t>(INT64_MAX - Total)));
}
inline int64_t RemoveWork(int64_t Total, uint64_t Work) {
  return Total - static_cast<int64_t>(std::min<uint64_t>(Work, static_cast<uint64_t>(Total)));
}
