// Merging another zip archive into the open one.
//
// A merge is an update like any other: the other archive's entries join the live
// directory as items of the operation poMerge, each remembering the other
// archive's stream and its record's offset there, and the commit (ZACommit.h)
// writes them.  So a merge gets what every update has - the saved tail as a
// journal, the lock, the rollback after any failure, cancel or abort, the recovery
// at the next open after a kill - and the commit's own rule for records that
// change: the records of entries replaced are dropped, not left behind as dead
// bytes, and records of the other archive that are not taken are never copied.
// Each taken record is copied byte for byte (local header, data, data descriptor);
// only its offset in the central entry changes.
//
// The other archive is untrusted, and a record copied raw keeps whatever damage its
// data carry: each taken record's data are checked first - inflated and matched
// with their CRC-32 or code, and required to fill the record - by the repair's
// checker (ZARepairAhead.h) on the other archive's archiver, which runs the checks
// on worker threads ahead of the commit's copying.  A record that fails is not
// copied: it is reported through OnProcessFileFailure like any item that cannot be
// written (Ignore leaves it out, Abort - the answer when nobody is asked - rolls
// the whole merge back).  Records this archiver cannot check (encrypted, since a
// merge asks for no password, or of a method it does not decode) are copied as
// they are, as a repair copies them.
#include <algorithm>
#include <optional>
#include <string>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/component/ZARepairAhead.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/operations/ZAOutcome.h"
#include "archiver/internal/support/ZAFileUtils.h"

namespace {

// Copies go block by block with a progress event pair between blocks.
constexpr int64_t MergeCopyBlock = 0x100000;

[[noreturn]] void RaiseDamaged() { throw EZAException(NativeArchiveDamaged, nullptr); }

}  // namespace

struct TZABaseArchiver::TZAMergeChecks {
  TZABaseArchiver& Source;
  // Each item of the other archive's directory: its step in the order the commit
  // copies the taken records (-1: not taken).
  std::vector<int> StepOf;
  std::unique_ptr<TZARepairAhead> Ahead;
};

// ------------------------------------------------------------------ MergeWith

void TZipArchiver::MergeWith(const std::string& ArchiveFileName) {
  CheckNoChangeFromHandler("MergeWith");
  CheckActive();
  CheckNotInUpdate();
  if (SpansVolumes()) throw EZAException(NativeModifySpanning, this);
  if (IsArchiveFile(ArchiveFileName)) throw EZAException(NativeCannotOpenSource, this, ArchiveFileName);

  TZipArchiver source(nullptr);
  source.SetFileSystem(FFileSystem);
  source.SetFileName(ArchiveFileName);
  try {
    source.OpenArchive(fmOpenRead | fmShareDenyNone);
  } catch (const EZAUnsupported&) {
    // The reader meets the end record of a multi-volume archive.
    throw EZAException(NativeModifySpanning, this);
  }
  if (source.SpansVolumes()) throw EZAException(NativeModifySpanning, this);

  StartOperation();
  BeginUpdate();
  try {
    if (MergeDirArrays(source.DMHandle->CDir, *source.ArchiveStream(), ArchiveFileName) == 0) {
      // Nothing taken: the archive stays as it is, byte for byte.
      CancelUpdate();
      return;
    }
    TZAMergeChecks checks = PlanMergeChecks(source);
    FMergeChecks = &checks;
    struct TDetach {
      TZAMergeChecks*& Field;
      ~TDetach() { Field = nullptr; }
    } detach{FMergeChecks};
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

TZABaseArchiver::TZAMergeChecks TZABaseArchiver::PlanMergeChecks(TZABaseArchiver& Source) {
  // The commit writes the live directory in its order: the taken records come to it
  // in that order, which is the planner's.
  std::vector<int> order;
  std::vector<int> stepOf(static_cast<size_t>(Source.DMHandle->CDir.Count()), -1);
  const TZADirArray& live = DMHandle->CDir;
  for (int i = 0; i < live.Count(); ++i) {
    const TDirItem& item = *live.GetItemPtr(i);
    if (!item.Modified || item.Operation != poMerge) continue;
    stepOf[static_cast<size_t>(item.Work().SrcItemNo)] = static_cast<int>(order.size());
    order.push_back(item.Work().SrcItemNo);
  }
  // The other archive is read by as many workers as this archiver would use.
  Source.SetThreadCount(WorkerThreads());
  Source.StartOperation();
  TZAMergeChecks checks{Source, std::move(stepOf), TZARepairAhead::Start(Source, std::move(order))};
  if (checks.Ahead) checks.Ahead->Begin();
  return checks;
}

void TZABaseArchiver::CheckMergedData(const TDirItem& Item) {
  TZAMergeChecks& checks = *FMergeChecks;
  TZABaseArchiver& source = checks.Source;
  const int itemNo = Item.Work().SrcItemNo;
  const int step = checks.StepOf[static_cast<size_t>(itemNo)];
  source.ClearItemStops();
  std::optional<TZARepairPlan> planned = checks.Ahead ? checks.Ahead->Reach(step) : std::nullopt;
  const TZARepairPlan plan = planned ? std::move(*planned) : source.PlanRepairItem(*source.ReadingStream(), itemNo);
  switch (plan.Road) {
    case TZARepairRoad::Copy:
      return;
    case TZARepairRoad::Recover:
      RaiseDamaged();
    case TZARepairRoad::Check:
      // A check that failed ahead is made again here, as a retry's always is.
      if (plan.Passed.value_or(false) || source.PassesDataCheck(itemNo)) return;
      throw EZAException(NativeBadItemData, this);
  }
}

bool TZABaseArchiver::SpansVolumes() const {
  if (FSpanningMode != TZASpanningMode::smNone) return true;
  return DMHandle && (DMHandle->CentralDirEnd.diskNumber != 0 || DMHandle->CentralDirEnd.startDiskNumber != 0);
}

bool TZABaseArchiver::IsArchiveFile(const std::string& FileName) const {
  if (FInMemory || !FArchive) return false;
  if (!FArchive->IsCallerStream()) return ZASameFile(FileSystem(), FFileName, FileName);
  const auto* file = dynamic_cast<const TFileStream*>(&FArchive->Base());
  return file != nullptr && ZASameFile(FileSystem(), file->FileName(), FileName);
}

// ------------------------------------------------------------------ the directory

int TZABaseArchiver::MergeDirArrays(const TZADirArray& Source, TStream& SourceStream,
                                    const std::string& SourceName) {
  TZADirArray& dest = DMHandle->CDir;
  int taken = 0;
  for (int i = 0; i < Source.Count(); ++i) {
    TDirItem item = Source.GetItem(i);
    item.Tagged = false;
    item.Modified = true;
    item.Operation = poMerge;
    item.SnapshotIndex = -1;
    item.EditWork().SrcFileName = SourceName + "/" + item.Name;
    item.EditWork().SrcItemNo = i;
    item.SetSourceStream(&SourceStream, false);
    // Looked up in the directory as it grows, so that a name the other archive
    // holds twice is settled like any other: one entry, never an empty slot.
    int k = FindExactItem(item.Name);
    if (k < 0) {
      k = dest.Count();
      dest.SetItemCount(k + 1);
    } else {
      const TDirItem& existing = *dest.GetItemPtr(k);
      std::string destName = FFileName + "/" + existing.Name;
      if (!ShouldOverwrite(item.Work().SrcFileName, destName, ItemDosTime(item), ItemDosTime(existing))) continue;
      // The entry replaced: its old record is what the commit drops, or gives back
      // when this one cannot be copied.
      item.SnapshotIndex = existing.SnapshotIndex;
    }
    dest.SetItem(k, item);
    ++taken;
  }
  return taken;
}

// ------------------------------------------------------------------ the records

TZAOutcome TZABaseArchiver::CopyMergedItem(int Index) {
  TDirItem& item = *DMHandle->CDir.GetItemPtr(Index);
  const std::string progressName = item.Work().SrcFileName;
  RunHandler(&TZABaseArchiver::DoFileProgress, progressName, 0.0, poMerge, ppStart, FProgressCancel);
  if (FProgressCancel) return TZAOutcome::Cancelled();
  if (!item.Work().Stream) RaiseDamaged();

  // The other archive is untrusted: its record must lie whole in its file and tell
  // the story its central entry tells, or the copy would carry another item.
  TStream& source = *item.Work().Stream;
  const int64_t from = EffectiveLocalHeaderOffset(item);
  TZALocalRecord local;
  if (!ReadLocalRecord(source, from, local) || local.Header.signature != ZipLocalHeaderSignature) RaiseDamaged();
  const TZACentralClaims claims = CentralClaimsOf(item);
  if (!LocalRecordAgrees(local, claims)) RaiseDamaged();
  const std::optional<TZALocalSpan> span = MeasureLocalRecord(source, local, claims.CompressedSize);
  if (!span) RaiseDamaged();
  // A merge's records have their data checked too (a repair's were checked before).
  if (FMergeChecks) CheckMergedData(item);

  // A record cut short by a cancel or a failure is no concern here: either ends
  // the commit, whose rollback cuts the archive back.
  TZAArchiveWriter& out = *FArchive;
  const int64_t start = out.Stream().Position();
  const int64_t length = span->End() - from;
  source.SetPosition(from);
  for (int64_t done = 0; done < length;) {
    const int64_t n = std::min(MergeCopyBlock, length - done);
    if (!out.CopyFrom(source, n)) return TZAOutcome::Cancelled();
    done += n;
    FProcessedFilesSize += n;
    FProgress = done;
    FProgressMax = length;
    RunHandler(&TZABaseArchiver::DoFileProgress, progressName, ProgressPercent(done, length), poMerge, ppProcess, FProgressCancel);
    if (FProgressCancel) return TZAOutcome::Cancelled();
    RunHandler(&TZABaseArchiver::DoOverallProgress, ProgressPercent(FProcessedFilesSize, FProcessedFilesTotalSize), poMerge, ppProcess, FProgressCancel);
    if (FProgressCancel) return TZAOutcome::Cancelled();
  }
  // Only the offset changes; the item's other values are its record's already.
  SetLocalHeaderOffset(item, start, item.CentralDir.unCompSize == Zip64Escape32);
  item.ReleaseStream();
  bool cancelAtEnd = false;
  RunHandler(&TZABaseArchiver::DoFileProgress, progressName, 100.0, poMerge, ppEnd, cancelAtEnd);
  return TZAOutcome::Done();
}
