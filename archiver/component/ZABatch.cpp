// The batch operations: delete, refresh from disk, test and extract every tagged
// item, one by one under the process-wide archiver lock, with a confirmation
// before each item and OnProcessFileFailure deciding after each failure.  Tests
// and extractions run as reading operations (operations/read/ZAReadOperation.h).
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/operations/open/ZAArchiveReadLock.h"
#include "archiver/component/ZAArchiverReading.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/support/ZAExtractPath.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/operations/ZATaggedItems.h"
#include "archiver/ZAOptions.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/FileSystem.h"
#include "platform/Lock.h"

namespace {

constexpr uint32_t kReadOnlyAttr = 0x01;

void RaiseIfStopped(const TZAOutcome& Outcome) {
  if (Outcome.Error()) std::rethrow_exception(Outcome.Error());
}

}  // namespace

int TZABaseArchiver::ReadAheadThreads(TZAProcessOperation Operation) const {
  // A handler deciding about every item is asked before the item's work begins.
  if (OnConfirmProcessFile) return 0;
  // Workers write files of the disk only; another file system is written by its own
  // streams, on the caller's thread.
  if (Operation == poExtract && (OnExtractFile || FState->FFileSystem != nullptr)) return 0;
  return WorkerThreads();
}

TZAOutcome TZABaseArchiver::ReadTaggedItems(TZAProcessOperation Operation, int ItemNo) {
  TZAArchiverReading reading = Reading();
  // The progress fields as the batch leaves them: a later read of one item (a
  // password's trial) reports its progress as the batch did.
  FState->FTally.Enabled = true;
  FState->FTally.FileNo = 0;
  FState->FTally.FileCount = ItemNo != -1 ? 1 : CountTagged(DMHandle->CDir);
  TZAOutcome outcome =
      reading->ProcessTaggedItems(reading, Operation, ItemNo, ItemNo == -1 ? ReadAheadThreads(Operation) : 0);
  FState->FTally.FileNo = reading->ProcessedItems();
  return outcome;
}

// Tests and extractions run as a reading operation (ReadTaggedItems); deleting and
// refreshing change the directory item by item, here.
void TZABaseArchiver::ProcessTaggedItems(TZAProcessOperation Operation, int ItemNo) {
  if (Operation == poExtract || Operation == poTest) {
    RaiseIfStopped(ReadTaggedItems(Operation, ItemNo));
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(platform::ArchiverLock());
  TZADirArray& dir = DMHandle->CDir;
  FState->FTally.FileNo = 0;
  FState->FTally.FileCount = ItemNo != -1 ? 1 : CountTagged(dir);
  StartOperation();
  FState->FTally.Enabled = true;
  // Items to delete leave the directory together at the end, in one pass.
  std::vector<int> doomed;
  const TZATaggedWalkEnd end = WalkTaggedItems(
      dir, Operation, ItemNo, [&] { return FState->FCancel.Cancelled(); }, [&](int i) { TrimDirectory(i, i); },
      [&](int i, const std::string& name) {
        bool confirm = true;
        RunHandler(&TZABaseArchiver::DoConfirmProcessFile, name, Operation, confirm);
        if (!confirm) return false;
        const std::string destDir = DestinationFolder();
        if (Operation == poDelete) DeleteTaggedItem(i, doomed);
        if (Operation == poUpdate) UpdateItemFromDisk(i, name, destDir);
        ++FState->FTally.FileNo;
        return true;
      },
      [&](const std::string& name, const EZAException& e, TZAAction& action) {
        // An item whose name could not be read is named by the archive it is in.
        RunHandler(&TZABaseArchiver::DoProcessFileFailure, name.empty() ? FState->FFileName : name, Operation,
                   e.NativeError(), e.ErrorCode(), e.what(), action);
      });
  const bool cancelled = FState->FCancel.Cancelled();
  if (!doomed.empty() && !cancelled && end.Action != fxaAbort) dir.DeleteItems(doomed);
  if (cancelled || end.Action == fxaAbort) CancelUpdate();
  if (end.AbortedBy) std::rethrow_exception(end.AbortedBy);
}

std::string TZABaseArchiver::DestinationFolder() {
  if (FState->FCurrentDir.empty()) FState->FCurrentDir = ZAGetCurrentDir();
  return FirstDirWithBackslash(FState->FBaseDir, FState->FCurrentDir);
}

void TZABaseArchiver::TrimDirectory(int Keep, int KeepThrough) {
  if (FState->FHandlersRunning == 0) DMHandle->CDir.TrimHeldBlocks(Keep, KeepThrough);
}

void TZABaseArchiver::DeleteTaggedItem(int ItemNo, std::vector<int>& Doomed) {
  if (ItemNo < 0 || ItemNo >= DMHandle->CDir.Count()) throw EZAException(NativeDeleteDirItemIndex, this);
  if (!InUpdate()) throw EZAException(NativeDeleteNotInUpdate, this);
  if (Doomed.empty() || Doomed.back() != ItemNo) Doomed.push_back(ItemNo);
}

void TZABaseArchiver::UpdateItemFromDisk(int ItemNo, const std::string& FileName,
                                         const std::string& DestDir) {
  const TDirItem item = DMHandle->CDir.GetItem(ItemNo);
  if (IsFolderItem(item)) return;
  // The stored name comes from the archive: it picks a file under DestDir only,
  // never one elsewhere on the disk.
  TZAExtractTarget source;
  if (!MakeExtractTarget(DestDir, FileName, false, source) || source.Name.empty()) return;
  const std::string diskName = ExpandPath(FileSystem(), source.DestDir, source.Name, FState->FCurrentDir);
  if (!FileSystem().FileExists(diskName)) return;
  // The commit would read it: a FIFO, socket or device could block it for ever.
  if (!FileSystem().GetFileFacts(diskName, true).isRegular)
    throw EZAException(NativeCannotOpenSource, this, diskName);
  if (!FState->FOptions.ReplaceReadOnly() && (item.CentralDir.externalAttr & kReadOnlyAttr) != 0) return;
  std::string destName = FileName;  // a change by the handler is not used
  if (!ShouldOverwrite(diskName, destName, static_cast<uint32_t>(FileSystem().FileAge(diskName)), ItemDosTime(item))) return;
  RefillItemForUpdate(ItemNo, diskName, ExpandPath(FileSystem(), FState->FBaseDir, "", FState->FCurrentDir));
}

// ---------------------------------------------------------------- public batch operations

void TZABaseArchiver::RunBatchUpdate(TZAProcessOperation Operation) {
  BeginUpdate();
  try {
    ProcessTaggedItems(Operation, -1);
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

void TZABaseArchiver::DeleteFiles() { ChangeTaggedItems(poDelete, std::nullopt); }

void TZABaseArchiver::DeleteFiles(const std::string& FileMask, int SearchAttr,
                                  const std::string& ExclusionMask) {
  ChangeTaggedItems(poDelete, TZABatchMask{FileMask, SearchAttr, ExclusionMask});
}

void TZABaseArchiver::UpdateFiles() { ChangeTaggedItems(poUpdate, std::nullopt); }

void TZABaseArchiver::UpdateFiles(const std::string& FileMask, int SearchAttr,
                                  const std::string& ExclusionMask) {
  ChangeTaggedItems(poUpdate, TZABatchMask{FileMask, SearchAttr, ExclusionMask});
}

void TZABaseArchiver::TestFiles() { ReadTaggedFiles(poTest, std::nullopt); }

void TZABaseArchiver::TestFiles(const std::string& FileMask, int SearchAttr,
                                const std::string& ExclusionMask) {
  ReadTaggedFiles(poTest, TZABatchMask{FileMask, SearchAttr, ExclusionMask});
}

void TZABaseArchiver::ExtractFiles() { ReadTaggedFiles(poExtract, std::nullopt); }

void TZABaseArchiver::ExtractFiles(const std::string& FileMask, int SearchAttr,
                                   const std::string& ExclusionMask) {
  ReadTaggedFiles(poExtract, TZABatchMask{FileMask, SearchAttr, ExclusionMask});
}

// The eight public forms differ only in the operation and in where the masks come
// from: the mask given, or the archiver's own lists (FileMasks, ExclusionMasks and
// Options().SearchAttr) when none is.
void TZABaseArchiver::TagBatchItems(const std::optional<TZABatchMask>& Mask) {
  if (Mask)
    TagItemsByMask(Mask->FileMask, Mask->SearchAttr, Mask->ExclusionMask);
  else
    TagItemsByFileMasks();
}

void TZABaseArchiver::ChangeTaggedItems(TZAProcessOperation Operation, const std::optional<TZABatchMask>& Mask) {
  CheckNoChangeFromHandler(Operation == poDelete ? "DeleteFiles" : "UpdateFiles");
  CheckActive();
  CheckModifySpanning();
  TagBatchItems(Mask);
  RunBatchUpdate(Operation);
}

void TZABaseArchiver::ReadTaggedFiles(TZAProcessOperation Operation, const std::optional<TZABatchMask>& Mask) {
  CheckActive();
  CheckNotInUpdate();
  const TZAArchiveReadLock lock = ReadLock(true);
  TagBatchItems(Mask);
  const TZAOutcome outcome = ReadTaggedItems(Operation, -1);
  if (Operation == poTest)
    ReportStructureDamage(outcome);
  else
    RaiseIfStopped(outcome);
}

// Items that all test clean say nothing of a directory the open had to read past or
// rebuild: the peers fail such an archive, and so does a test here, once, after the
// items (whose own failures come first).  Native 57 is the code an open without
// OpenCorruptedArchives raises for the same faults.  Retry would find the same
// damage again, so it counts as Ignore.
void TZABaseArchiver::ReportStructureDamage(const TZAOutcome& Test) {
  RaiseIfStopped(Test);
  if (!Test.IsDone() || !DMHandle || DMHandle->StructureDamage.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(platform::ArchiverLock());
  const EZAException damage(NativeArchiveDamaged, this,
                            TZAMessageText{"Archive is damaged: " + DMHandle->StructureDamage});
  TZAAction action = fxaIgnore;
  RunHandler(&TZABaseArchiver::DoProcessFileFailure, FState->FFileName, poTest, damage.NativeError(), damage.ErrorCode(),
             std::string(damage.what()), action);
  if (action == fxaAbort) throw damage;
}

std::string TZABaseArchiver::StructureDamage() const {
  return FState->FActive && DMHandle ? DMHandle->StructureDamage : std::string();
}

bool TZABaseArchiver::DirectoryRebuilt() const { return FState->FActive && DMHandle && DMHandle->DirRebuilt; }
