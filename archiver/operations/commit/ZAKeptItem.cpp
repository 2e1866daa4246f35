// A kept item's record copied from a commit's saved tail to its new place, with a
// new local header when the item was renamed (a step of TZACommit).
#include <algorithm>
#include <optional>
#include <string>

#include "archiver/operations/commit/ZACommit.h"

#include "archiver/ZAErrorCodes.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemExtras.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/format/ZAUnicodePathExtra.h"
#include "archiver/internal/io/ZAArchiveTail.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/ZAOutcome.h"

namespace {

[[noreturn]] void RaiseDamaged() { throw EZAException(NativeArchiveDamaged, nullptr); }

}  // namespace

int64_t TZACommit::NextRecordStart(int64_t Offset) {
  if (FRecordStarts.empty()) {
    const TZADirArray& snap = FDir.RBCDir;
    FRecordStarts.reserve(static_cast<size_t>(snap.Count()) + 1);
    for (int j = 0; j < snap.Count(); ++j) FRecordStarts.push_back(EffectiveLocalHeaderOffset(*snap.GetItemPtr(j)));
    std::sort(FRecordStarts.begin(), FRecordStarts.end());
    FRecordStarts.push_back(std::max(FSavedDirOffset, FRecordStarts.empty() ? 0 : FRecordStarts.back()));
  }
  return *std::upper_bound(FRecordStarts.begin(), FRecordStarts.end() - 1, Offset);
}

uint64_t TZACommit::KeptCompressedSize(TStream& Stream, int64_t StreamStart, const TDirItem& Old) {
  const int64_t offset = EffectiveLocalHeaderOffset(Old);
  TZALocalRecord local;
  if (!ReadLocalRecord(Stream, offset - StreamStart, local)) RaiseDamaged();
  const uint64_t central = EffectiveCompressedSize(Old);
  const std::optional<uint64_t> size =
      SoundCompressedSize(Stream, local, central, NextRecordStart(offset) - StreamStart);
  if (size) return *size;
  const std::string localSays =
      local.HasDataDescriptor() || !local.CompressedSize
          ? std::string("its data descriptor")
          : "its local header (" + std::to_string(*local.CompressedSize) + " bytes)";
  throw EZAException(NativeArchiveDamaged, FOwner,
                     TZAMessageText{"Archive \"" + ArchiveName() + "\" is damaged (the central directory gives \"" +
                                    Old.Name + "\" a compressed size of " + std::to_string(central) +
                                    " bytes, which disagrees with " + localSays +
                                    ", and neither ends where the next record begins) and is left unchanged: "
                                    "RepairArchive writes a sound copy of it"});
}

TZAOutcome TZACommit::RewriteKeptItem(int Index) {
  // Only an item with an old record is kept, and its record lies in the saved tail;
  // an item with neither new data nor an old record cannot be written at all.
  if (!FTail) throw EZAException(NativeKeptItemIndex, FOwner);
  TZADirArray& live = FDir.CDir;
  const TZADirArray& snap = FDir.RBCDir;
  const int j = live.GetItemPtr(Index)->SnapshotIndex;
  if (j < 0 || j >= snap.Count()) RaiseDamaged();
  const TDirItem& old = *snap.GetItemPtr(j);
  {
    // An item whose new data did not make it takes its old entry back whole.
    const TDirItem& l = *live.GetItemPtr(Index);
    const bool newData = l.Modified && l.Operation != poRename && l.Operation != poChangeAttr &&
                         l.Operation != poChangeComment;
    if (newData) live.SetItem(Index, old);
  }
  TDirItem& item = *live.GetItemPtr(Index);
  const bool rename = item.Modified && item.Operation == poRename;

  // Kept records come from the archive as it was, which is untrusted: every
  // length is taken from the local header itself and checked against the tail.
  // A record that others share would be copied once for each of them.
  if (FDir.RecordOverlapsAnother(EffectiveLocalHeaderOffset(old))) RaiseDamaged();
  TStream& tail = FTail->Bytes();
  const int64_t tailOff = EffectiveLocalHeaderOffset(old) - FTail->Start();
  TZALocalRecord local;
  if (!ReadLocalRecord(tail, tailOff, local)) RaiseDamaged();
  // unzip reads a record by its local header: copied with another size, it would
  // overlap the next record or leave bytes behind.
  const uint64_t size = KeptCompressedSize(tail, FTail->Start(), old);
  if (size != EffectiveCompressedSize(old))
    SetEscapingToZip64(item, item.CentralDir.compSize, &TZAZip64ExtendedInfo::compSize, static_cast<int64_t>(size),
                       old.CentralDir.compSize == Zip64Escape32);
  const std::optional<TZALocalSpan> span = MeasureLocalRecord(tail, local, size);
  if (!span) RaiseDamaged();
  TZALocalFileHeader& header = local.Header;
  const int64_t dataOff = span->DataStart;
  const int64_t dataLen = span->End() - dataOff;  // the data descriptor included

  TZAArchiveWriter& out = FOut;
  const int64_t newPos = out.Stream().Position();
  SetLocalHeaderOffset(item, newPos, old.CentralDir.unCompSize == Zip64Escape32);

  if (!rename) {
    tail.SetPosition(tailOff);
    // Kept records are handed on with whatever follows them: a full disk then
    // stops the commit as a whole, which rolls back anyway.
    if (!out.CopyFrom(tail, span->End() - tailOff)) return TZAOutcome::Cancelled();
    return TZAOutcome::Done();
  }
  bool utf8 = false;
  const std::string nameBytes = StoredNameBytesForHost(item.Name, FContext.Options.OEMFileNames(),
                                                       item.CentralDir.versionMadeBy, utf8, FOwner);
  if (header.signature == ZipLocalHeaderSignature) MarkRawDiskName(item);
  if (utf8) {
    item.CentralDir.genPurposeFlag |= FlagUtf8Name;
    header.genPurposeFlag |= FlagUtf8Name;
  } else {
    item.CentralDir.genPurposeFlag &= static_cast<uint16_t>(~FlagUtf8Name);
    header.genPurposeFlag &= static_cast<uint16_t>(~FlagUtf8Name);
  }
  // The new name's bytes differ from the ones any Unicode Path block was made for.
  item.ExtraFields.EraseIf([](const TZAExtraBlockView& b) { return b.headerID == UnicodePathExtraID; });
  if (NeedsUnicodePathBlock(nameBytes)) AddUnicodePathBlock(item, nameBytes, item.Name);
  // The descriptor that is copied along is read by the old header's Zip64 block:
  // the new header has one exactly when the old one had.
  const std::string extras =
      LocalExtraArea(local.HasZip64Block, EffectiveUncompressedSize(old), size, item.ExtraFields);
  if (extras.size() > MaxFieldLength16) throw EZAException(NativeWriteToStreamError, FOwner);
  const std::string record = BuildLocalRecord(header, nameBytes, extras);
  tail.SetPosition(dataOff);
  if (!out.Write(record.data(), static_cast<int64_t>(record.size())) || !out.CopyFrom(tail, dataLen))
    return TZAOutcome::Cancelled();
  // The directory stores the name in the bytes this local header now holds.
  item.KeepRawName(nameBytes);
  return TZAOutcome::Done();
}
