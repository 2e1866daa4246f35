// MergeWith: another zip archive's items taken into the open archive, as an update
// of its own whose records the merger computes and checks (TZAMerger, ZAMerger.h).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/support/ZANamedFailures.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/commit/ZACommit.h"
#include "archiver/operations/merge/ZAMerger.h"
#include "archiver/operations/repair/ZARepairAhead.h"
#include "archiver/operations/repair/ZARepairPlan.h"
#include "archiver/state/ZAArchiverState.h"

namespace {

constexpr const char* MergeOperation = "MergeWith";

}  // namespace

void TZipArchiver::MergeWith(const std::string& ArchiveFileName) {
  CheckNoChangeFromHandler("MergeWith");
  CheckActive();
  CheckNotInUpdate();
  if (SpansVolumes()) throw SpannedArchiveRefused(this, FState->FFileName, MergeOperation);
  if (IsArchiveFile(ArchiveFileName)) throw EZAException(NativeCannotOpenSource, this, ArchiveFileName);

  TZipArchiver source(nullptr);
  // The other archive is read through this archiver's file system (none set: the disk's).
  source.SetFileSystem(FState->FFileSystem);
  source.SetFileName(ArchiveFileName);
  try {
    source.OpenArchive(fmOpenRead | fmShareDenyNone);
  } catch (const EZAUnsupported&) {
    // The reader meets the end record of a multi-volume archive.
    throw SpannedArchiveRefused(this, ArchiveFileName, MergeOperation);
  }
  if (source.SpansVolumes()) throw SpannedArchiveRefused(this, ArchiveFileName, MergeOperation);

  // The data checks of the records taken run on the other archive's archiver, ahead
  // of the commit's copying where workers can.
  TZAArchiverEvents sourceEvents(source);
  TZAOperationContext sourceContext = source.OperationContext(sourceEvents);
  TZARepairSource sourceItems = source.RepairSource(sourceContext);
  std::unique_ptr<TZARepairAhead> ahead;
  TZAMergeSource from{ArchiveFileName, *source.DMHandle, *source.ArchiveStream(), {}, {}, {}};
  from.StartChecks = [&](std::vector<int> Order) {
    // The other archive is read by as many workers as this archiver would use.
    source.SetThreadCount(WorkerThreads());
    source.StartOperation();
    sourceItems.WorkerThreads = source.WorkerThreads();
    ahead = TZARepairAhead::Start(sourceItems, std::move(Order));
    if (ahead) ahead->Begin();
  };
  from.Plan = [&](int ItemNo, int Step) {
    source.ClearItemStops();
    std::optional<TZARepairPlan> planned = ahead ? ahead->Reach(Step) : std::nullopt;
    return planned ? std::move(*planned)
                   : TZARepairPlanner(sourceItems).PlanRepairItem(*source.ReadingStream(), ItemNo);
  };
  from.PassesDataCheck = [&](int ItemNo) { return TZARepairPlanner(sourceItems).PassesDataCheck(ItemNo); };

  StartOperation();
  BeginUpdate();
  try {
    TZAArchiverEvents events(*this);
    TZAOperationContext context = OperationContext(events);
    TZAMerger merger(DMHandle->CDir, FState->FFileName, context, this, std::move(from));
    if (merger.MergeDirArrays() == 0) {
      // Nothing taken: the archive stays as it is, byte for byte.
      CancelUpdate();
      return;
    }
    merger.StartChecks();
    TZACommitHooks hooks;
    hooks.CheckMergedItem = [&](const TDirItem& Item) { merger.CheckMergedData(Item); };
    EndUpdateWith(std::move(hooks));
  } catch (...) {
    CancelUpdate();
    throw;
  }
}
