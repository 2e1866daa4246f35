// One test or extraction (see ZAReadOperation.h).
#include "archiver/operations/read/ZAReadOperation.h"

#include <exception>
#include <mutex>
#include <utility>

#include "archiver/ZAExcept.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/ZATaggedItems.h"
#include "archiver/operations/read/ZAReadBatch.h"
#include "platform/Lock.h"

TZAReadOperation::TZAReadOperation(TZAOperationContext& Context, const TZAReadArchive& Archive,
                                   std::string& Password, std::unique_ptr<TZAReadBuffers>& Buffers,
                                   bool MakesFilesInWalk)
    : FContext(Context),
      FArchive(Archive),
      FReader(Context, Archive, Password, Buffers),
      FTarget(Context, Archive.Owner, MakesFilesInWalk),
      FPassword(Password) {}

TZAOutcome TZAReadOperation::ProcessTaggedItems(TZABatchHost& Host, TZAProcessOperation Operation, int ItemNo,
                                                int AheadThreads) {
  // Held for the whole walk; being recursive, it lets handlers on this thread call back into the
  // archiver without deadlocking.
  std::lock_guard<std::recursive_mutex> lock(platform::ArchiverLock());
  TZADirArray& dir = FArchive.Dir.CDir;
  TZACancelToken& cancel = FContext.Cancel;
  // A single-item call reports one file; a full walk reports the number of tagged items as the
  // total.
  FReader.ShowProgress(ItemNo != -1 ? 1 : CountTagged(dir));
  FProcessed = 0;
  if (!FContext.OverallProgress(0, Operation, ppStart)) {
    Host.CancelUpdate();
    return TZAOutcome::Cancelled();
  }
  // With more than one CPU, items' data are read ahead on workers; every event
  // stays here, in this order.
  const TZAReadBatch::TParts parts{FContext, FArchive, FReader, FTarget, FPassword};
  // Read-ahead serves only the full walk; a single ItemNo always runs on the one-thread road.
  std::unique_ptr<TZAReadBatch> ahead = ItemNo == -1 ? TZAReadBatch::Start(parts, Operation, AheadThreads) : nullptr;
  const TZATaggedWalkEnd end = WalkTaggedItems(
      dir, Operation, ItemNo, [&] { return cancel.Cancelled(); },
      // Plans made ahead hold item numbers only (workers never read the directory):
      // the blocks behind go.
      [&](int i) { Host.TrimDirectory(i, ahead ? ahead->PlannedUpTo() : i); },
      [&](int i, const std::string& name) {
        bool confirm = true;
        FContext.Events.ConfirmProcessFile(name, Operation, confirm);
        if (!confirm) return false;
        const std::string destDir = Host.DestinationFolder();
        // Planning happens before this item's start event, so the workers can already be reading
        // later items while handlers run.
        if (ahead) ahead->PlanFrom(i, destDir);
        if (!FContext.FileProgress(name, 0, Operation, ppStart)) return false;
        FReader.SetFileNo(FProcessed);
        // Finish returning false, or having no batch, sends the item through the same calls a
        // one-thread run would make.
        if (!ahead || !ahead->Finish(i)) {
          const TZAItemRead read = Operation == poExtract ? ExtractItemToFile(i, name, destDir) : TestItem(i);
          // Sticky: one refused output is enough to end the whole operation with the disk-full
          // error once the loop is done.
          FRefused = FRefused || read == TZAItemRead::Refused;
        }
        if (!FContext.FileProgress(name, 100, Operation, ppEnd)) return false;
        ++FProcessed;
        return true;
      },
      [&](const std::string& name, const EZAException& e, TZAAction& action) {
        // An item whose name could not be read is named by the archive it is in.
        FContext.Events.ProcessFileFailure(name.empty() ? FArchive.Settings.ArchiveName : name, Operation,
                                           e.NativeError(), e.ErrorCode(), e.what(), action);
      });
  // What was made ahead for items never reached goes before anyone hears the end.
  ahead.reset();
  // The end event is raised even after a cancel or an abort, since the walk itself has returned.
  FContext.OverallProgress(100, Operation, ppEnd);
  if (cancel.Cancelled() || end.Action == fxaAbort) Host.CancelUpdate();
  if (end.AbortedBy) return TZAOutcome::Aborted(end.AbortedBy);
  // An abort from a handler's answer takes precedence over a refusal; a cancel comes after both.
  if (FRefused) return TZAOutcome::Aborted(std::make_exception_ptr(EZAException(NativeDiskFull, FArchive.Owner)));
  return cancel.Cancelled() ? TZAOutcome::Cancelled() : TZAOutcome::Done();
}

TZAItemRead TZAReadOperation::ExtractItemToFile(int ItemNo, const std::string& FileName,
                                                const std::string& DestDir) {
  // A copy: handlers may call the archiver again, and the item's slot may move.
  const TDirItem item = FArchive.Dir.CDir.GetItem(ItemNo);
  // OnExtractFile may rename the item; comparing against FileName tells MakeExtractPath whether
  // that happened.
  std::string name = FileName;
  uint32_t attr = item.CentralDir.externalAttr;
  FContext.Events.ExtractFile(name, attr, item.Comment());

  std::string path = FTarget.MakeExtractPath(item, name, name != FileName, DestDir);
  // An empty path means nothing is extracted, and the item still counts as Passed.
  if (path.empty()) return TZAItemRead::Passed;

  // The file is created directly when nothing stands at the path; otherwise the replace step
  // decides, and null from both skips the item as Passed.
  std::unique_ptr<TStream> file = FTarget.CreateWhereNothingStands(path);
  if (!file) file = FTarget.ReplaceExtractTarget(item, name, path);
  if (!file) return TZAItemRead::Passed;

  TZAItemRead read = TZAItemRead::Passed;
  try {
    read = FReader.ExtractItemToStream(ItemNo, *file, 0, 0);
  } catch (...) {
    // A failed item leaves no partial file behind; the failure goes on to the caller.
    file.reset();
    FTarget.DeleteExtractTarget(path);
    throw;
  }
  // Passed and Failed both keep and finish the file; any other result, such as Refused, deletes it
  // before returning.
  if (read != TZAItemRead::Passed && read != TZAItemRead::Failed) {
    file.reset();
    FTarget.DeleteExtractTarget(path);
    return read;
  }
  // The file is dated and given the access that the possibly changed attr implies.
  FTarget.FinishExtractedFile(std::move(file), path, ItemDosTime(item), FTarget.ExtractedFileAccess(item, attr));
  return read;
}

TZAItemRead TZAReadOperation::ExtractItem(const std::function<int()>& FindItem, TStream& Stream, int64_t Count,
                                          int64_t StartPosition, bool Progress) {
  if (Progress) {
    FReader.ShowProgress(1);
    FContext.OverallProgress(0, poExtract, ppStart);
  }
  // FindItem runs after the start events, so an item that is not found raises between the start
  // and the end events.
  const int itemNo = FindItem();
  std::string source;
  if (Progress) {
    source = std::as_const(FArchive.Dir.CDir).GetItemPtr(itemNo)->Work().SrcFileName;
    FContext.FileProgress(source, 0, poExtract, ppStart);
  }
  const TZAItemRead read = FReader.ExtractItemToStream(itemNo, Stream, Count, StartPosition);
  // Unlike the batch loop, which defers a refusal until the end, a single-item extraction raises
  // disk-full at once, skipping the end events.
  if (read == TZAItemRead::Refused) throw EZAException(NativeDiskFull, FArchive.Owner);
  if (Progress) {
    FContext.FileProgress(source, 100, poExtract, ppEnd);
    FContext.OverallProgress(100, poExtract, ppEnd);
  }
  return read;
}
