// What a repair does with an item, and the check of its data (see ZARepairPlan.h).
#include "archiver/operations/repair/ZARepairPlan.h"

#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/read/ZAItemPassword.h"
#include "archiver/operations/read/ZAItemReader.h"
#include "platform/Streams.h"

std::optional<int64_t> TZARepairPlanner::WholeRecordEnd(TStream& Archive, int ItemNo) const {
  const TDirItem& item = *FSource.Archive.Dir.CDir.GetItemPtr(ItemNo);
  TZALocalRecord local;
  const uint32_t signature = FSource.Archive.Settings.ZipFormat ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  if (!ReadLocalRecord(Archive, EffectiveLocalHeaderOffset(item), local) || local.Header.signature != signature)
    return std::nullopt;
  if (!LocalRecordAgrees(local, CentralClaimsOf(item))) return std::nullopt;
  // A record is copied as it lies only when readers take its header as it lies:
  // its extra area a run of whole blocks, its sizes readable where it does not
  // defer them to a descriptor (escaped without a Zip64 block they say nothing),
  // and the flags readers compare with the directory's (encryption, a UTF-8 name,
  // a descriptor behind the data) the same.
  if (!IsWholeExtraArea(local.Extra)) return std::nullopt;
  if (!local.HasDataDescriptor() && (!local.CompressedSize || !local.UncompressedSize)) return std::nullopt;
  constexpr uint16_t comparedFlags = FlagEncrypted | FlagUtf8Name | FlagDataDescriptor;
  if ((local.Header.genPurposeFlag & comparedFlags) != (item.CentralDir.genPurposeFlag & comparedFlags))
    return std::nullopt;
  const uint64_t size = EffectiveCompressedSize(item);
  // Data whose descriptor gives another size than the directory's do not end where
  // the directory says: a copy cut there would not read.
  if (local.HasDataDescriptor() && !DescriptorGivesSize(Archive, local, size)) return std::nullopt;
  const std::optional<TZALocalSpan> span = MeasureLocalRecord(Archive, local, size);
  if (!span) return std::nullopt;
  return span->End();
}

TZARepairPlan TZARepairPlanner::PlanRepairItem(TStream& Archive, int ItemNo) const {
  TZARepairPlan plan;
  plan.RecordEnd = WholeRecordEnd(Archive, ItemNo);
  plan.Road = RepairRoadBeforeCheck(Archive, ItemNo, plan.RecordEnd);
  return plan;
}

// Copy what passes its check, and what cannot be checked here (kept as it is,
// nothing lost); recover what fails.
TZARepairRoad TZARepairPlanner::RepairRoadBeforeCheck(TStream& Archive, int ItemNo,
                                                      const std::optional<int64_t>& RecordEnd) const {
  if (!FSource.Archive.Settings.ZipFormat || !RecordEnd) return TZARepairRoad::Recover;
  const TDirItem& item = *FSource.Archive.Dir.CDir.GetItemPtr(ItemNo);
  const bool decodable = item.CompressionMethod == MethodStored || item.CompressionMethod == MethodDeflated;
  if (IsFolderItem(item)) {
    // A folder holds nothing: a record that claims data, a CRC-32 or encryption is
    // written anew as the folder it is.  An empty deflate stream (Java writes one
    // for a folder) goes through the check.
    const bool claims = item.CentralDir.crc32 != 0 || EffectiveUncompressedSize(item) != 0 ||
                        (item.CentralDir.genPurposeFlag & FlagEncrypted) != 0;
    if (EffectiveCompressedSize(item) == 0 && !claims) return TZARepairRoad::Copy;
    if (claims || !decodable) return TZARepairRoad::Recover;
    return TZARepairRoad::Check;
  }
  if (!decodable) return TZARepairRoad::Copy;
  if ((item.CentralDir.genPurposeFlag & FlagEncrypted) != 0) {
    try {
      // Encrypted with another password: it stays readable with that one.
      if (FSource.Password.empty() || !EncryptionHeaderAccepts(FSource.Archive, ItemNo, FSource.Password, &Archive))
        return TZARepairRoad::Copy;
    } catch (const EZAException&) {
      return TZARepairRoad::Recover;
    }
  }
  return TZARepairRoad::Check;
}

TZAItemRead ReadSourceItem(const TZARepairSource& Source, int ItemNo, TStream& Stream, TZASourceRead How) {
  TZAReadArchive archive = Source.Archive;
  archive.Settings.ExtractCorrupted = How == TZASourceRead::Recover;
  archive.DataMustFill = How == TZASourceRead::Check;
  const TZAArchiveReadLock lock(Source.ReadLock, false);
  // The archive may have changed since the last read (a caller's stream is the
  // caller's to write): the reader asks its size again.
  if (archive.Writer != nullptr) archive.Writer->ForgetReadBlock();
  TZACancelToken cancel;
  TZAOperationContext context{Source.Context.Events, cancel, Source.Context.Files, Source.Context.Options};
  TZAItemReader reader(context, archive, Source.Password, Source.Buffers);
  const TZAItemRead read = reader.ExtractItemToStream(ItemNo, Stream, 0, 0, &Source.Password);
  if (read == TZAItemRead::Cancelled || read == TZAItemRead::Refused) Source.Context.Cancel.Cancel();
  return read;
}

bool TZARepairPlanner::PassesDataCheck(int ItemNo) const {
  try {
    TNullStream nothing;
    // The record is copied as its header claims it: data that end short of it
    // would pass the bytes after them off as the item's.
    ReadSourceItem(FSource, ItemNo, nothing, TZASourceRead::Check);
  } catch (const EZAException&) {
    return false;
  } catch (const EStreamError&) {
    return false;
  }
  return true;
}
