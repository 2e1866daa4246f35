// The commit of an update, step by step (see ZACommit.h).
#include "archiver/operations/commit/ZACommit.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZAArchiveChanged.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/io/ZAArchiveLock.h"
#include "archiver/internal/io/ZAArchiveTail.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/workers/ZAPackAhead.h"
#include "archiver/operations/ZAOutcome.h"
#include "archiver/internal/io/ZAUpdateJournal.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/ZAProgressTally.h"
#include "archiver/operations/archive/ZAJournalLeft.h"
#include "archiver/operations/archive/ZAOpenArchive.h"
#include "archiver/operations/write/ZANewItemWriter.h"
#include "platform/FileSystem.h"

namespace {

// Deletes the source of a moved file, whatever its protection (a move takes the
// file), reaching it as the search did: from the folder the search went down from,
// never through a link swapped in since.
bool DeleteMovedFile(TZAFileSystem& Files, const TZAItemWork& Work) {
  if (Files.DeleteFileBelow(Work.SrcBase, Work.SrcFileName)) return true;
  Files.FileSetAttrBelow(Work.SrcBase, Work.SrcFileName, 0);
  return Files.DeleteFileBelow(Work.SrcBase, Work.SrcFileName);
}

// Operations that change only an item's central entry: its local record stays.
bool ChangesCentralEntryOnly(TZAProcessOperation Operation) {
  return Operation == poChangeAttr || Operation == poChangeComment;
}

// The item's old record must be written anew (or dropped), not left in place.
bool NeedsRewrite(const TDirItem& Item) { return Item.Modified && !ChangesCentralEntryOnly(Item.Operation); }

// The item brings new data (added, moved or refreshed from its source).
bool HasNewData(const TDirItem& Item) { return NeedsRewrite(Item) && Item.Operation != poRename; }

// A new item whose data workers may make ahead: a disk file.  A stream is the
// caller's (and may be shared between items), so only the caller's thread reads
// it; a folder has no data; a merged item is copied as it is.
bool PacksAhead(const TDirItem& Item) {
  return HasNewData(Item) && Item.Operation != poMerge && !Item.Work().Stream && !IsFolderItem(Item);
}

// From this size (as the search found it) an item's chunks are spread over the
// workers; a smaller one is made whole by one worker, in a batch with others.
constexpr int64_t LargeItemSize = 1 << 20;

bool IsSmallItem(const TDirItem& Item) {
  return static_cast<int64_t>(EffectiveUncompressedSize(Item)) < LargeItemSize;
}

// Holds the archive's exclusive advisory lock for the life of a commit (taken as
// LockArchiveForWriting takes it); false Held when the reads under way did not end
// within Timeout.
class TArchiveLock {
 public:
  TArchiveLock(TZAFileSystem& FileSystem, TStream& Archive, std::chrono::milliseconds Timeout)
      : FFileSystem(FileSystem), FArchive(Archive), FHeld(LockArchiveForWriting(FileSystem, Archive, Timeout)) {}
  ~TArchiveLock() {
    if (FHeld) FFileSystem.Unlock(FArchive);
  }
  bool Held() const { return FHeld; }
  TArchiveLock(const TArchiveLock&) = delete;
  TArchiveLock& operator=(const TArchiveLock&) = delete;

 private:
  TZAFileSystem& FFileSystem;
  TStream& FArchive;
  const bool FHeld;
};

}  // namespace

TZACommit::TZACommit(TZAOpenArchive& Open, TZAOperationContext& Context, TZACommitSettings Settings,
                     TZAProgressTally& Tally, const TComponent* Owner, TZACommitSteps Steps, TZACommitHooks Hooks,
                     bool Announce)
    : FOpen(Open),
      FContext(Context),
      FSettings(std::move(Settings)),
      FTally(Tally),
      FOwner(Owner),
      FSteps(std::move(Steps)),
      FHooks(std::move(Hooks)),
      FDir(*Open.Dir),
      FOut(*Open.Writer),
      FAnnounce(Announce) {}

TZACommit::~TZACommit() = default;

// ------------------------------------------------------------------ the steps in order

bool TZACommit::WritesVolumes() const { return FSettings.Archive.SpanningMode != TZASpanningMode::smNone; }

void TZACommit::Run() {
  // Two processes never commit to one archive at once: the second waits here.  The
  // volumes of a new multi-volume archive are files of this commit's own, and the
  // volume writer replaces the stream a lock would hold.
  std::optional<TArchiveLock> lock;
  if (!WritesVolumes()) lock.emplace(FContext.Files, FOut.Base(), FSettings.BusyTimeout);
  if (lock && !lock->Held()) {
    FOpen.RestoreSnapshot();
    throw EZAArchiveBusy::BeingRead(ArchiveName(), FOwner);
  }
  // A journal standing now is no commit's under way (that one would hold the
  // lock): its writer was killed, or its rollback was refused by the disk.  It
  // puts the archive back first; an archive that needed its bytes back is no
  // longer as stamped, so the caller reads it again.
  if (JournalsToDisk()) RollBackJournalLeft();
  // Another writer may have committed since the directory was read: written from
  // it, this update would drop that writer's items.
  if (JournalsToDisk() && !FOpen.IsAsStamped(FContext.Files, ArchiveName()))
    throw EZAArchiveChanged(ArchiveName(), FOwner);
  // The archive as this commit leaves it, written or rolled back, is the one the
  // next commit must find: stamped while the lock still keeps other writers out.
  struct TStampScope {
    TZAOpenArchive& Open;
    TZAFileSystem& Files;
    bool Stamps;
    ~TStampScope() {
      if (Stamps) Open.Stamp(Files, true);
    }
  } stampScope{FOpen, FContext.Files, JournalsToDisk()};
  SaveEndRecords();
  CountWork();
  if (FAnnounce && !AnnounceStart()) {
    FOpen.RestoreSnapshot();
    return;
  }
  PlanRewrite();
  SaveTail();

  // Flushing behind serves this commit's final sync only; it ends with the commit,
  // after a rollback's own writes and sync.
  struct TSyncAsWrittenScope {
    TZAArchiveWriter& Out;
    ~TSyncAsWrittenScope() { Out.StopSyncAsWritten(); }
  } syncAsWrittenScope{FOut};
  TZAOutcome outcome = TZAOutcome::Done();
  try {
    Cut();
    // The volume writer swaps the stream under the buffer: volumes go unbuffered
    // (their pieces are large, or gathered by the directory writer).
    if (FSettings.Replacing) WriteReplacementStub();
    if (!WritesVolumes()) FOut.StartBuffering();
    if (!WritesVolumes() && SyncsArchive()) FOut.SyncAsWritten();
    outcome = WriteItems();
    if (!outcome.Stops()) outcome = WriteDirectory();
    if (!outcome.Stops()) outcome = MakeDurable();
  } catch (...) {
    Rollback();
    throw;
  }
  if (outcome.Stops()) {
    Rollback();
    RaiseIfStopped(outcome);
    return;
  }
  // The new archive stands; what follows can no longer undo it.  A handler called
  // from here on may start another update of this archive, which must find it as
  // this commit left it.
  if (stampScope.Stamps) FOpen.Stamp(FContext.Files, true);
  if (FSteps.Written) FSteps.Written();
  // Written, but a crash of the system may yet bring the journal back and the
  // old archive with it: the caller is told, and the sources of moved files stay.
  if (FJournalRemovalUnsure)
    throw EZAException(NativeWriteToStreamError, FOwner,
                       TZAMessageText{EZAException::TextOf(NativeWriteToStreamError, {}) + ": \"" + ArchiveName() +
                                      "\" is written, but the removal of its update journal could not be flushed to "
                                      "the disk; a crash of the system may yet undo the update"});
  outcome = RemoveMovedSources();
  if (outcome.Stops()) {
    RaiseIfStopped(outcome);
    return;
  }
  if (FAnnounce) AnnounceEnd();
}

void TZACommit::RollBackJournalLeft() {
  try {
    if (::RollBackJournalLeft(FContext.Files, ArchiveName(), FOut.Base(), FOwner)) FOut.ForgetReadBlock();
  } catch (...) {
    // Nothing of this update was written: it goes as a cancelled one does.
    FOpen.RestoreSnapshot();
    throw;
  }
}

void TZACommit::SaveEndRecords() {
  FSavedEnd = FDir.CentralDirEnd;
  FSavedZip64End = FDir.Zip64CentralDirEnd;
  FSavedZip64Locator = FDir.Zip64CentralDirEndLocator;
  FSavedDirOffset = FDir.CentralDirOffset;
}

void TZACommit::CountWork() {
  FTally.FileNo = 0;
  FTally.FileCount = 0;
  FContext.Cancel.Reset();
  FTally.Enabled = true;
  FTally.TotalSize = 0;
  FTally.SizeDone = 0;
  bool first = true;
  const TZADirArray& live = FDir.CDir;
  for (int i = 0; i < live.Count(); ++i) {
    const TDirItem& item = *live.GetItemPtr(i);
    if (!item.Modified) continue;
    // A merged record is copied as it is: its work is its stored bytes.
    const uint64_t work = item.Operation == poMerge ? EffectiveCompressedSize(item) : EffectiveUncompressedSize(item);
    FTally.TotalSize = AddWork(FTally.TotalSize, work);
    ++FTally.FileCount;
    if (first) FOperation = item.Operation;
    first = false;
  }
}

bool TZACommit::AnnounceStart() {
  try {
    return FContext.OverallProgress(0.0, FOperation, ppStart);
  } catch (...) {
    FOpen.RestoreSnapshot();
    throw;
  }
}

int64_t TZACommit::OldOffset(const TDirItem& Item) const {
  return EffectiveLocalHeaderOffset(*std::as_const(FDir.RBCDir).GetItemPtr(Item.SnapshotIndex));
}

bool TZACommit::StaysInPlace(const TDirItem& Item) const {
  return Item.SnapshotIndex >= 0 && !NeedsRewrite(Item) && OldOffset(Item) < FStart;
}

void TZACommit::PlanRewrite() {
  const TZADirArray& live = FDir.CDir;
  const TZADirArray& snap = FDir.RBCDir;
  // With nothing to rewrite, new data goes where the old directory really lies
  // (with data in front of the archive its stored offset may not count it).
  FStart = snap.Count() > 0 ? FDir.CentralDirOffset : FDir.StubSize;
  // The lowest old record that changes or goes, whatever the order of records on
  // disk: every record behind it is copied, every record before it stays.
  std::vector<bool> kept(static_cast<size_t>(snap.Count()), false);
  for (int i = 0; i < live.Count(); ++i) {
    const TDirItem& item = *live.GetItemPtr(i);
    if (item.SnapshotIndex < 0 || item.SnapshotIndex >= snap.Count()) continue;
    kept[static_cast<size_t>(item.SnapshotIndex)] = true;
    if (NeedsRewrite(item)) FStart = std::min(FStart, OldOffset(item));
  }
  for (int j = 0; j < snap.Count(); ++j)
    if (!kept[static_cast<size_t>(j)]) FStart = std::min(FStart, EffectiveLocalHeaderOffset(*snap.GetItemPtr(j)));
  // A new archive over another file begins after its stub whatever that file holds.
  if (!FSettings.Replacing) FStart = std::clamp<int64_t>(FStart, 0, FOut.Base().Size());
}

bool TZACommit::JournalsToDisk() const {
  // A new multi-volume archive has no old bytes to save: a failure deletes its
  // volumes.
  return !FSettings.Archive.InMemory && !FOut.IsCallerStream() && !WritesVolumes();
}

bool TZACommit::SyncsArchive() const { return JournalsToDisk() || FContext.Options.FlushBuffers(); }

int64_t TZACommit::CutPoint() const {
  // A new archive over another file replaces all of it.
  return FSettings.Replacing ? 0 : FStart;
}

void TZACommit::SaveTail() {
  TStream& archive = FOut.Base();
  try {
    if (JournalsToDisk()) {
      FTail = std::make_unique<TZAArchiveTail>(WriteJournal(archive, CutPoint()));
    } else if (FStart < archive.Size()) {
      // Old records behind the rewrite point make the tail large: it goes to a
      // file.  Only the old directory behind it fits in memory.
      const TZADirArray& snap = FDir.RBCDir;
      bool recordsFollow = false;
      for (int j = 0; j < snap.Count() && !recordsFollow; ++j)
        recordsFollow = EffectiveLocalHeaderOffset(*snap.GetItemPtr(j)) >= FStart;
      if (recordsFollow) {
        std::unique_ptr<TStream> file;
        const std::string name =
            TZANewItemWriter::MakeTempFileName(FContext.Files, FSettings.Archive.TempDir, FOwner, file);
        FTail = std::make_unique<TZAArchiveTail>(archive, FStart, std::move(file), name, &FContext.Files);
      } else {
        FTail = std::make_unique<TZAArchiveTail>(archive, FStart, std::make_unique<TMemoryStream>());
      }
    }
  } catch (...) {
    // The archive is untouched: only the live directory goes back.
    FTail.reset();
    FOpen.RestoreSnapshot();
    throw;
  }
}

void TZACommit::Cut() {
  FOut.Truncate(CutPoint());
  FOpen.FVolumeNumberInfo.SetFirstVolume(true);
}

std::unique_ptr<TZAUpdateJournal> TZACommit::WriteJournal(TStream& Archive, int64_t Start) {
  try {
    return std::make_unique<TZAUpdateJournal>(FContext.Files, ArchiveName(), Archive, Start);
  } catch (const EStreamError& failure) {
    // The journal is a file of ours beside the archive: the caller is told of the
    // archive and the folder it lies in, and why that folder takes no new file.
    const std::string folder = ZAExtractFilePath(ZAExpandFileName(ArchiveName()));
    throw EZAException(NativeCannotCreateFile, FOwner,
                       TZAMessageText{EZAException::TextOf(NativeCannotCreateFile, {ArchiveName()}) +
                                      ": an update writes its journal beside the archive, and the folder \"" + folder +
                                      "\" takes no new file (" + SystemReasonOf(failure) + ")"});
  }
}

void TZACommit::WriteReplacementStub() {
  FDir.WriteSFXStub();
  FStart = FDir.StubSize;
}

TZAOutcome TZACommit::WriteItems() {
  TZADirArray& live = FDir.CDir;
  int threads = FSettings.WorkerThreads;
  std::unique_ptr<TZAPackAhead> ahead;
  int i = 0;
  while (i < live.Count()) {
    // Only a new item may be left out: one with old bytes must be kept or rolled back.
    if (FHooks.SettleItem && std::as_const(live).GetItemPtr(i)->SnapshotIndex < 0 && !FHooks.SettleItem(i)) {
      live.DeleteItem(i);
      if (FPlanCursor > i) --FPlanCursor;
      continue;
    }
    // Read, not changed here: an item that stays in place keeps sharing its block
    // with the snapshot.
    const TDirItem& item = *std::as_const(live).GetItemPtr(i);
    if (StaysInPlace(item)) {
      ++i;
      continue;
    }
    const bool hasOld = item.SnapshotIndex >= 0;
    TZAOutcome outcome = TZAOutcome::Done();
    if (HasNewData(item)) {
      // One CPU keeps everything on this thread, with no worker at all.
      if (!ahead && threads > 1 && PacksAhead(item)) {
        FPlanCursor = i;
        TZAFileSystem& files = FContext.Files;
        ahead = std::make_unique<TZAPackAhead>(
            threads, [this] { return PlanNext(); },
            [&files](const std::string& Base, const std::string& Name) { return files.OpenSourceBelow(Base, Name); });
        // No thread could be started (a limit on memory or threads): the items are
        // packed here, as on one CPU.
        if (!ahead->Started()) {
          ahead.reset();
          threads = 1;
        }
      }
      const std::unique_ptr<TZAPackedFeed> packed = ahead && PacksAhead(item) ? ahead->Take() : nullptr;
      outcome = item.Operation == poMerge ? CopyMergedItem(i) : FSteps.WriteNewItem(i, packed.get());
    } else {
      outcome = RewriteKeptItem(i);
    }
    if (outcome.Stops()) return outcome;
    if (outcome.IsSkipped()) {
      // An item whose new data failed keeps its old record and entry when it has
      // one; a new one leaves the archive.
      if (!hasOld) {
        live.DeleteItem(i);
        if (FPlanCursor > i) --FPlanCursor;
        continue;
      }
      outcome = RewriteKeptItem(i);
      if (outcome.Stops()) return outcome;
    }
    ++FTally.FileNo;
    ++i;
  }
  return TZAOutcome::Done();
}

std::optional<TZAPackAhead::TRequest> TZACommit::PlanNext() {
  const TZADirArray& live = FDir.CDir;
  while (FPlanCursor < live.Count()) {
    const TDirItem& item = *live.GetItemPtr(FPlanCursor++);
    if (!PacksAhead(item)) continue;
    TZAPackAhead::TRequest request;
    if (IsSmallItem(item)) {
      // Opened by the worker that makes it, with the rest of its batch.
      request.Small = true;
      request.SourceName = item.Work().SrcFileName;
      request.SourceBase = item.Work().SrcBase;
      request.Recipe = FSteps.PackRecipeFor(item, static_cast<int64_t>(EffectiveUncompressedSize(item)));
      return request;
    }
    // Opened here, in directory order, as the one-thread road opens them.
    try {
      request.Source = FContext.Files.OpenSourceBelow(item.Work().SrcBase, item.Work().SrcFileName);
    } catch (const EStreamError&) {
      request.OpenFailure = std::current_exception();
    }
    request.Recipe = FSteps.PackRecipeFor(item, request.Source ? EffectiveSourceSize(*request.Source) : 0);
    return request;
  }
  return std::nullopt;
}

TZAOutcome TZACommit::WriteDirectory() {
  FDir.SaveDir(true);
  return FOut.HandOn() ? TZAOutcome::Done() : TZAOutcome::Cancelled();
}

TZAOutcome TZACommit::MakeDurable() {
  if (!FOut.HandOn()) return TZAOutcome::Cancelled();
  FOut.StopBuffering(false);
  // Only a directory known to be on the medium lets the old bytes go; with a
  // journal, letting them go is the commit point, so the flush is not optional.
  // The system's own time of the writes moves in ticks of its clock, so a commit
  // of another writer within one tick could leave the same size, time and end
  // records; the exact time tells every commit apart for the stamp of the next
  // (ZAArchiveStamp.h).  Set while the journal still makes readers wait.
  if (JournalsToDisk()) FContext.Files.MarkModified(FOut.Base());
  if (SyncsArchive() && !FOut.Sync()) throw EZAException(NativeWriteToStreamError, FOwner);
  if (!FTail) return TZAOutcome::Done();
  const TZAUpdateJournal::TRemoval removal = FTail->Discard();
  // A journal that stays still holds the old bytes: the rollback puts them back.
  if (removal == TZAUpdateJournal::TRemoval::Kept) throw EZAException(NativeWriteToStreamError, FOwner);
  // Past the commit point: nothing may roll back from here on.
  FTail.reset();
  FJournalRemovalUnsure = removal == TZAUpdateJournal::TRemoval::NotDurable;
  return TZAOutcome::Done();
}

TZAOutcome TZACommit::RemoveMovedSources() {
  for (const bool folders : {false, true}) {
    const TZADirArray& live = FDir.CDir;
    for (int i = 0; i < live.Count(); ++i) {
      const TDirItem& item = *live.GetItemPtr(i);
      if (!item.Modified || item.Operation != poMove || IsFolderItem(item) != folders) continue;
      const std::string source = item.Work().SrcFileName;
      for (;;) {
        try {
          if (folders) {
            if (!RemoveDirTree(FContext.Files, source)) throw EZAException(NativeCannotDeleteFolder, FOwner, source);
          } else if (!DeleteMovedFile(FContext.Files, item.Work())) {
            throw EZAException(NativeCannotDeleteFile, FOwner, source);
          }
          break;
        } catch (const EZAException& e) {
          const TZAAction action = FContext.AskFailure(source, poMove, e);
          if (action == fxaAbort) return TZAOutcome::Aborted(std::current_exception());
          if (action != fxaRetry) break;
        }
      }
    }
  }
  return TZAOutcome::Done();
}

void TZACommit::AnnounceEnd() {
  // The archive is complete by now; a late cancel has nothing left to stop.
  bool cancelAtEnd = false;
  FContext.Events.OverallProgress(100.0, FOperation, ppEnd, cancelAtEnd);
}

// ------------------------------------------------------------------ rollback

void TZACommit::Rollback() {
  FOut.StopBuffering(true);
  FOpen.RestoreSnapshot();
  FDir.CentralDirEnd = FSavedEnd;
  FDir.Zip64CentralDirEnd = FSavedZip64End;
  FDir.Zip64CentralDirEndLocator = FSavedZip64Locator;
  FDir.CentralDirOffset = FSavedDirOffset;
  TStream& archive = FOut.Base();
  if (FTail) {
    try {
      FTail->RestoreInto(archive);
    } catch (...) {
      // The archive's old bytes are not known to be back on the medium: the
      // journal stays, and the next open or commit rolls back again.  The failure
      // that brought us here is the one the caller hears of.
      FTail->KeepForNextOpen();
      FTail.reset();
      return;
    }
    // A journal that cannot go now finds its bytes in place next time, and only
    // goes then.
    if (FTail->Discard() == TZAUpdateJournal::TRemoval::Kept) FTail->KeepForNextOpen();
    FTail.reset();
    return;
  }
  if (WritesVolumes()) {
    // The set never took the archive's name: its volumes go, and the archive is an
    // empty new one again (its end record comes when it is closed).
    try {
      FSteps.DiscardWrittenVolumes(FStart);
    } catch (const EStreamError&) {
      // The failure that brought us here is the one the caller hears of; the
      // volumes left cannot look complete (the last never took the archive's name).
    }
    return;
  }
  // Nothing stood behind the rewrite point: a new archive, which becomes an empty one.
  archive.SetSize(FStart);
  archive.SetPosition(FStart);
  FDir.SaveDir(true);
}

void TZACommit::RaiseIfStopped(const TZAOutcome& Outcome) const {
  if (Outcome.Kind() == TZAOutcome::TKind::Aborted && Outcome.Error()) std::rethrow_exception(Outcome.Error());
  // A cancel that a full disk forced on the archive's writer is a failure the
  // caller must hear of (a refused temporary file ends its item as an abort); one
  // a progress handler asked for is the caller's own wish.
  if (Outcome.Kind() == TZAOutcome::TKind::Cancelled && FOut.DiskFullRefused())
    throw EZAException(NativeDiskFull, FOwner);
}
