// The pass over an archive whose directory is lost (see ZAHeaderScan.h).
#include "archiver/internal/directory/ZAHeaderScan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZARecords.h"

namespace {

// Bytes read at a time: enough to keep a scan of a big archive at the speed of
// sequential reads (the system reads ahead of us), small enough that the window
// the read just filled is still in the processor's cache when it is searched.
constexpr size_t ScanWindowSize = 256 << 10;
// A signature is looked at with the bytes it needs behind it in one window: a
// header's 30, a descriptor's signature and up to 20 bytes.  Windows overlap by
// the larger of the two less one.
constexpr size_t DescriptorSpan = DataDescriptorSignatureSize + DataDescriptorFieldsSize64;
constexpr size_t ScanOverlap = std::max(DescriptorSpan, LocalHeaderRecordSize) - 1;
// A descriptor without its signature is found from the record behind it (or the
// stream's end): that one is seen with the 20 bytes before it, which a window
// keeps of the one before.
constexpr size_t ScanLookback = DataDescriptorFieldsSize64;

using TDescriptor = TZADataDescriptorValues;
using TKind = TZAHeaderScan::TDescriptorKind;
using TFoundDescriptor = TZAHeaderScan::TFoundDescriptor;

bool ByStartAndKind(const TFoundDescriptor& a, const TFoundDescriptor& b) {
  return a.DataStart != b.DataStart ? a.DataStart < b.DataStart : a.Kind < b.Kind;
}

uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t LoadU64(const uint8_t* p) { return LoadU32(p) | static_cast<uint64_t>(LoadU32(p + 4)) << 32; }

TDescriptor Descriptor32(const uint8_t* fields) { return {LoadU32(fields), LoadU32(fields + 4), LoadU32(fields + 8)}; }
TDescriptor Descriptor64(const uint8_t* fields) { return {LoadU32(fields), LoadU64(fields + 4), LoadU64(fields + 12)}; }

// The records that may follow an item's data: the next item, the directory, or an
// end record of an archive whose directory is empty.
bool MayFollowItemData(uint32_t value, uint32_t localSignature, uint32_t centralSignature) {
  return value == localSignature || value == centralSignature || value == ZipCentralDirEndSignature ||
         value == Zip64CentralDirEndSignature;
}

// Reads until buffer holds count bytes, the stream ends or its bytes cannot be
// read; the bytes read.
size_t ReadUpTo(TStream& stream, uint8_t* buffer, size_t count) {
  return static_cast<size_t>(ReadRetryingOnce(stream, buffer, static_cast<int64_t>(count)));
}

// What the pass keeps, told each signature in stream order.
class TFindings {
 public:
  TFindings(TStream& stream, uint32_t localSignature, uint32_t centralSignature, int64_t streamSize)
      : FStream(stream), FLocalSignature(localSignature), FCentralSignature(centralSignature), FStreamSize(streamSize) {}

  // The signature value at position, with before bytes ahead of it and after bytes
  // from it on at hand.
  void Note(uint32_t value, int64_t position, const uint8_t* at, size_t before, size_t after) {
    if (value == DataDescriptorSignature) {
      NoteDescriptor(position, at, after);
      return;
    }
    if (MayFollowItemData(value, FLocalSignature, FCentralSignature)) NoteUnsignedDescriptors(position, at, before);
    if (value == FLocalSignature) NoteHeader(position, at, after);
  }

  void NoteStreamEnd(int64_t position, const uint8_t* at, size_t before) {
    NoteUnsignedDescriptors(position, at, before);
  }

  // The bytes from position on cannot be read, up to the next window's start: a
  // header whose name or extra area lies in them is not taken.
  void NoteReadableEnd(int64_t position) { FReadableEnd = position; }

  TZAHeaderScan Take() {
    // Found in stream order, which is data-start order but for an item's
    // descriptor found behind those of the items stored inside it, or at the end.
    std::vector<TFoundDescriptor>& found = FScan.Descriptors;
    if (!std::is_sorted(found.begin(), found.end(), ByStartAndKind)) std::sort(found.begin(), found.end(), ByStartAndKind);
    return std::move(FScan);
  }

 private:
  void NoteHeader(int64_t position, const uint8_t* at, size_t after) {
    if (FUnboundedStart != NoUnboundedStart && position >= FUnboundedStart) {
      FScan.DataBounds.push_back(position);
      FUnboundedStart = NoUnboundedStart;
    }
    if (position < FHeaderAreaEnd) return;
    const std::optional<TZALocalFileHeader> header = TakenHeader(position, at, after);
    if (!header) return;
    FScan.Headers.push_back(position);
    FHeaderAreaEnd = position + static_cast<int64_t>(LocalHeaderRecordSize) + header->nameLength + header->extraLength;
    if ((header->genPurposeFlag & FlagDataDescriptor) != 0) {
      FDeferringStarts.push_back(FHeaderAreaEnd);
      FKindsFound.push_back(0);
      FUnboundedStart = FHeaderAreaEnd;
    }
  }

  // The header at position, when a rebuild takes it: its 30 bytes are there, its
  // name and extra area lie in the stream (what reading the record asks), and its
  // fields are plausible.
  std::optional<TZALocalFileHeader> TakenHeader(int64_t position, const uint8_t* at, size_t after) const {
    constexpr auto headerSize = static_cast<int64_t>(LocalHeaderRecordSize);
    if (after < LocalHeaderRecordSize || position > FStreamSize - headerSize) return std::nullopt;
    TZAByteReader reader(at, LocalHeaderRecordSize);
    TZALocalFileHeader header;
    if (!ReadRecord(reader, header)) return std::nullopt;
    const int64_t area = static_cast<int64_t>(header.nameLength) + header.extraLength;
    if (area > FReadableEnd - position - headerSize || !IsPlausibleRebuiltHeader(header, FStreamSize))
      return std::nullopt;
    // A large extra area is an item's when it is a run of whole blocks: noise that
    // starts with a signature would otherwise hide the headers in the next 64 KiB.
    if (header.extraLength > MaxRebuiltExtraLength && !HasWholeExtraArea(position, header, at, after))
      return std::nullopt;
    return header;
  }

  // Whether the extra area of the header at position, whose first after bytes are at
  // hand from at, is a run of whole blocks; read from the stream when it runs past
  // the window.
  bool HasWholeExtraArea(int64_t position, const TZALocalFileHeader& header, const uint8_t* at, size_t after) const {
    const size_t areaOffset = LocalHeaderRecordSize + header.nameLength;
    const size_t length = header.extraLength;
    if (areaOffset + length <= after)
      return IsWholeExtraArea(std::string_view(reinterpret_cast<const char*>(at) + areaOffset, length));
    std::string area(length, '\0');
    const int64_t resume = FStream.Position();
    FStream.SetPosition(position + static_cast<int64_t>(areaOffset));
    const size_t got = ReadUpTo(FStream, reinterpret_cast<uint8_t*>(area.data()), length);
    FStream.SetPosition(resume);
    return got == length && IsWholeExtraArea(area);
  }

  void NoteDescriptor(int64_t position, const uint8_t* at, size_t available) {
    const uint8_t* fields = at + DataDescriptorSignatureSize;
    if (available >= DataDescriptorRecordSize) File(TKind::Signed32, position, Descriptor32(fields));
    if (available >= DescriptorSpan) File(TKind::Signed64, position, Descriptor64(fields));
  }

  // A record (or the stream's end) at position, with before bytes ahead of it at
  // hand: what a descriptor without its signature would say there.
  void NoteUnsignedDescriptors(int64_t position, const uint8_t* at, size_t before) {
    constexpr auto size32 = static_cast<size_t>(DataDescriptorFieldsSize32);
    constexpr auto size64 = static_cast<size_t>(DataDescriptorFieldsSize64);
    if (before >= size32) File(TKind::Unsigned32, position - DataDescriptorFieldsSize32, Descriptor32(at - size32));
    if (before >= size64) File(TKind::Unsigned64, position - DataDescriptorFieldsSize64, Descriptor64(at - size64));
  }

  // Files d, which begins where the data it closes end, when those data are an
  // item's that wait for a descriptor; of each kind the first one wins.
  void File(TKind kind, int64_t dataEnd, const TDescriptor& d) {
    if (d.CompressedSize > static_cast<uint64_t>(dataEnd)) return;
    const int64_t dataStart = dataEnd - static_cast<int64_t>(d.CompressedSize);
    const auto at = std::lower_bound(FDeferringStarts.begin(), FDeferringStarts.end(), dataStart);
    if (at == FDeferringStarts.end() || *at != dataStart) return;
    uint8_t& kindsFound = FKindsFound[static_cast<size_t>(at - FDeferringStarts.begin())];
    const auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(kind));
    if ((kindsFound & bit) != 0) return;
    kindsFound |= bit;
    FScan.Descriptors.push_back({dataStart, d.CompressedSize, d.UncompressedSize, d.Crc, kind});
  }

  TStream& FStream;
  const uint32_t FLocalSignature;
  const uint32_t FCentralSignature;
  const int64_t FStreamSize;
  int64_t FReadableEnd = FStreamSize;
  TZAHeaderScan FScan;
  // The data starts of the headers taken that defer their sizes, ascending (the
  // header areas of the headers taken do not overlap).
  std::vector<int64_t> FDeferringStarts;
  // For each of those, a bit for each kind of descriptor found.
  std::vector<uint8_t> FKindsFound;
  // A signature before this is inside the name or extra area of the header taken last.
  int64_t FHeaderAreaEnd = 0;
  // The data start of the header taken last when it defers its sizes, until a
  // signature at or after it bounds its data.  A plain value with a sentinel, not
  // an optional: gcc 12 at -O3 takes an inlined optional's value for uninitialized.
  static constexpr int64_t NoUnboundedStart = -1;
  int64_t FUnboundedStart = NoUnboundedStart;
};

}  // namespace

namespace {

// The methods zip writers use, this archiver's and others' (these items are then
// reported, not dropped).
bool IsKnownMethod(uint16_t method) {
  return method <= 6 || method == MethodDeflated || method == MethodDeflate64 || method == 12 || method == 14 ||
         method == 93 || method == 95 || method == 98 || method == MethodAes;
}

// A header whose compressed size runs past the stream's end is an item of an
// archive cut inside its data, taken as far as its data go, when the rest of its
// fields are those of an item: a known method, a version needed of 6.3 at most
// (the low byte; the high one may name a system), a name.  Noise that starts with
// a signature is not: a random size is nearly always past the end of the file.
bool IsItemCutShort(const TZALocalFileHeader& header) {
  constexpr uint16_t HighestVersionNeeded = 63;
  return IsKnownMethod(header.compMethod) && (header.extractVersion & 0xFF) <= HighestVersionNeeded &&
         header.nameLength > 0;
}

}  // namespace

bool IsPlausibleRebuiltHeader(const TZALocalFileHeader& header, int64_t streamSize) {
  const bool sizeFits = header.compSize == Zip64Escape32 || header.compSize < static_cast<uint64_t>(streamSize);
  return sizeFits || IsItemCutShort(header);
}

std::optional<TZADataDescriptorValues> TZAHeaderScan::DescriptorFor(int64_t dataStart, bool zip64) const {
  const TFoundDescriptor key{.DataStart = dataStart};
  const auto [first, last] = std::equal_range(Descriptors.begin(), Descriptors.end(), key,
                                              [](const TFoundDescriptor& a, const TFoundDescriptor& b) {
                                                return a.DataStart < b.DataStart;
                                              });
  const TKind ownSigned = zip64 ? TKind::Signed64 : TKind::Signed32;
  const TKind otherSigned = zip64 ? TKind::Signed32 : TKind::Signed64;
  const TKind ownUnsigned = zip64 ? TKind::Unsigned64 : TKind::Unsigned32;
  const TKind otherUnsigned = zip64 ? TKind::Unsigned32 : TKind::Unsigned64;
  for (const TKind kind : {ownSigned, otherSigned, ownUnsigned, otherUnsigned})
    for (auto it = first; it != last; ++it)
      if (it->Kind == kind) return TZADataDescriptorValues{it->Crc, it->CompressedSize, it->UncompressedSize};
  return std::nullopt;
}

std::optional<int64_t> TZAHeaderScan::FirstSignatureFrom(int64_t dataStart) const {
  const auto next = std::lower_bound(DataBounds.begin(), DataBounds.end(), dataStart);
  if (next == DataBounds.end()) return std::nullopt;
  return *next;
}

size_t TZAHeaderScan::FindingCount() const {
  return Headers.size() + Descriptors.size() + DataBounds.size();
}

TZAHeaderScan ScanLocalHeaders(TStream& stream, uint32_t localSignature, uint32_t centralSignature) {
  const int64_t streamSize = stream.Size();
  TFindings findings(stream, localSignature, centralSignature, streamSize);
  std::vector<TZAByteRange> unreadable;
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
    // A window that ends short of the stream's end ends at bytes that cannot be
    // read: what it holds is looked at, and the pass goes on after them.
    const int64_t windowEnd = base + static_cast<int64_t>(held);
    const bool cut = atEnd && windowEnd < streamSize;
    findings.NoteReadableEnd(cut ? windowEnd : streamSize);
    // Signatures starting before `limit` are seen with all the bytes they need (or
    // all there are); the rest wait for the next window.
    const size_t limit = atEnd ? held : held - ScanOverlap;
    for (size_t i = from; i + DataDescriptorSignatureSize <= held && i < limit; ++i) {
      const uint8_t b = window[i];
      if (b != first && b != descriptorFirst) {
        const size_t rest = limit - i;
        // Most bytes start nothing: jump to the next possible first byte.
        const void* a = std::memchr(&window[i], first, rest);
        const void* d = first == descriptorFirst ? a : std::memchr(&window[i], descriptorFirst, rest);
        const void* next = a == nullptr ? d : (d == nullptr ? a : std::min(a, d));
        if (next == nullptr) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(next) - window);
        if (i + DataDescriptorSignatureSize > held) break;
      }
      findings.Note(LoadU32(&window[i]), base + static_cast<int64_t>(i), &window[i], i, held - i);
    }
    if (cut) {
      const TZAByteRange lost = UnreadableFrom(stream, windowEnd, streamSize);
      unreadable.push_back(lost);
      if (lost.To >= streamSize) break;
      base = lost.To;
      held = 0;
      from = 0;
      stream.SetPosition(base);
      continue;
    }
    if (atEnd) {
      findings.NoteStreamEnd(windowEnd, window + held, held);
      break;
    }
    const size_t drop = limit - std::min(limit, ScanLookback);
    std::memmove(window, window + drop, held - drop);
    base += static_cast<int64_t>(drop);
    held -= drop;
    from = limit - drop;
  }
  TZAHeaderScan scan = findings.Take();
  scan.Unreadable = std::move(unreadable);
  return scan;
}
