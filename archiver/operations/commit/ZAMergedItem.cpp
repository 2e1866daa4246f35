// The record of an item that comes from another archive (a merge's, a repair's)
// copied to its new place as it stands (a step of TZACommit).
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "archiver/operations/commit/ZACommit.h"

#include "archiver/ZAErrorCodes.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/support/ZANamedFailures.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/ZAOutcome.h"
#include "archiver/operations/ZAProgressTally.h"
#include "archiver/operations/archive/ZAOpenArchive.h"

namespace {

// Copies go block by block with a progress event pair between blocks.
constexpr int64_t MergeCopyBlock = 0x100000;

// Names the record's archive and item: its source is "<archive>/<item name>".
[[noreturn]] void RaiseDamaged(const TDirItem& Item, const std::string& What) {
  const std::string& source = Item.Work().SrcFileName;
  const std::string ownName = "/" + Item.Name;
  const std::string archive = source.ends_with(ownName) ? source.substr(0, source.size() - ownName.size()) : source;
  throw DamagedRecord(archive, Item.Name, What);
}

}  // namespace

TDirItem RecordFromArchive(const TZADirArray& Source, int ItemNo, TStream& SourceStream,
                           const std::string& SourceName) {
  TDirItem item = Source.GetItem(ItemNo);
  item.Tagged = false;
  item.Modified = true;
  item.Operation = poMerge;
  item.SnapshotIndex = -1;
  item.EditWork().SrcFileName = SourceName + "/" + item.Name;
  item.EditWork().SrcItemNo = ItemNo;
  item.SetSourceStream(&SourceStream, false);
  return item;
}

TZAOutcome TZACommit::CopyMergedItem(int Index) {
  for (;;) {
    TZAAction action = fxaIgnore;
    std::exception_ptr failure;
    try {
      return CopyMergedItemOnce(Index);
    } catch (const EZAException& e) {
      failure = std::current_exception();
      if (!FOpen.Writer) return TZAOutcome::Aborted(failure);
      const TDirItem& item = *FDir.CDir.GetItemPtr(Index);
      const std::string source = item.Work().SrcFileName;
      action = FContext.AskFailure(source.empty() ? item.Name : source, item.Operation, e);
    }
    if (action == fxaAbort) return TZAOutcome::Aborted(failure);
    if (action != fxaRetry) return TZAOutcome::Skipped();
  }
}

TZAOutcome TZACommit::CopyMergedItemOnce(int Index) {
  TDirItem& item = *FDir.CDir.GetItemPtr(Index);
  const std::string progressName = item.Work().SrcFileName;
  if (!FContext.FileProgress(progressName, 0.0, poMerge, ppStart)) return TZAOutcome::Cancelled();
  if (!item.Work().Stream) RaiseDamaged(item, "its archive is not open to copy it from");

  // The other archive is untrusted: its record must lie whole in its file and tell
  // the story its central entry tells, or the copy would carry another item.
  TStream& source = *item.Work().Stream;
  const int64_t from = EffectiveLocalHeaderOffset(item);
  TZALocalRecord local;
  if (!ReadLocalRecord(source, from, local) || local.Header.signature != ZipLocalHeaderSignature)
    RaiseDamaged(item, "no local header at offset " + std::to_string(from) + ", where the central directory places it");
  const TZACentralClaims claims = CentralClaimsOf(item);
  if (!LocalRecordAgrees(local, claims)) RaiseDamaged(item, "its local header disagrees with its central directory entry");
  const std::optional<TZALocalSpan> span = MeasureLocalRecord(source, local, claims.CompressedSize);
  if (!span) RaiseDamaged(item, "its data run past the end of the archive");
  // A merge's records have their data checked too (a repair's were checked before).
  if (FHooks.CheckMergedItem) FHooks.CheckMergedItem(item);

  // A record cut short by a cancel or a failure is no concern here: either ends
  // the commit, whose rollback cuts the archive back.
  TZAArchiveWriter& out = FOut;
  const int64_t start = out.Stream().Position();
  const int64_t length = span->End() - from;
  source.SetPosition(from);
  for (int64_t done = 0; done < length;) {
    const int64_t n = std::min(MergeCopyBlock, length - done);
    if (!out.CopyFrom(source, n)) return TZAOutcome::Cancelled();
    done += n;
    FTally.SizeDone += n;
    if (!FContext.FileProgress(progressName, ZAProgressPercent(done, length), poMerge, ppProcess) ||
        !FContext.OverallProgress(ZAProgressPercent(FTally.SizeDone, FTally.TotalSize), poMerge, ppProcess))
      return TZAOutcome::Cancelled();
  }
  // Only the offset changes; the item's other values are its record's already.
  SetLocalHeaderOffset(item, start, item.CentralDir.unCompSize == Zip64Escape32);
  item.ReleaseStream();
  bool cancelAtEnd = false;
  FContext.Events.FileProgress(progressName, 100.0, poMerge, ppEnd, cancelAtEnd);
  return TZAOutcome::Done();
}
