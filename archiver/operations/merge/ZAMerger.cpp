// The merger (see ZAMerger.h).
#include "archiver/operations/merge/ZAMerger.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/support/ZANamedFailures.h"
#include "archiver/operations/commit/ZACommit.h"
#include "archiver/operations/repair/ZARepairAhead.h"
#include "archiver/operations/repair/ZARepairPlan.h"
#include "archiver/state/ZAArchiverState.h"

namespace {

constexpr const char* MergeOperation = "MergeWith";

}  // namespace

struct TZAMerger::TTaken {
  TZABaseArchiver& Source;
  // Each item of the other archive's directory: its step in the order the commit
  // copies the taken records (-1: not taken).
  std::vector<int> StepOf;
  std::unique_ptr<TZARepairAhead> Ahead;
};

TZAMerger::TZAMerger(TZABaseArchiver& Arc) : FArc(Arc) {}

TZAMerger::~TZAMerger() = default;

void TZAMerger::MergeWith(const std::string& ArchiveFileName) {
  if (FArc.SpansVolumes()) throw SpannedArchiveRefused(&FArc, FArc.FState->FFileName, MergeOperation);
  if (FArc.IsArchiveFile(ArchiveFileName)) throw EZAException(NativeCannotOpenSource, &FArc, ArchiveFileName);

  TZipArchiver source(nullptr);
  // The other archive is read through this archiver's file system (none set: the disk's).
  source.SetFileSystem(FArc.FState->FFileSystem);
  source.SetFileName(ArchiveFileName);
  try {
    source.OpenArchive(fmOpenRead | fmShareDenyNone);
  } catch (const EZAUnsupported&) {
    // The reader meets the end record of a multi-volume archive.
    throw SpannedArchiveRefused(&FArc, ArchiveFileName, MergeOperation);
  }
  if (source.SpansVolumes()) throw SpannedArchiveRefused(&FArc, ArchiveFileName, MergeOperation);

  FArc.StartOperation();
  FArc.BeginUpdate();
  try {
    if (MergeDirArrays(source.DMHandle->CDir, *source.ArchiveStream(), ArchiveFileName) == 0) {
      // Nothing taken: the archive stays as it is, byte for byte.
      FArc.CancelUpdate();
      return;
    }
    TTaken taken = PlanMergeChecks(source);
    TZACommitHooks hooks;
    hooks.CheckMergedItem = [&](const TDirItem& Item) { CheckMergedData(Item, taken); };
    FArc.EndUpdateWith(std::move(hooks));
  } catch (...) {
    FArc.CancelUpdate();
    throw;
  }
}

TZAMerger::TTaken TZAMerger::PlanMergeChecks(TZABaseArchiver& Source) {
  // The commit writes the live directory in its order: the taken records come to it
  // in that order, which is the planner's.
  std::vector<int> order;
  std::vector<int> stepOf(static_cast<size_t>(Source.DMHandle->CDir.Count()), -1);
  const TZADirArray& live = FArc.DMHandle->CDir;
  for (int i = 0; i < live.Count(); ++i) {
    const TDirItem& item = *live.GetItemPtr(i);
    if (!item.Modified || item.Operation != poMerge) continue;
    stepOf[static_cast<size_t>(item.Work().SrcItemNo)] = static_cast<int>(order.size());
    order.push_back(item.Work().SrcItemNo);
  }
  // The other archive is read by as many workers as this archiver would use.
  Source.SetThreadCount(FArc.WorkerThreads());
  Source.StartOperation();
  TTaken taken{Source, std::move(stepOf), TZARepairAhead::Start(Source, std::move(order))};
  if (taken.Ahead) taken.Ahead->Begin();
  return taken;
}

void TZAMerger::CheckMergedData(const TDirItem& Item, TTaken& Taken) {
  TZABaseArchiver& source = Taken.Source;
  const int itemNo = Item.Work().SrcItemNo;
  // A record that others share would be copied once for each of them.
  if (source.DMHandle->RecordOverlapsAnother(EffectiveLocalHeaderOffset(*source.DMHandle->CDir.GetItemPtr(itemNo))))
    throw DamagedRecord(source.FileName(), Item.Name, "its record overlaps another item's record");
  const int step = Taken.StepOf[static_cast<size_t>(itemNo)];
  source.ClearItemStops();
  std::optional<TZARepairPlan> planned = Taken.Ahead ? Taken.Ahead->Reach(step) : std::nullopt;
  const TZARepairPlan plan =
      planned ? std::move(*planned) : TZARepairPlanner(source).PlanRepairItem(*source.ReadingStream(), itemNo);
  switch (plan.Road) {
    case TZARepairRoad::Copy:
      return;
    case TZARepairRoad::Recover:
      throw DamagedRecord(source.FileName(), Item.Name,
                          "its local header, extra area or data do not lie as its central directory entry says");
    case TZARepairRoad::Check:
      // A check that failed ahead is made again here, as a retry's always is.
      if (plan.Passed.value_or(false) || TZARepairPlanner(source).PassesDataCheck(itemNo)) return;
      throw FailedItemData(&FArc, source.FileName(), Item.Name,
                           "its data do not inflate whole, fill their record or match their CRC-32");
  }
}

// ------------------------------------------------------------------ the directory

int TZAMerger::MergeDirArrays(const TZADirArray& Source, TStream& SourceStream, const std::string& SourceName) {
  TZADirArray& dest = FArc.DMHandle->CDir;
  int taken = 0;
  for (int i = 0; i < Source.Count(); ++i) {
    TDirItem item = RecordFromArchive(Source, i, SourceStream, SourceName);
    // Looked up in the directory as it grows, so that a name the other archive
    // holds twice is settled like any other: one entry, never an empty slot.
    int k = FArc.FindExactItem(item.Name);
    if (k < 0) {
      k = dest.Count();
      dest.SetItemCount(k + 1);
    } else {
      const TDirItem& existing = *dest.GetItemPtr(k);
      std::string destName = FArc.FState->FFileName + "/" + existing.Name;
      if (!FArc.ShouldOverwrite(item.Work().SrcFileName, destName, ItemDosTime(item), ItemDosTime(existing))) continue;
      // The entry replaced: its old record is what the commit drops, or gives back
      // when this one cannot be copied.
      item.SnapshotIndex = existing.SnapshotIndex;
    }
    dest.SetItem(k, item);
    ++taken;
  }
  return taken;
}
