// The merger (see ZAMerger.h).
#include "archiver/operations/merge/ZAMerger.h"

#include <string>
#include <utility>
#include <vector>

#include "archiver/ZAErrorCodes.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/support/ZANamedFailures.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/commit/ZACommit.h"

TZAMerger::TZAMerger(TZADirArray& Live, const std::string& ArchiveName, TZAOperationContext& Context,
                     const TComponent* Owner, TZAMergeSource Source)
    : FLive(Live), FArchiveName(ArchiveName), FContext(Context), FOwner(Owner), FSource(std::move(Source)) {}

TZAMerger::~TZAMerger() = default;

void TZAMerger::StartChecks() {
  // The commit writes the live directory in its order: the taken records come to it
  // in that order, which is the planner's.
  std::vector<int> order;
  FStepOf.assign(static_cast<size_t>(FSource.Dir.CDir.Count()), -1);
  for (int i = 0; i < FLive.Count(); ++i) {
    const TDirItem& item = *FLive.GetItemPtr(i);
    if (!item.Modified || item.Operation != poMerge) continue;
    FStepOf[static_cast<size_t>(item.Work().SrcItemNo)] = static_cast<int>(order.size());
    order.push_back(item.Work().SrcItemNo);
  }
  FSource.StartChecks(std::move(order));
}

void TZAMerger::CheckMergedData(const TDirItem& Item) {
  const int itemNo = Item.Work().SrcItemNo;
  // A record that others share would be copied once for each of them.
  if (FSource.Dir.RecordOverlapsAnother(EffectiveLocalHeaderOffset(*FSource.Dir.CDir.GetItemPtr(itemNo))))
    throw DamagedRecord(FSource.Name, Item.Name, "its record overlaps another item's record");
  const TZARepairPlan plan = FSource.Plan(itemNo, FStepOf[static_cast<size_t>(itemNo)]);
  switch (plan.Road) {
    case TZARepairRoad::Copy:
      return;
    case TZARepairRoad::Recover:
      throw DamagedRecord(FSource.Name, Item.Name,
                          "its local header, extra area or data do not lie as its central directory entry says");
    case TZARepairRoad::Check:
      // A check that failed ahead is made again here, as a retry's always is.
      if (plan.Passed.value_or(false) || FSource.PassesDataCheck(itemNo)) return;
      throw FailedItemData(FOwner, FSource.Name, Item.Name,
                           "its data do not inflate whole, fill their record or match their CRC-32");
  }
}

// ------------------------------------------------------------------ the directory

int TZAMerger::MergeDirArrays() {
  const TZADirArray& source = FSource.Dir.CDir;
  int taken = 0;
  for (int i = 0; i < source.Count(); ++i) {
    TDirItem item = RecordFromArchive(source, i, FSource.Stream, FSource.Name);
    // Looked up in the directory as it grows, so that a name the other archive
    // holds twice is settled like any other: one entry, never an empty slot.
    int k = std::as_const(FLive).IndexOfExact(item.Name);
    if (k < 0) {
      k = FLive.Count();
      FLive.SetItemCount(k + 1);
    } else {
      const TDirItem& existing = *FLive.GetItemPtr(k);
      std::string destName = FArchiveName + "/" + existing.Name;
      if (!FContext.ShouldOverwrite(item.Work().SrcFileName, destName, ItemDosTime(item), ItemDosTime(existing)))
        continue;
      // The entry replaced: its old record is what the commit drops, or gives back
      // when this one cannot be copied.
      item.SnapshotIndex = existing.SnapshotIndex;
    }
    FLive.SetItem(k, item);
    ++taken;
  }
  return taken;
}
