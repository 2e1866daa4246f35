// The archiver's new-item writing: each call runs the new-item writer
// (TZANewItemWriter) or the item compressor (TZAItemCompressor) with this
// archiver's open archive, settings and running operation's context.  The copy of
// a record into the volumes, which is the volume layer's, stays here.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/internal/codec/ZAChunkFeed.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/volumes/ZAVolumeWriter.h"
#include "archiver/operations/write/ZAItemCompressor.h"
#include "archiver/operations/write/ZANewItemWriter.h"
#include "archiver/state/ZAArchiverState.h"

void TZABaseArchiver::WithNewItemWriter(const std::function<void(TZANewItemWriter&)>& Use) {
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  TZANewItemSettings settings{Settings(), &FState->FPackTools};
  TZANewItemHooks hooks;
  hooks.CopyRecordToVolumes = [this](TDirItem& Item, TStream& Record, int64_t HeaderSize) {
    return CopyRecordToVolumes(Item, Record, HeaderSize);
  };
  TZANewItemWriter writer(context, this, *DMHandle, FArchive, std::move(settings),
                          TZAWorkProgress{FState->FTally.SizeDone, FState->FTally.TotalSize}, std::move(hooks));
  Use(writer);
}

TZAOutcome TZABaseArchiver::WriteNewItem(int Index, TZAPackedFeed* Packed) {
  UpdateCompressionMethod();
  std::optional<TZAOutcome> outcome;
  WithNewItemWriter([&](TZANewItemWriter& Writer) { outcome = Writer.WriteNewItem(Index, Packed); });
  return *outcome;
}

void TZABaseArchiver::FillNewDirItem(int ItemNo, const std::string& FileName, bool FromDisk, int Attr,
                                     time_t DateTime, const std::string& BaseFolder) {
  WithNewItemWriter(
      [&](TZANewItemWriter& Writer) { Writer.FillNewDirItem(ItemNo, FileName, FromDisk, Attr, DateTime, BaseFolder); });
}

int TZABaseArchiver::GetShareModeFlags(TZAFileShareMode ShareMode) {
  return TZANewItemWriter::GetShareModeFlags(ShareMode);
}

std::string TZABaseArchiver::MakeTempFileName(std::unique_ptr<TStream>& Stream) const {
  return TZANewItemWriter::MakeTempFileName(FileSystem(), FState->FTempDir, this, Stream);
}

bool TZABaseArchiver::CompressItem(TZAChunkFeed& Feed, TStream& OutStream, TDirItem& Item) {
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  TZAItemCompressor compressor(context, this, FZip64Mode, TZAWorkProgress{FState->FTally.SizeDone, FState->FTally.TotalSize});
  // The archive's own bytes take the archive writer's road; another stream gets
  // the same disk-full road through a writer of its own.
  if (FArchive && FArchive->IsWriteStream(OutStream)) return compressor.CompressItem(Feed, *FArchive, Item).IsDone();
  TZAArchiveWriter out(OutStream);
  out.SetDiskFullHandler([this] { return AskDiskFullRetry(); });
  return compressor.CompressItem(Feed, out, Item).IsDone();
}

TZAPackRecipe TZABaseArchiver::PackRecipeFor(const TDirItem& Item, int64_t Size) const {
  return MakePackRecipe(Item, Size, IsAesItem(Item), FZACryptoAlgorithm);
}

bool TZABaseArchiver::IsAesItem(const TDirItem& Item) const {
  // The native layout has no AES extra field, so its items fall back to
  // the traditional cipher rather than becoming unreadable.
  const bool native = DMHandle && DMHandle->CentralDirEnd.signature == NativeCentralDirEndSignature;
  return ::IsAesItem(Item, FState->isZIPFormat && !native, FZACryptoAlgorithm);
}

// ------------------------------------------------------------------ into the volumes

TZAOutcome TZABaseArchiver::CopyRecordToVolumes(TDirItem& Item, TStream& Record, int64_t HeaderSize) {
  // Bytes in the volumes cannot be taken back one item at a time: whatever stops the
  // copy stops the commit, whose rollback deletes the volumes.
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  TZAVolumeWriter volumes = VolumeWriter(context);
  bool cancel = false;
  try {
    Record.SetPosition(0);
    volumes.CopyStreamToVolumes(Record, cancel, HeaderSize, 0, false);
    Item.CentralDir.diskNumberStart = static_cast<uint16_t>(FOpenArchive->FVolumeNumberInfo.VolumeNumber());
    SetLocalHeaderOffset(Item, ArchiveStream()->Position() - HeaderSize, FZip64Mode == zmAlways);
    volumes.CopyStreamToVolumes(Record, cancel, -1, -1, true);
  } catch (const std::exception&) {
    return TZAOutcome::Aborted(std::current_exception());
  }
  return cancel ? TZAOutcome::Cancelled() : TZAOutcome::Done();
}
