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
// extra area is at most 260 bytes or a run of whole blocks.  The scan does not skip an item's data, so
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
// Bytes the disk cannot read are stepped over by the scan (ZAHeaderScan.h), which
// goes on after them; the directory manager keeps them (Unreadable), and the damage
// it notes names them.  A file in which no item can be read is no archive.
//
// After a rebuild the data of an item may run up to the end of the last item found,
// and that is where an update writes its new items and directory: never over a
// rebuilt item.  The damaged directory behind them is dropped by such an update.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/directory/ZAHeaderScan.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"

namespace {

// The headers are read again through a reader of blocks this large: one block
// holds the records of a dozen small items, where each record read straight from
// the stream cost a size query, a seek and two or three reads.  A larger block
// only copies more of a large item's data that nobody looks at.
constexpr int64_t RecordBlockSize = 64 << 10;

using TDescriptor = TZADataDescriptorValues;

// Bytes that hold more than ASCII and are valid UTF-8, as readers guess a name's.
bool IsUtf8BeyondAscii(const std::string& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
         platform::IsValidUtf8(bytes);
}

// Sets a size field to a size the headers state, as far as a stream position goes.
void SetSize(uint32_t& field, int64_t TZAZip64ExtendedInfo::*zip64Field, uint64_t value, TDirItem& item) {
  const uint64_t clamped = std::min<uint64_t>(value, static_cast<uint64_t>(INT64_MAX));
  SetEscapingToZip64(item, field, zip64Field, static_cast<int64_t>(clamped));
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

// The CRC-32 and sizes of an item whose header defers them: its descriptor, or what
// its data may be when that is lost.
std::optional<TDescriptor> DeferredSizes(const TZAHeaderScan& scan, const TZALocalRecord& local, int64_t streamSize) {
  std::optional<TDescriptor> descriptor = scan.DescriptorFor(local.DataStart(), local.HasZip64Block);
  const bool sizesUnknown = local.Header.compSize == 0 || !local.CompressedSize;
  if (local.HasDataDescriptor() && !descriptor && sizesUnknown) descriptor = UnknownSizes(scan, local, streamSize);
  return descriptor;
}

// A local header the scan took, as a repair matches it with the directory's items.
struct TFoundHeader {
  TZALocalRecord Local;
  std::string Name;  // decoded, as a rebuilt item would be named
  bool Taken = false;
};

// Where a record of the directory lies, header to the end of its data.
struct TRecordSpan {
  int64_t Start = 0;
  int64_t End = 0;
};

// Whether position lies inside one of spans (sorted by start), after its header's
// first byte.
bool InsideARecord(const std::vector<TRecordSpan>& spans, const std::vector<int64_t>& reachSoFar, int64_t position) {
  const auto after = std::lower_bound(spans.begin(), spans.end(), position,
                                      [](const TRecordSpan& span, int64_t p) { return span.Start < p; });
  if (after == spans.begin()) return false;
  return reachSoFar[static_cast<size_t>(after - spans.begin()) - 1] > position;
}

}  // namespace

void TZADirManager::RecoverDir(uint32_t foundSignature, const std::string& why) {
  const TCentralFactsByOffset readBefore = CentralFactsReadSoFar();
  CDir.Clear();
  // The items of a spanned or split archive lie in other files than this one.
  if (FArc.DirSpanningMode() != TZASpanningMode::smNone) throw EZAException(NativeRecoverDirFailed, nullptr);
  RebuildDirFromLocalHeaders(foundSignature, readBefore);
  StubSize = 0;
  DirRebuilt = true;
  StructureDamage = why + "; the directory was rebuilt from the local headers";
  if (!Unreadable.empty()) StructureDamage += "; " + UnreadableBytesText(Unreadable);
}

// The central headers a broken directory held before the break are read whole
// (a windowed directory let go of most of its own, and is rebuilt without them).
TZADirManager::TCentralFactsByOffset TZADirManager::CentralFactsReadSoFar() const {
  TCentralFactsByOffset facts;
  if (CDir.Windowed()) return facts;
  for (int i = 0; i < CDir.Count(); ++i) {
    const TDirItem& item = *std::as_const(CDir).GetItemPtr(i);
    // A header the break cut inside its extra area or comment has no raw name kept.
    if (!item.RawNameKept) continue;
    const TZAZipCentralDir& cd = item.CentralDir;
    facts.emplace(EffectiveLocalHeaderOffset(item),
                  TCentralFacts{item.RawName(), cd.versionMadeBy, static_cast<uint16_t>(cd.genPurposeFlag & FlagUtf8Name),
                                cd.internalAttr, cd.externalAttr});
  }
  return facts;
}

void TZADirManager::RebuildDirFromLocalHeaders(uint32_t foundSignature, const TCentralFactsByOffset& readBefore) {
  TStream& stream = *CompressedStream();
  const int64_t streamSize = stream.Size();
  const bool zip = FArc.DirIsZipFormat();
  const uint32_t localSignature = zip ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  const TZAHeaderScan scan = ScanLocalHeaders(stream, localSignature, zip ? ZipCentralDirSignature : NativeCentralDirSignature);
  for (const TZAByteRange& range : scan.Unreadable) AddUnreadable(Unreadable, range);

  int64_t itemsEnd = 0;
  // Without an end record the archive is read as the format an update writes it in.
  const bool zipFormatEnd = (foundSignature != 0 ? foundSignature : CentralDirEnd.signature) == ZipCentralDirEndSignature;
  TZAArchiveReader records(stream, RecordBlockSize);
  // The scan took these headers, and dropped the signatures inside their name and
  // extra areas, by their 30 bytes and the stream's size alone.  Reading one again
  // fails only when the stream ends before its size says; that header is then
  // dropped, and the look-alikes inside it stay dropped with it.
  for (const int64_t position : scan.Headers) {
    TZALocalRecord local;
    if (!ReadLocalRecord(records, position, local) || local.Header.signature != localSignature) continue;
    const auto old = readBefore.find(local.Offset);
    const bool same = old != readBefore.end() && old->second.RawName == local.Name;
    AppendRebuiltItem(local, zipFormatEnd, DeferredSizes(scan, local, streamSize), same ? &old->second : nullptr);
    const TDirItem& item = *CDir.GetItemPtr(CDir.Count() - 1);
    const std::optional<TZALocalSpan> span = MeasureLocalRecord(records, local, EffectiveCompressedSize(item));
    itemsEnd = std::max(itemsEnd, span ? span->End() : streamSize);
  }
  // A file in which no item can be found is no archive: opening it must not let
  // an update write over its bytes.
  if (CDir.Count() == 0) throw EZAException(NativeInvalidArchiveFile, nullptr);
  CentralDirOffset = itemsEnd;
}

int TZADirManager::JoinLocalHeaders() {
  if (DirRebuilt) return 0;
  const int named = CDir.Count();
  TStream& stream = *CompressedStream();
  const int64_t streamSize = stream.Size();
  const bool zip = FArc.DirIsZipFormat();
  const bool zipFormatEnd = CentralDirEnd.signature == ZipCentralDirEndSignature;
  const uint32_t localSignature = zip ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  const TZAHeaderScan scan = ScanLocalHeaders(stream, localSignature, zip ? ZipCentralDirSignature : NativeCentralDirSignature);
  for (const TZAByteRange& range : scan.Unreadable) AddUnreadable(Unreadable, range);

  TZAArchiveReader records(stream, RecordBlockSize);
  std::vector<TFoundHeader> found;
  std::unordered_multimap<std::string, size_t> byName;
  for (const int64_t position : scan.Headers) {
    TFoundHeader header;
    if (!ReadLocalRecord(records, position, header.Local) || header.Local.Header.signature != localSignature) continue;
    header.Name = LocalItemName(header.Local);
    byName.emplace(header.Local.Name, found.size());
    if (header.Name != header.Local.Name) byName.emplace(header.Name, found.size());
    found.push_back(std::move(header));
  }
  const auto namesItem = [](const TZALocalRecord& local, const std::string& decoded, const TDirItem& item) {
    return (item.RawNameKept && local.Name == item.RawName()) || decoded == item.Name;
  };
  const auto foundAt = [&found](int64_t position) -> TFoundHeader* {
    const auto at = std::lower_bound(found.begin(), found.end(), position,
                                     [](const TFoundHeader& h, int64_t p) { return h.Local.Offset < p; });
    return at != found.end() && at->Local.Offset == position ? &*at : nullptr;
  };

  std::vector<TRecordSpan> spans;
  for (int i = 0; i < named; ++i) {
    const TDirItem& item = *std::as_const(CDir).GetItemPtr(i);
    const int64_t offset = EffectiveLocalHeaderOffset(item);
    const uint64_t data = EffectiveCompressedSize(item);
    TZALocalRecord local;
    if (ReadLocalRecord(records, offset, local) && local.Header.signature == localSignature &&
        namesItem(local, LocalItemName(local), item)) {
      if (TFoundHeader* header = foundAt(offset)) header->Taken = true;
    } else {
      // The header of its name that no item took, nearest to where the record says.
      TFoundHeader* nearest = nullptr;
      for (const std::string* key : {&item.RawName(), &item.Name}) {
        const auto [first, last] = byName.equal_range(*key);
        for (auto it = first; it != last; ++it) {
          TFoundHeader& header = found[it->second];
          if (header.Taken || !namesItem(header.Local, header.Name, item)) continue;
          if (nearest == nullptr || std::abs(header.Local.Offset - offset) < std::abs(nearest->Local.Offset - offset))
            nearest = &header;
        }
      }
      if (nearest == nullptr) continue;
      nearest->Taken = true;
      local = nearest->Local;
      SetLocalHeaderOffset(*CDir.GetItemPtr(i), local.Offset);
    }
    const int64_t end = data > static_cast<uint64_t>(streamSize) ? streamSize : local.DataStart() + static_cast<int64_t>(data);
    spans.push_back({local.Offset, end});
  }

  // A header inside a record of the directory is that record's bytes (an archive
  // stored in an item, or data that look like a header).
  std::sort(spans.begin(), spans.end(), [](const TRecordSpan& a, const TRecordSpan& b) { return a.Start < b.Start; });
  std::vector<int64_t> reachSoFar;
  for (const TRecordSpan& span : spans) reachSoFar.push_back(std::max(reachSoFar.empty() ? span.End : reachSoFar.back(), span.End));
  for (const TFoundHeader& header : found) {
    if (header.Taken || InsideARecord(spans, reachSoFar, header.Local.Offset)) continue;
    AppendRebuiltItem(header.Local, zipFormatEnd, DeferredSizes(scan, header.Local, streamSize));
  }
  return named;
}

std::string TZADirManager::LocalItemName(const TZALocalRecord& local) const {
  return RebuiltItem(local, CentralDirEnd.signature == ZipCentralDirEndSignature, std::nullopt).Name;
}

// One item made of a local header, as the central header that the archive lost
// would have described it.
void TZADirManager::AppendRebuiltItem(const TZALocalRecord& local, bool zipFormatEnd,
                                      const std::optional<TZADataDescriptorValues>& descriptor,
                                      const TCentralFacts* facts) {
  const int i = CDir.Count();
  CDir.SetItemCount(i + 1);
  CDir.SetItem(i, RebuiltItem(local, zipFormatEnd, descriptor, facts));
}

// The item's central header is written back by an update, and readers take its
// name by it: it says what the old header said where one was read (facts), and
// is otherwise one that every reader takes as this reader took the local header.
TDirItem TZADirManager::RebuiltItem(const TZALocalRecord& local, bool zipFormatEnd,
                                    const std::optional<TZADataDescriptorValues>& descriptor,
                                    const TCentralFacts* facts) const {
  TDirItem item;
  const TZALocalFileHeader& h = local.Header;
  TZAZipCentralDir& cd = item.CentralDir;
  cd.signature = FArc.DirIsZipFormat() ? ZipCentralDirSignature : NativeCentralDirSignature;
  // Without an old header, bytes taken as UTF-8 (what Linux tools write, with bit
  // 11 or without) and a "\" that is part of a name are taken so by unzip and
  // 7-Zip only from an entry made on Unix: from a DOS one unzip decodes the bytes
  // in the OEM page, bit 11 or not, and splits the name at the "\" (as this
  // reader does without bit 11).
  const bool utf8 = (h.genPurposeFlag & FlagUtf8Name) != 0;
  const bool madeOnUnix = !facts && (IsUtf8BeyondAscii(local.Name) ||
                                     (!utf8 && local.Name.find('\\') != std::string::npos));
  cd.versionMadeBy = facts        ? facts->VersionMadeBy
                     : madeOnUnix ? static_cast<uint16_t>(ZA_HOST_UNIX << 8 | (h.extractVersion & 0xFF))
                                  : h.extractVersion;
  cd.extractVersion = h.extractVersion;
  cd.genPurposeFlag = facts ? static_cast<uint16_t>((h.genPurposeFlag & ~FlagUtf8Name) | facts->Utf8Flag) : h.genPurposeFlag;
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
  item.Name = DecodeStoredName(local.Name, cd.genPurposeFlag, FArc.DirOEMFileNames(), zipFormatEnd);
  const auto rename = [&item](const std::string& other) { item.Name = other; };
  if (!local.Extra.empty()) ReadExtraBlocks(item, local.Extra, TZAExtraKind::Local, rename);
  FinishItemName(item, local.Name, rename);

  using TZip64 = TZAZip64ExtendedInfo;
  if (h.unCompSize == Zip64Escape32) SetSize(cd.unCompSize, &TZip64::uncompSize, local.UncompressedSize.value_or(0), item);
  if (h.compSize == Zip64Escape32) SetSize(cd.compSize, &TZip64::compSize, local.CompressedSize.value_or(0), item);
  if (local.HasDataDescriptor() && descriptor) {
    cd.crc32 = descriptor->Crc;
    SetSize(cd.compSize, &TZip64::compSize, descriptor->CompressedSize, item);
    SetSize(cd.unCompSize, &TZip64::uncompSize, descriptor->UncompressedSize, item);
  }
  SetLocalHeaderOffset(item, local.Offset);
  if (facts) {
    cd.internalAttr = facts->InternalAttr;
    cd.externalAttr = facts->ExternalAttr;
    return item;
  }
  // A folder is what its name says; an empty file stays a file.
  const bool folder = !item.Name.empty() && item.Name.back() == '/';
  cd.externalAttr = folder ? ItemFolderAttr : ItemArchiveAttr;
  if (madeOnUnix) cd.externalAttr |= UnixModeOfAttributes(cd.externalAttr) << 16;
  return item;
}
