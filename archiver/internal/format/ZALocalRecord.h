// One item's local record as it lies in an archive: the local file header, its
// name and extra area, the item's data, and the data descriptor that may follow.
// Every local header the archiver reads or writes goes through here.
//
// Layout (APPNOTE 4.3.7 - 4.3.9), little-endian:
//   local header (30) | name | extra area | data | [data descriptor]
// The data span the compressed size of the central entry and hold, for an
// encrypted item, the encryption header (or AES salt and verifier) in front and
// the AES authentication code behind.  A data descriptor follows when flag bit 3
// is set: an optional signature 0x08074b50, then CRC-32 u32 and the two sizes,
// u64 each when the local header carries a Zip64 block, else u32 each.  That is
// the rule of the application note (4.3.9.2: "if the zip64 extended information
// extra field is present for the file the compressed and uncompressed sizes will
// be 8 byte values") as Info-ZIP unzip and 7-Zip apply it, to the local header: the
// central header says nothing here, since a central Zip64 block may hold nothing
// but the record's offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archiver/internal/format/ZARecords.h"
#include "platform/Streams.h"

// Bytes of CRC-32 and sizes in a data descriptor, without its signature.
inline constexpr int64_t DataDescriptorFieldsSize32 = 12;
inline constexpr int64_t DataDescriptorFieldsSize64 = 20;
inline constexpr int64_t DataDescriptorSignatureSize = 4;

inline bool IsLocalHeaderSignature(uint32_t signature) {
  return signature == ZipLocalHeaderSignature || signature == NativeLocalHeaderSignature;
}

struct TZALocalRecord {
  int64_t Offset = 0;  // stream position of the header
  TZALocalFileHeader Header;
  std::string Name;   // the name bytes as stored
  std::string Extra;  // the extra area as stored
  bool HasZip64Block = false;
  // The sizes the local header gives, Zip64-aware; nothing where a field holds its
  // escape value and no Zip64 block supplies the value.
  std::optional<uint64_t> UncompressedSize;
  std::optional<uint64_t> CompressedSize;

  // The first byte after the extra area: where the item's data (its encryption
  // header first) begin.
  int64_t DataStart() const {
    return Offset + static_cast<int64_t>(LocalHeaderRecordSize + Name.size() + Extra.size());
  }
  bool HasDataDescriptor() const { return (Header.genPurposeFlag & FlagDataDescriptor) != 0; }
  int64_t DescriptorFieldsSize() const {
    return HasZip64Block ? DataDescriptorFieldsSize64 : DataDescriptorFieldsSize32;
  }
};

// An item's data as reading takes them: the local header, where the data (an
// encryption header first) begin, and the sizes fitted to what the archive holds.
struct TZAReadSpan {
  TZALocalFileHeader Local;
  int64_t DataPos = 0;
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
};

// What a data descriptor says (either form).
struct TZADataDescriptorValues {
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
};

// Where one item's bytes lie: its data and what follows them.
struct TZALocalSpan {
  int64_t DataStart = 0;         // encryption header included
  int64_t DataEnd = 0;           // DataStart + compressed size
  int64_t DescriptorLength = 0;  // 0 without a descriptor; signature included
  int64_t End() const { return DataEnd + DescriptorLength; }
};

// Reads the local record at offset of stream.  False when the header, its name or
// its extra area do not lie whole in the stream, or the header carries neither the
// zip nor the native local signature; the caller tests which of the two it wants.
// The stream's position afterwards is unspecified.
bool ReadLocalRecord(TStream& stream, int64_t offset, TZALocalRecord& record);

// The span of record's data of compressedSize bytes (the central entry's), with the
// data descriptor when the header announces one: its signature counts when it
// stands right after the data.  Nothing when the data or the descriptor would run
// past the end of stream.
std::optional<TZALocalSpan> MeasureLocalRecord(TStream& stream, const TZALocalRecord& record,
                                               uint64_t compressedSize);

// Whether record, which defers its sizes to a data descriptor, has data of
// compressedSize bytes: the descriptor behind them gives that size, or the header
// gives it beside the flag.
bool DescriptorGivesSize(TStream& stream, const TZALocalRecord& record, uint64_t compressedSize);

// The compressed size a copy of record must take, centralSize being the directory's.
// That one where the local header gives it, or defers the sizes to a data
// descriptor that gives it.  Otherwise readers disagree on the item (unzip
// takes the local header's size): the size whose record ends exactly where the next
// record begins (nextRecord: a local header or the directory), the local header's
// or one its descriptor confirms, is the item's.  Nothing when neither is: copied
// with either, the record would overlap the next or leave bytes no reader takes.
std::optional<uint64_t> SoundCompressedSize(TStream& stream, const TZALocalRecord& record, uint64_t centralSize,
                                            int64_t nextRecord);

// What a central entry says that its local header must repeat.  Name is nothing
// where the central name bytes are not known.
struct TZACentralClaims {
  uint16_t Method = 0;
  std::optional<std::string_view> Name;
  uint32_t Crc = 0;
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
  bool Deferred = false;  // the entry, too, leaves the CRC-32 and sizes to a data descriptor
};

// Whether record tells the story of claims where a reader acts on it: the method,
// the name bytes, and, unless the header defers them to a data descriptor, the
// CRC-32 and both sizes.  A size escaped without a Zip64 value gives none: it agrees
// only with one its field cannot hold, or where both headers defer the sizes (a
// local header that escapes the sizes of a small item is damaged to unzip and 7-Zip,
// a data descriptor announced there alone notwithstanding).  A reader that follows
// one header while another tool follows the other would see two different items.
bool LocalRecordAgrees(const TZALocalRecord& record, const TZACentralClaims& claims);

// True when the stored data of a source of SourceSize bytes might reach 4 GiB:
// deflate's worst-case growth, the chunk flushes and an encryption header and
// trailer included.  Such an item's local header carries a Zip64 block from the
// start, so a reader that streams the archive finds 64-bit sizes there whatever
// the data turn out to be (Info-ZIP writes such items the same way).
bool StoredDataMayReach4GiB(int64_t SourceSize);

// A local record's bytes: header, name, extra area.  The header's name and extra
// lengths are taken from name and extra (each at most 65,535 bytes, the caller's
// check).
std::string BuildLocalRecord(TZALocalFileHeader header, std::string_view name, std::string_view extra);
