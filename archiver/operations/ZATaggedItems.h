// The walk over a directory's tagged items that every batch shares: tests and
// extractions (operations/read) and deletions and refreshes (the face's batch).
//
// Each tagged item, from the first (ItemNo -1) or only the item ItemNo when it is
// tagged, is looked at in turn while Stopped() is false.  Between items Trim(i)
// runs, when nothing holds an item's address.  An item's operation mark is set
// and its name read (the first look may read its block again: a block that fails
// its check is this item's failure, heard as any other), then Process(i, name)
// does its work; false ends the item without a failure (a declined confirmation,
// a cancel).  An EZAException goes to Failed(name, failure, action), which sets
// the answer: Retry runs the item again, Ignore goes on, Abort ends the walk with
// that failure kept, so a caller never takes a stopped run for a finished one.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "archiver/ZAExcept.h"
#include "archiver/ZATypes.h"
#include "archiver/internal/directory/ZADirArray.h"

inline int CountTagged(const TZADirArray& Dir) {
  int n = 0;
  for (int i = 0; i < Dir.Count(); ++i) n += Dir.IsTagged(i) ? 1 : 0;
  return n;
}

struct TZATaggedWalkEnd {
  // The last item's answer: fxaAbort when a failure stopped the walk.
  TZAAction Action = fxaIgnore;
  // The failure an Abort answered (null otherwise).
  std::exception_ptr AbortedBy;
};

template <class TStopped, class TTrim, class TProcess, class TFailed>
TZATaggedWalkEnd WalkTaggedItems(TZADirArray& Dir, TZAProcessOperation Operation, int ItemNo, TStopped Stopped,
                                 TTrim Trim, TProcess Process, TFailed Failed) {
  TZATaggedWalkEnd end;
  int i = ItemNo != -1 ? ItemNo : 0;
  while (!Stopped() && i >= 0 && i < Dir.Count()) {
    if (!Dir.IsTagged(i)) {
      if (ItemNo != -1) break;
      ++i;
      continue;
    }
    Trim(i);
    do {
      end.Action = fxaIgnore;
      std::string name;
      try {
        Dir.SetOperation(i, Operation);
        name = std::as_const(Dir).GetItemPtr(i)->Name;
        if (!Process(i, name)) break;
      } catch (const EZAException& e) {
        Failed(name, e, end.Action);
        if (end.Action == fxaAbort) end.AbortedBy = std::current_exception();
      }
    } while (end.Action == fxaRetry);
    if (end.Action == fxaAbort || ItemNo != -1) break;
    ++i;
  }
  return end;
}
