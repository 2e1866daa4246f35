#include "archiver/operations/write/ZANewItemWriter.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/internal/codec/ZAChunkFeed.h"
#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/format/ZAUnicodeExtra.h"
#include "archiver/internal/format/ZAUnicodePathExtra.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/item/ZAItemExtras.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/internal/workers/ZAPackAhead.h"
#include "archiver/operations/ZAOperationContext.h"
#include "platform/CodePages.h"
#include "platform/DosTime.h"

namespace {

constexpr uint32_t FileCrcUnknown = 0xFFFFFFFF;

// The source of one item's data while it is written, given back exactly once.
class TItemSource {
 public:
  TItemSource() = default;
  TItemSource(const TItemSource&) = delete;
  TItemSource& operator=(const TItemSource&) = delete;
  ~TItemSource() {
    try {
      Release(false);
    } catch (const EStreamError&) {
      // Only a caller's stream that no longer seeks throws here, and only when the
      // write did not finish: the failure (or cancel) that brought us here is what
      // the caller is told of, and a second failure raised while the first unwinds
      // would end the process.
    }
  }

  void OpenFile(std::unique_ptr<TStream> File) {
    FFile = std::move(File);
    FStream = FFile.get();
  }
  void UseItemStream(TDirItem& Item) {
    FItemStream = Item.Work().Stream;
    FStream = FItemStream.get();
    FOwned = Item.Work().bDestroyStream;
    FCallerPosition = FStream->Position();
  }
  TStream* Stream() const { return FStream; }
  // The stream at its position 0: a file just opened stands there already.
  TStream& AtStart() {
    if (!FFile) FStream->SetPosition(0);
    return *FStream;
  }
  int64_t Size() const {
    const int64_t size = FStream->Size();
    return size < 0 ? static_cast<int64_t>(static_cast<uint32_t>(size)) : size;
  }

  // Written: an owned stream is done with (its item lets go of it); failed: an
  // owned stream stays with its item, so that a retry still finds it.  A caller's
  // stream goes back to where the caller had it either way.
  void Release(bool Written, TDirItem* Item = nullptr) {
    if (FFile) {
      FFile.reset();
    } else if (FItemStream) {
      if (!FOwned) FItemStream->SetPosition(FCallerPosition);
      if (FOwned && Written && Item) Item->ReleaseStream();
      FItemStream.reset();
    }
    FStream = nullptr;
  }

 private:
  std::unique_ptr<TStream> FFile;
  std::shared_ptr<TStream> FItemStream;
  TStream* FStream = nullptr;
  bool FOwned = false;
  int64_t FCallerPosition = 0;
};

// The record being written: cut off again unless Keep is called, whatever ends the
// write (a cancel, a failure of the source, an exception).
class TPartialRecord {
 public:
  explicit TPartialRecord(TZAArchiveWriter& Out) : FOut(Out), FStart(Out.Stream().Position()) {}
  ~TPartialRecord() {
    if (FKept) return;
    try {
      FOut.Truncate(FStart);
    } catch (...) {
      // The commit rolls back on the failure that brought us here; this cut is only
      // its first step, and the rollback cuts the stream again.
    }
  }
  TPartialRecord(const TPartialRecord&) = delete;
  TPartialRecord& operator=(const TPartialRecord&) = delete;
  int64_t Start() const { return FStart; }
  void Keep() { FKept = true; }

 private:
  TZAArchiveWriter& FOut;
  int64_t FStart;
  bool FKept = false;
};

// The temporary file one item of a multi-volume archive is written to before it
// goes into the volumes: never published, so gone however the item ends, and
// with the process where the file system makes files without a name.
class TItemTempFile {
 public:
  TItemTempFile(std::unique_ptr<TZAUnpublishedFile> File, TZAArchiveWriter::TDiskFullHandler DiskFull)
      : FFile(std::move(File)), FWriter(FFile->Stream()) {
    FWriter.SetDiskFullHandler(std::move(DiskFull));
  }
  TItemTempFile(const TItemTempFile&) = delete;
  TItemTempFile& operator=(const TItemTempFile&) = delete;
  TZAArchiveWriter& Writer() { return FWriter; }

 private:
  std::unique_ptr<TZAUnpublishedFile> FFile;
  TZAArchiveWriter FWriter;
};

void RemoveExtraBlocks(TDirItem& Item, uint16_t HeaderID) {
  Item.ExtraFields.EraseIf([HeaderID](const TZAExtraBlockView& b) { return b.headerID == HeaderID; });
}

}  // namespace

TZANewItemWriter::TZANewItemWriter(TZAOperationContext& Context, const TComponent* Owner, TZADirManager& Dir,
                                   std::unique_ptr<TZAArchiveWriter>& Archive, TZANewItemSettings Settings,
                                   TZAWorkProgress Work, TZANewItemHooks Hooks)
    : FContext(Context),
      FOwner(Owner),
      FDir(Dir),
      FArchive(Archive),
      FSettings(std::move(Settings)),
      FWork(Work),
      FHooks(std::move(Hooks)) {}

bool TZANewItemWriter::WritesAes(const TDirItem& Item) const {
  // The native layout has no AES extra field, so its items fall back to the
  // traditional cipher rather than becoming unreadable.
  const bool native = FDir.CentralDirEnd.signature == NativeCentralDirEndSignature;
  return IsAesItem(Item, FSettings.ZipFormat && !native, FSettings.CryptoAlgorithm);
}

bool TZANewItemWriter::AskDiskFullRetry() {
  bool cancel = false;
  FContext.Events.DiskFull(-1, FSettings.ArchiveName, cancel);
  return !cancel;
}


int TZANewItemWriter::GetShareModeFlags(TZAFileShareMode ShareMode) {
  switch (ShareMode) {
    case TZAFileShareMode::smShareCompat: return fmShareCompat;
    case TZAFileShareMode::smShareExclusive: return fmShareExclusive;
    case TZAFileShareMode::smShareDenyWrite: return fmShareDenyWrite;
    case TZAFileShareMode::smShareDenyRead: return fmShareDenyRead;
    case TZAFileShareMode::smShareDenyNone: return fmShareDenyNone;
  }
  return 0;
}

namespace {

// A temporary file of Files in TempDir made by Make; a failure names the folder.
template <class TMake>
auto MakeInTempDir(TZAFileSystem& Files, const std::string& TempDir, const TComponent* Owner, TMake Make) {
  try {
    return Make();
  } catch (const EStreamError& failure) {
    const std::string folder = TempDir.empty() ? Files.TempFolder() : TempDir;
    throw WithSystemReason(NativeCannotCreateFile, Owner, ZAIncludeTrailingBackslash(folder) + "FC*", SystemReasonOf(failure));
  }
}

}  // namespace

std::string TZANewItemWriter::MakeTempFileName(TZAFileSystem& Files, const std::string& TempDir,
                                               const TComponent* Owner, std::unique_ptr<TStream>& Stream) {
  TZAFileSystem::TTempFile temp = MakeInTempDir(Files, TempDir, Owner, [&] { return Files.CreateTempFile(TempDir); });
  Stream = std::move(temp.Stream);
  return temp.Name;
}

std::unique_ptr<TZAUnpublishedFile> TZANewItemWriter::MakeTempFile() const {
  TZAFileSystem& files = FContext.Files;
  const std::string& dir = FSettings.TempDir;
  return MakeInTempDir(files, dir, FOwner, [&] { return files.CreateUnpublishedFile(dir); });
}

// ------------------------------------------------------------------ FillNewDirItem

void TZANewItemWriter::FillNewDirItem(int ItemNo, const std::string& FileName, bool FromDisk,
                                     int Attr, time_t DateTime, const std::string& BaseFolder) {
  if (FromDisk) {
    FillNewDiskItem(ItemNo, FileName, MakeStoredName(FContext.Files, FileName, BaseFolder, FContext.Options.StorePath(), BaseFolder),
                    ZALookAtDiskEntry(FContext.Files, FileName));
    return;
  }
  std::string stored = FileName;
  // Archive names use "/" only, whatever separator the caller wrote.
  for (char& c : stored)
    if (c == '\\') c = '/';
  while (!stored.empty() && stored.front() == '/') stored.erase(0, 1);
  if (!stored.empty() && stored.back() == '/') stored.pop_back();
  const uint32_t dos = platform::DateTimeToDos(DateTime == 0 ? std::time(nullptr) : DateTime);
  FillNewItemFields(ItemNo, std::move(stored), std::string(), (Attr & platform::faDirectory) != 0, Attr, dos);
}

void TZANewItemWriter::FillNewDiskItem(int ItemNo, const std::string& FileName, std::string Stored,
                                      const TZADiskEntry& Disk) {
  const uint32_t dos = Disk.DosTime == -1 ? platform::DateTimeToDos(std::time(nullptr))
                                          : static_cast<uint32_t>(Disk.DosTime);
  FillNewItemFields(ItemNo, std::move(Stored), FileName, Disk.IsFolder,
                    Disk.Exists ? Disk.Attr : platform::faArchive, dos);
}

void TZANewItemWriter::FillNewItemFields(int ItemNo, std::string Stored, const std::string& SrcFileName,
                                        bool IsFolder, int Attr, uint32_t DosTime) {
  if (Stored.empty()) return;
  if (IsFolder && Stored.back() != '/') Stored += '/';

  const bool native = !FSettings.ZipFormat;
  TDirItem& item = *FDir.CDir.GetItemPtr(ItemNo);
  item.CentralDir = TZAZipCentralDir{};
  item.CentralDir.signature = native ? NativeCentralDirSignature : ZipCentralDirSignature;
  item.CentralDir.versionMadeBy = FContext.Options.OEMFileNames() ? ZipVersionDefault : ZipVersionAnsiNames;
  item.CentralDir.extractVersion = native ? NativeVersionDefault : item.CentralDir.versionMadeBy;
  item.CentralDir.genPurposeFlag = FSettings.Password.empty() ? 0 : FlagEncrypted;
  item.CentralDir.compMethod = FSettings.CompressionMethod;
  item.CentralDir.lastModTime = static_cast<uint16_t>(DosTime & 0xFFFF);
  item.CentralDir.lastModDate = static_cast<uint16_t>(DosTime >> 16);
  item.CentralDir.crc32 = FileCrcUnknown;
  item.CentralDir.nameLength = static_cast<uint16_t>(platform::CodePointCount(Stored));
  item.CentralDir.externalAttr = static_cast<uint32_t>(Attr);
  item.Modified = true;
  item.EditWork().Password = FSettings.Password;
  item.EditWork().SrcFileName = SrcFileName;
  item.EditWork().CompressionMode = FSettings.CompressionMode;
  item.CompressionMethod = FSettings.CompressionMethod;
  if (IsFolder) {
    item.CentralDir.genPurposeFlag = FlagFolderEntry;
    item.CentralDir.compMethod = MethodStored;
    item.CentralDir.crc32 = 0;
    item.EditWork().CompressionMode = 0;
  }
  FDir.CDir.SetItemName(ItemNo, Stored);
}

// ------------------------------------------------------------------ WriteNewItem

TZAOutcome TZANewItemWriter::WriteNewItem(int Index, TZAPackedFeed* Packed) {
  for (;;) {
    TZAAction action = fxaIgnore;
    std::exception_ptr failure;
    try {
      return WriteNewItemOnce(Index, std::exchange(Packed, nullptr));
    } catch (const EZAException& e) {
      failure = std::current_exception();
      if (!FArchive) return TZAOutcome::Aborted(failure);
      const TDirItem& item = *FDir.CDir.GetItemPtr(Index);
      const std::string failedName = item.Operation == poUpdate ? item.Name : item.Work().SrcFileName;
      FContext.Events.ProcessFileFailure(failedName.empty() ? item.Name : failedName, item.Operation, e.NativeError(),
                                         e.ErrorCode(), e.what(), action);
    }
    if (action == fxaAbort) return TZAOutcome::Aborted(failure);
    if (action != fxaRetry) return TZAOutcome::Skipped();
  }
}

TZAOutcome TZANewItemWriter::WriteNewItemOnce(int Index, TZAPackedFeed* Packed) {
  TZADirArray& dir = FDir.CDir;
  TZAProcessOperation operation = dir.GetItemPtr(Index)->Operation;
  std::string progressName;
  {
    const TDirItem& item = *dir.GetItemPtr(Index);
    progressName = (operation == poAdd || operation == poMove) && !item.Work().SrcFileName.empty()
                       ? item.Work().SrcFileName
                       : item.Name;
  }
  if (!FContext.FileProgress(progressName, 0.0, operation, ppStart)) return TZAOutcome::Cancelled();

  // A multi-volume archive gets the whole record in a temporary file first, and
  // from there through the volume writer (the header kept on one volume).
  std::unique_ptr<TItemTempFile> temp;
  if (FSettings.SpanningMode != TZASpanningMode::smNone)
    temp = std::make_unique<TItemTempFile>(MakeTempFile(), [this] { return AskDiskFullRetry(); });
  TZAArchiveWriter& target = temp ? temp->Writer() : *FArchive;
  TStream& out = target.Stream();
  // A record that does not make it is cut off again, so that the next item (or the
  // directory) starts where this one began; the source goes back as it was.
  TItemSource source;
  TPartialRecord partial(target);
  {
    TDirItem* item = dir.GetItemPtr(Index);
    bool utf8 = false;
    const std::string nameBytes = StoredNameBytes(item->Name, FContext.Options.OEMFileNames(), utf8, FOwner);
    if (utf8)
      item->CentralDir.genPurposeFlag |= FlagUtf8Name;
    else
      item->CentralDir.genPurposeFlag &= static_cast<uint16_t>(~FlagUtf8Name);
    item->bHugeFile = false;

    // A folder's entry never has data, whatever source it was given.
    const bool isFolder = IsFolderItem(*item);
    if (Packed) {
      if (const std::exception_ptr failure = Packed->OpenFailure()) {
        try {
          std::rethrow_exception(failure);
        } catch (const EStreamError& e) {
          throw WithSystemReason(NativeCannotOpenSource, FOwner, item->Work().SrcFileName, SystemReasonOf(e));
        }
      }
    } else if (!isFolder && item->Work().Stream) {
      source.UseItemStream(*item);
    } else if (!isFolder) {
      try {
        // The share mode has no Linux meaning; only regular files are read.
        source.OpenFile(FContext.Files.OpenSourceBelow(item->Work().SrcBase, item->Work().SrcFileName));
      } catch (const EStreamError& e) {
        throw WithSystemReason(NativeCannotOpenSource, FOwner, item->Work().SrcFileName, SystemReasonOf(e));
      }
    }
    const bool hasSource = Packed != nullptr || source.Stream() != nullptr;
    const bool aes = hasSource && WritesAes(*item);

    const int64_t offset = partial.Start();
    const bool always64 = FSettings.Zip64Mode == zmAlways;
    SetLocalHeaderOffset(*item, offset, always64);

    const int64_t sourceSize = Packed ? Packed->Recipe().Size : hasSource ? source.Size() : 0;
    TZALocalFileHeader header;
    const bool native = FDir.CentralDirEnd.signature == NativeCentralDirEndSignature;
    header.signature = native ? NativeLocalHeaderSignature : ZipLocalHeaderSignature;
    uint32_t uncompField = 0;
    // Sizes that may not fit 32 bits send readers to a Zip64 block written now.
    const bool sizesMayNeedZip64 = StoredDataMayReach4GiB(sourceSize) && FSettings.Zip64Mode != zmDisabled;
    if (hasSource) {
      if (sourceSize < Zip64Escape32 && !always64 && !sizesMayNeedZip64) {
        uncompField = static_cast<uint32_t>(sourceSize);
      } else {
        uncompField = Zip64Escape32;
        item->bHugeFile = true;
      }
    }
    const bool zip64Version = offset >= Zip64Escape32 || always64 || (hasSource && sizesMayNeedZip64);
    uint16_t version;
    if (native)
      version = zip64Version ? NativeVersionZip64 : NativeVersionDefault;
    else if (zip64Version)
      version = ZipVersionZip64;
    else
      version = FContext.Options.OEMFileNames() ? ZipVersionDefault : ZipVersionAnsiNames;
    item->CentralDir.versionMadeBy = version;
    item->CentralDir.extractVersion = version;
    header.extractVersion = version;
    header.genPurposeFlag = item->CentralDir.genPurposeFlag;
    header.compMethod = aes ? MethodAes : item->CentralDir.compMethod;
    header.lastModTime = item->CentralDir.lastModTime;
    header.lastModDate = item->CentralDir.lastModDate;
    header.crc32 = item->CentralDir.crc32;
    header.compSize = 0;
    header.unCompSize = uncompField;
    header.nameLength = static_cast<uint16_t>(nameBytes.size());

    if (FSettings.Zip64Mode == zmDisabled && item->bHugeFile)
      throw EZAException(NativeZip64Disabled, FOwner, item->Work().SrcFileName);

    // Extra fields after the name: room for the Zip64 sizes, then the Unicode name.
    const bool zip64Extra = uncompField == Zip64Escape32;
    std::string laterBlocks;
    TZAByteWriter blockWriter(laterBlocks);
    if (FSettings.UnicodeFilenames) {
      const std::string data = MakeUnicodeExtraData(item->Name);
      const TZAExtraFieldDataBlock block = TZAExtraFieldDataBlock::Make(UnicodeNameExtraID, data.data(), data.size());
      RemoveExtraBlocks(*item, UnicodeNameExtraID);
      item->ExtraFields.push_back(block);
      PutExtraBlock(blockWriter, block);
    }
    // A block left from the item's earlier life (an update of a loaded AES item)
    // would make readers take the item for AES, or for its old method.
    RemoveExtraBlocks(*item, AesExtraID);
    if (aes) {
      // An empty source is stored, never deflated, so its AES block must say so.
      const uint16_t actualMethod = sourceSize == 0 ? MethodStored : item->CompressionMethod;
      const auto transform = TAESCryptoTransform::CreateAESEncryption(AesKeyBits(FSettings.CryptoAlgorithm),
                                                                      AesVendorVersion2, actualMethod);
      transform->Initialize(TCryptoTransformMode::Encryption, *item);
      const TZAExtraFieldDataBlock block = transform->GetExtraFieldData();
      item->ExtraFields.push_back(block);
      PutExtraBlock(blockWriter, block);
    }
    // A timestamp block from the item's earlier life would give peers its old time.
    RemoveExtraBlocks(*item, ZA_EXTENDED_TIME_ID);
    if (!native && MarkRawDiskName(*item)) PutExtraBlock(blockWriter, item->ExtraFields.back());
    // A name that is not plain ASCII also goes in a Unicode Path block (see
    // ZAUnicodePathExtra.h); one from the item's earlier life would name the old bytes.
    RemoveExtraBlocks(*item, UnicodePathExtraID);
    if (NeedsUnicodePathBlock(nameBytes) && AddUnicodePathBlock(*item, nameBytes, item->Name))
      PutExtraBlock(blockWriter, item->ExtraFields.back());
    // The Zip64 block holds the compressed size only once the data are written.
    auto extraArea = [&](uint64_t compSize) {
      std::string area;
      TZAByteWriter areaWriter(area);
      if (zip64Extra) PutLocalZip64Block(areaWriter, static_cast<uint64_t>(sourceSize), compSize);
      return area + laterBlocks;
    };
    const std::string extras = extraArea(0);
    if (extras.size() > MaxFieldLength16) throw EZAException(NativeNameTooLong, FOwner, item->Name);

    const std::string record = BuildLocalRecord(header, nameBytes, extras);
    if (!target.Write(record.data(), static_cast<int64_t>(record.size()))) return TZAOutcome::Cancelled();

    if (hasSource) {
      std::optional<TZAReadingFeed> reading;
      if (!Packed)
        reading.emplace(source.AtStart(), MakePackRecipe(*item, sourceSize, WritesAes(*item), FSettings.CryptoAlgorithm),
                        FSettings.PackTools);
      TZAItemCompressor compressor(FContext, FOwner, FSettings.Zip64Mode, FWork);
      const TZAOutcome compressed =
          compressor.CompressItem(Packed ? static_cast<TZAChunkFeed&>(*Packed) : *reading, target, *item);
      // A temporary file the disk-full event gave up on is a failure the caller
      // hears of (the archive's own refusal is the commit's to tell).
      if (!compressed.IsDone() && temp && target.DiskFullRefused())
        return TZAOutcome::Aborted(std::make_exception_ptr(EZAException(NativeDiskFull, FOwner)));
      if (!compressed.IsDone()) return compressed;
      header.crc32 = item->CentralDir.crc32;
      // With the Zip64 extra in the local header both 32-bit sizes must send the
      // reader there.
      header.compSize = zip64Extra ? Zip64Escape32 : item->CentralDir.compSize;
      header.compMethod = item->CentralDir.compMethod;
      if (sourceSize == 0 && !aes) header.compMethod = MethodStored;
      const int64_t dataEnd = out.Position();
      const std::string rewritten = BuildLocalRecord(header, nameBytes, extraArea(EffectiveCompressedSize(*item)));
      out.SetPosition(partial.Start());
      const bool ok = target.Write(rewritten.data(), static_cast<int64_t>(rewritten.size()));
      out.SetPosition(dataEnd);
      if (!ok) return TZAOutcome::Cancelled();
    } else {
      item->CentralDir.crc32 = 0;
      item->CentralDir.compSize = 0;
      item->CentralDir.unCompSize = 0;
    }
    // The item counts as written only once its bytes have left the buffer: a
    // full disk is this item's failure, not a later one's.
    if (FContext.Cancel.Cancelled() || !target.HandOn()) return TZAOutcome::Cancelled();
    if (temp) {
      const TZAOutcome copied = FHooks.CopyRecordToVolumes(*item, out, static_cast<int64_t>(record.size()));
      if (copied.Stops()) return copied;
    }
    // The directory stores the name in the bytes this local header holds.
    item = dir.GetItemPtr(Index);
    item->KeepRawName(nameBytes);
    source.Release(true, item);
    partial.Keep();
  }
  // A cancel at the end keeps this item and stops the next.
  FContext.FileProgress(progressName, 100.0, operation, ppEnd);
  return TZAOutcome::Done();
}
