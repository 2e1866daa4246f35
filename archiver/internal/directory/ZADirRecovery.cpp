// RecoverDir: a directory rebuilt from the items' local headers, for an archive
// whose central directory is missing or cannot be read.
//
// One pass (ZAHeaderScan.h) reads the whole stream in large windows and keeps the
// local headers the rebuild takes and the data descriptors their items need (a
// descriptor with its CRC-32 and sizes, in both the 32-bit and the Zip64 form).
// Then each of those headers, in stream order, is read through the local-record
// module; it is taken when it is plausible: its name and extra area lie in the
// stream, its compressed size is the Zip64 escape or smaller than the stream (or,
// in a header whose other fields are an item's, larger: the item of an archive cut
// inside it, read as far as its bytes go when damaged data are wanted), and its
// extra area is at most 260 bytes.  The scan does not skip an item's data, so
// an archive stored inside an item contributes its own items too (a repair that
// copies the item whole does not take them again); it skips the header area (name
// and extra) of the header it took last.
//
// An item whose header defers its CRC-32 and sizes to a data descriptor (flag bit
// 3) takes them from the first descriptor behind its data whose compressed size is
// exactly the distance from the data's start: a signature inside the data (a
// stored zip file) cannot be taken for the item's own descriptor.  The descriptor's
// signature is optional, and some writers leave it out: such a descriptor is the
// 12 (or, Zip64, 20) bytes right before the next record or the stream's end, and
// is taken by the same test of its compressed size.
//
// After a rebuild the data of an item may run up to the end of the last item found,
// and that is where an update writes its new items and directory: never over a
// rebuilt item.  The damaged directory behind them is dropped by such an update.
#include <algorithm>
#include <optional>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/directory/ZAHeaderScan.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "platform/Streams.h"

namespace {

// The headers are read again through a reader of blocks this large: one block
// holds the records of a dozen small items, where each record read straight from
// the stream cost a size query, a seek and two or three reads.  A larger block
// only copies more of a large item's data that nobody looks at.
constexpr int64_t RecordBlockSize = 64 << 10;

using TDescriptor = TZADataDescriptorValues;

// Sets a size field and, where it needs 64 bits, its Zip64 value (the item's Zip64
// values are made only then: most items have none).
void SetSize(uint32_t& field, int64_t TZAZip64ExtendedInfo::*zip64Field, uint64_t value, TDirItem& item) {
  if (value < Zip64Escape32) {
    field = static_cast<uint32_t>(value);
    return;
  }
  field = Zip64Escape32;
  item.EditZip64ExtInfo().*zip64Field = static_cast<int64_t>(std::min<uint64_t>(value, static_cast<uint64_t>(INT64_MAX)));
  item.bHugeFile = true;
}

// An item whose descriptor is lost (an archive cut inside the item): its data may
// run up to the next header or the end, and give at most what deflate can make of
// them (1,032 bytes a byte), so that its extraction goes as far as the data do and
// then fails its check.
TDescriptor UnknownSizes(const TZAHeaderScan& scan, const TZALocalRecord& local, int64_t streamSize) {
  constexpr uint64_t MaxDeflateRatio = 1032;
  const int64_t dataStart = local.DataStart();
  const int64_t limit = scan.FirstSignatureFrom(dataStart).value_or(streamSize);
  const auto compressed = static_cast<uint64_t>(std::max<int64_t>(limit - dataStart, 0));
  const bool stored = local.Header.compMethod == MethodStored;
  return {local.Header.crc32, compressed, stored ? compressed : compressed * MaxDeflateRatio};
}

}  // namespace

void TZADirManager::RecoverDir(uint32_t foundSignature, const std::string& why) {
  CDir.Clear();
  // The items of a spanned or split archive lie in other files than this one.
  if (FArc.DirSpanningMode() != TZASpanningMode::smNone) throw EZAException(NativeRecoverDirFailed, nullptr);
  RebuildDirFromLocalHeaders(foundSignature);
  StubSize = 0;
  DirRebuilt = true;
  StructureDamage = why + "; the directory was rebuilt from the local headers";
}

void TZADirManager::RebuildDirFromLocalHeaders(uint32_t foundSignature) {
  TStream& stream = *CompressedStream();
  const int64_t streamSize = stream.Size();
  const bool zip = FArc.DirIsZipFormat();
  const uint32_t localSignature = zip ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  const TZAHeaderScan scan = ScanLocalHeaders(stream, localSignature, zip ? ZipCentralDirSignature : NativeCentralDirSignature);

  int64_t itemsEnd = 0;
  TZAArchiveReader records(stream, RecordBlockSize);
  // The scan took these headers, and dropped the signatures inside their name and
  // extra areas, by their 30 bytes and the stream's size alone.  Reading one again
  // fails only when the stream ends before its size says; that header is then
  // dropped, and the look-alikes inside it stay dropped with it.
  for (const int64_t position : scan.Headers) {
    TZALocalRecord local;
    if (!ReadLocalRecord(records, position, local) || local.Header.signature != localSignature) continue;
    std::optional<TDescriptor> descriptor = scan.DescriptorFor(local.DataStart(), local.HasZip64Block);
    const bool sizesUnknown = local.Header.compSize == 0 || !local.CompressedSize;
    if (local.HasDataDescriptor() && !descriptor && sizesUnknown) descriptor = UnknownSizes(scan, local, streamSize);
    AppendRebuiltItem(local, foundSignature == ZipCentralDirEndSignature, descriptor);
    const TDirItem& item = *CDir.GetItemPtr(CDir.Count() - 1);
    const std::optional<TZALocalSpan> span = MeasureLocalRecord(records, local, EffectiveCompressedSize(item));
    itemsEnd = std::max(itemsEnd, span ? span->End() : streamSize);
  }
  // A file in which no item can be found is no archive: opening it must not let
  // an update write over its bytes.
  if (CDir.Count() == 0) throw EZAException(NativeInvalidArchiveFile, nullptr);
  CentralDirOffset = itemsEnd;
}

// One item made of a local header, as the central header that the archive lost
// would have described it.
void TZADirManager::AppendRebuiltItem(const TZALocalRecord& local, bool zipFormatEnd,
                                      const std::optional<TZADataDescriptorValues>& descriptor) {
  const int i = CDir.Count();
  CDir.SetItemCount(i + 1);
  const TZALocalFileHeader& h = local.Header;
  {
    TDirItem& item = *CDir.GetItemPtr(i);
    TZAZipCentralDir& cd = item.CentralDir;
    cd.signature = FArc.DirIsZipFormat() ? ZipCentralDirSignature : NativeCentralDirSignature;
    cd.versionMadeBy = h.extractVersion;
    cd.extractVersion = h.extractVersion;
    cd.genPurposeFlag = h.genPurposeFlag;
    cd.compMethod = h.compMethod;
    cd.lastModTime = h.lastModTime;
    cd.lastModDate = h.lastModDate;
    cd.crc32 = h.crc32;
    cd.compSize = h.compSize;
    cd.unCompSize = h.unCompSize;
    cd.nameLength = h.nameLength;
    cd.extraLength = h.extraLength;
    item.CompressionMethod = h.compMethod;
    if ((h.genPurposeFlag & FlagEncrypted) != 0 && !IsNativeExtractVersion(h.extractVersion))
      item.ZAEncryptionAlgorithm = TZACryptoAlgorithm::caPkzipClassic;
  }
  CDir.SetItemName(i, DecodeStoredName(local.Name, h.genPurposeFlag, FArc.DirOEMFileNames(), zipFormatEnd));
  const auto rename = [this, i](const std::string& name) { CDir.SetItemName(i, name); };
  if (!local.Extra.empty()) ReadExtraBlocks(*CDir.GetItemPtr(i), local.Extra, TZAExtraKind::Local, rename);
  FinishItemName(*CDir.GetItemPtr(i), local.Name, rename);

  TDirItem& item = *CDir.GetItemPtr(i);
  TZAZipCentralDir& cd = item.CentralDir;
  using TZip64 = TZAZip64ExtendedInfo;
  if (h.unCompSize == Zip64Escape32) SetSize(cd.unCompSize, &TZip64::uncompSize, local.UncompressedSize.value_or(0), item);
  if (h.compSize == Zip64Escape32) SetSize(cd.compSize, &TZip64::compSize, local.CompressedSize.value_or(0), item);
  if (local.HasDataDescriptor() && descriptor) {
    cd.crc32 = descriptor->Crc;
    SetSize(cd.compSize, &TZip64::compSize, descriptor->CompressedSize, item);
    SetSize(cd.unCompSize, &TZip64::uncompSize, descriptor->UncompressedSize, item);
  }
  SetLocalHeaderOffset(item, local.Offset);
  // A folder is what its name says; an empty file stays a file.
  const bool folder = !item.Name.empty() && item.Name.back() == '/';
  cd.externalAttr = folder ? ItemFolderAttr : ItemArchiveAttr;
}
