// RecoverDir: a directory rebuilt from the items' local headers, for an archive
// whose central directory is missing or cannot be read.
//
// One pass reads the whole stream in large windows and notes where every
// local-header signature and every data-descriptor signature lies (a descriptor
// with its CRC-32 and sizes, in both the 32-bit and the Zip64 form).  Then each
// local-header candidate, in stream order, is read through the local-record module
// and taken when it is plausible: its name and extra area lie in the stream, its
// compressed size is the Zip64 escape or smaller than the stream, and its extra
// area is at most 260 bytes.  The scan does not skip an item's data, so an archive
// stored inside an item contributes its own items too (a repair that copies the
// item whole does not take them again); it skips the header area (name and extra)
// of the header it took last.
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
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/directory/ZAItemInfo.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "platform/Streams.h"

namespace {

// Bytes read at a time: enough to keep a scan of a big archive at the speed of
// sequential reads (the system reads ahead of us), small enough that the window
// the read just filled is still in the processor's cache when it is searched.
constexpr size_t ScanWindowSize = 256 << 10;
// A descriptor needs its signature and up to 20 bytes behind it to be read whole
// from one window: windows overlap by that much less one.
constexpr size_t DescriptorSpan = DataDescriptorSignatureSize + DataDescriptorFieldsSize64;
constexpr size_t ScanOverlap = DescriptorSpan - 1;
// A descriptor without its signature is found from the record behind it (or the
// stream's end): that one is seen with the 20 bytes before it, which a window
// keeps of the one before.
constexpr size_t ScanLookback = DataDescriptorFieldsSize64;
// The largest extra area a rebuilt header may have: larger ones in a local header
// are taken for noise that happens to start with a signature.
constexpr uint16_t MaxRebuiltExtraLength = 0x104;
// The headers are read again through a reader of blocks this large: one block
// holds the records of a dozen small items, where each record read straight from
// the stream cost a size query, a seek and two or three reads.  A larger block
// only copies more of a large item's data that nobody looks at.
constexpr int64_t RecordBlockSize = 64 << 10;

using TDescriptor = TZADataDescriptorValues;
using TDescriptorsByStart = std::unordered_map<int64_t, TDescriptor>;

// Every signature of the stream.  Descriptors are filed by the data start they
// would close (where they begin less the compressed size they carry), once for the
// 32-bit form and once for the Zip64 form; the first one wins.  Those without
// their signature are read as the 12 or 20 bytes before any record that may
// follow an item's data, and before the stream's end.
struct TSignatureScan {
  std::vector<int64_t> Headers;
  TDescriptorsByStart Descriptors32;
  TDescriptorsByStart Descriptors64;
  TDescriptorsByStart Unsigned32;
  TDescriptorsByStart Unsigned64;
};

uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t LoadU64(const uint8_t* p) { return LoadU32(p) | static_cast<uint64_t>(LoadU32(p + 4)) << 32; }

TDescriptor Descriptor32(const uint8_t* fields) { return {LoadU32(fields), LoadU32(fields + 4), LoadU32(fields + 8)}; }
TDescriptor Descriptor64(const uint8_t* fields) { return {LoadU32(fields), LoadU64(fields + 4), LoadU64(fields + 12)}; }

// Files d, which begins where the data it closes end; only a data start with room
// for a local header before it can be an item's.
void FileDescriptor(TDescriptorsByStart& into, int64_t dataEnd, const TDescriptor& d) {
  constexpr auto headerRoom = static_cast<uint64_t>(LocalHeaderRecordSize);
  if (d.CompressedSize <= static_cast<uint64_t>(dataEnd) && static_cast<uint64_t>(dataEnd) - d.CompressedSize >= headerRoom)
    into.try_emplace(dataEnd - static_cast<int64_t>(d.CompressedSize), d);
}

void NoteDescriptor(TSignatureScan& scan, int64_t position, const uint8_t* at, size_t available) {
  const uint8_t* fields = at + DataDescriptorSignatureSize;
  if (available >= DataDescriptorRecordSize) FileDescriptor(scan.Descriptors32, position, Descriptor32(fields));
  if (available >= DescriptorSpan) FileDescriptor(scan.Descriptors64, position, Descriptor64(fields));
}

// A record (or the stream's end) at position, with before bytes ahead of it at
// hand: what a descriptor without its signature would say there.
void NoteUnsignedDescriptors(TSignatureScan& scan, int64_t position, const uint8_t* at, size_t before) {
  constexpr auto size32 = static_cast<size_t>(DataDescriptorFieldsSize32);
  constexpr auto size64 = static_cast<size_t>(DataDescriptorFieldsSize64);
  if (before >= size32) FileDescriptor(scan.Unsigned32, position - DataDescriptorFieldsSize32, Descriptor32(at - size32));
  if (before >= size64) FileDescriptor(scan.Unsigned64, position - DataDescriptorFieldsSize64, Descriptor64(at - size64));
}

// The records that may follow an item's data: the next item, the directory, or an
// end record of an archive whose directory is empty.
bool MayFollowItemData(uint32_t value, uint32_t localSignature, uint32_t centralSignature) {
  return value == localSignature || value == centralSignature || value == ZipCentralDirEndSignature ||
         value == Zip64CentralDirEndSignature;
}

// Reads until buffer holds count bytes or the stream ends; the bytes read.
size_t ReadUpTo(TStream& stream, uint8_t* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const int64_t n = stream.Read(buffer + got, static_cast<int64_t>(count - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

TSignatureScan ScanSignatures(TStream& stream, uint32_t localSignature, uint32_t centralSignature) {
  TSignatureScan scan;
  // Every byte of the window is read before it is looked at: nothing to clear.
  const size_t windowSize = ScanWindowSize + ScanOverlap;
  const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(windowSize);
  uint8_t* const window = buffer.get();
  const uint8_t first = static_cast<uint8_t>(localSignature);
  const uint8_t descriptorFirst = static_cast<uint8_t>(DataDescriptorSignature);
  int64_t base = 0;  // stream position of window[0]
  size_t held = 0;
  size_t from = 0;   // the first byte not searched yet; those before it are kept to look back on
  stream.SetPosition(0);
  for (;;) {
    const size_t got = ReadUpTo(stream, window + held, windowSize - held);
    held += got;
    const bool atEnd = held < windowSize;
    // Signatures starting before `limit` are seen with all the bytes they need (or
    // all the stream has); the rest wait for the next window.
    const size_t limit = atEnd ? held : held - ScanOverlap;
    for (size_t i = from; i + DataDescriptorSignatureSize <= held && i < limit; ++i) {
      const uint8_t b = window[i];
      if (b != first && b != descriptorFirst) {
        const void* next = nullptr;
        const size_t rest = limit - i;
        // Most bytes start nothing: jump to the next possible first byte.
        const void* a = std::memchr(&window[i], first, rest);
        const void* d = first == descriptorFirst ? a : std::memchr(&window[i], descriptorFirst, rest);
        next = a == nullptr ? d : (d == nullptr ? a : std::min(a, d));
        if (next == nullptr) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(next) - window);
        if (i + DataDescriptorSignatureSize > held) break;
      }
      const uint32_t value = LoadU32(&window[i]);
      const int64_t position = base + static_cast<int64_t>(i);
      if (value == localSignature) scan.Headers.push_back(position);
      if (value == DataDescriptorSignature)
        NoteDescriptor(scan, position, &window[i], held - i);
      else if (MayFollowItemData(value, localSignature, centralSignature))
        NoteUnsignedDescriptors(scan, position, &window[i], i);
    }
    if (atEnd) {
      NoteUnsignedDescriptors(scan, base + static_cast<int64_t>(held), window + held, held);
      break;
    }
    const size_t drop = limit - std::min(limit, ScanLookback);
    std::memmove(window, window + drop, held - drop);
    base += static_cast<int64_t>(drop);
    held -= drop;
    from = limit - drop;
  }
  return scan;
}

// The acceptance test of a rebuilt header; the module has checked that its name and
// extra area lie in the stream.
bool IsPlausibleHeader(const TZALocalFileHeader& header, int64_t streamSize) {
  const bool sizeFits = header.compSize == Zip64Escape32 || header.compSize < static_cast<uint64_t>(streamSize);
  return sizeFits && header.extraLength <= MaxRebuiltExtraLength;
}

// Sets a size field and, where it needs 64 bits, its Zip64 value.
void SetSize(uint32_t& field, int64_t& zip64Field, uint64_t value, TDirItem& item) {
  if (value < Zip64Escape32) {
    field = static_cast<uint32_t>(value);
    return;
  }
  field = Zip64Escape32;
  zip64Field = static_cast<int64_t>(std::min<uint64_t>(value, static_cast<uint64_t>(INT64_MAX)));
  item.bHugeFile = true;
}

std::optional<TDescriptor> DescriptorFor(const TSignatureScan& scan, const TZALocalRecord& local) {
  const int64_t dataStart = local.DataStart();
  // A descriptor with its signature first, then one without; of each, the form the
  // header announces first (a writer that got it wrong is read all the same).
  const bool zip64 = local.HasZip64Block;
  for (const TDescriptorsByStart* found : {zip64 ? &scan.Descriptors64 : &scan.Descriptors32,
                                           zip64 ? &scan.Descriptors32 : &scan.Descriptors64,
                                           zip64 ? &scan.Unsigned64 : &scan.Unsigned32,
                                           zip64 ? &scan.Unsigned32 : &scan.Unsigned64})
    if (auto it = found->find(dataStart); it != found->end()) return it->second;
  return std::nullopt;
}

// An item whose descriptor is lost (an archive cut inside the item): its data may
// run up to the next header or the end, and give at most what deflate can make of
// them (1,032 bytes a byte), so that its extraction goes as far as the data do and
// then fails its check.
TDescriptor UnknownSizes(const TSignatureScan& scan, const TZALocalRecord& local, int64_t streamSize) {
  constexpr uint64_t MaxDeflateRatio = 1032;
  const int64_t dataStart = local.DataStart();
  const auto next = std::lower_bound(scan.Headers.begin(), scan.Headers.end(), dataStart);
  const int64_t limit = next == scan.Headers.end() ? streamSize : *next;
  const auto compressed = static_cast<uint64_t>(std::max<int64_t>(limit - dataStart, 0));
  const bool stored = local.Header.compMethod == MethodStored;
  return {local.Header.crc32, compressed, stored ? compressed : compressed * MaxDeflateRatio};
}

}  // namespace

void TZADirManager::RecoverDir(uint32_t foundSignature) {
  CDir.Clear();
  // The items of a spanned or split archive lie in other files than this one.
  if (FArc.DirSpanningMode() != TZASpanningMode::smNone) throw EZAException(NativeRecoverDirFailed, nullptr);
  RebuildDirFromLocalHeaders(foundSignature);
  StubSize = 0;
}

void TZADirManager::RebuildDirFromLocalHeaders(uint32_t foundSignature) {
  TStream& stream = *CompressedStream();
  const int64_t streamSize = stream.Size();
  const bool zip = FArc.DirIsZipFormat();
  const uint32_t localSignature = zip ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  const TSignatureScan scan = ScanSignatures(stream, localSignature, zip ? ZipCentralDirSignature : NativeCentralDirSignature);

  int64_t itemsEnd = 0;
  // A signature inside the name or extra area of a header taken is part of them,
  // no header.  Taken, such look-alikes would overlap without end: every four bytes
  // of "PK\3\4" could be an item with a name of kilobytes, and a file of some
  // megabytes would make gigabytes of names.  Skipped, the items' header areas do
  // not overlap, and what they hold is never more than the file.
  int64_t headerAreaEnd = 0;
  TZAArchiveReader records(stream, RecordBlockSize);
  for (const int64_t position : scan.Headers) {
    if (position < headerAreaEnd) continue;
    TZALocalRecord local;
    if (!ReadLocalRecord(records, position, local) || local.Header.signature != localSignature) continue;
    if (!IsPlausibleHeader(local.Header, streamSize)) continue;
    headerAreaEnd = local.DataStart();
    std::optional<TDescriptor> descriptor = DescriptorFor(scan, local);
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
  TZAZip64ExtendedInfo& zip64 = item.EditZip64ExtInfo();
  if (h.unCompSize == Zip64Escape32) SetSize(cd.unCompSize, zip64.uncompSize, local.UncompressedSize.value_or(0), item);
  if (h.compSize == Zip64Escape32) SetSize(cd.compSize, zip64.compSize, local.CompressedSize.value_or(0), item);
  if (local.HasDataDescriptor() && descriptor) {
    cd.crc32 = descriptor->Crc;
    SetSize(cd.compSize, zip64.compSize, descriptor->CompressedSize, item);
    SetSize(cd.unCompSize, zip64.uncompSize, descriptor->UncompressedSize, item);
  }
  SetLocalHeaderOffset(item, local.Offset);
  // A folder is what its name says; an empty file stays a file.
  const bool folder = !item.Name.empty() && item.Name.back() == '/';
  cd.externalAttr = folder ? ItemFolderAttr : ItemArchiveAttr;
}
