// Reading, measuring and building local records (layout in ZALocalRecord.h).
#include "archiver/internal/format/ZALocalRecord.h"

#include "archiver/internal/format/ZAExtraArea.h"

namespace {

// The Zip64 block of a local header: its values in the central order, each where
// the header's field holds the escape value.  The application note asks for both
// sizes in a local block whatever the fields say, so a block of 16 bytes or more
// gives both.
void ReadLocalZip64Block(std::string_view data, TZALocalRecord& record) {
  TZAByteReader reader(data);
  const TZALocalFileHeader& h = record.Header;
  // A block of 16 or more bytes carries the uncompressed size first even when that field is not
  // escaped, so the compressed size is read from its second 8 bytes.
  const bool both = data.size() >= 2 * sizeof(uint64_t);
  // With only the compressed size escaped, an 8-byte block gives it from offset 0 and a 16-byte
  // block from offset 8.
  if (h.unCompSize == Zip64Escape32 || both) {
    const uint64_t value = reader.GetU64();
    // A block too short for a value leaves that size unset rather than 0.
    if (reader.Ok() && h.unCompSize == Zip64Escape32) record.UncompressedSize = value;
  }
  if (h.compSize == Zip64Escape32) {
    const uint64_t value = reader.GetU64();
    if (reader.Ok()) record.CompressedSize = value;
  }
}

bool FinishLocalRecord(TZALocalRecord& record) {
  const TZALocalFileHeader& h = record.Header;
  // Everything derived is reset first, so a reused record keeps nothing from the item read before.
  record.HasZip64Block = false;
  record.UncompressedSize.reset();
  record.CompressedSize.reset();
  if (h.unCompSize != Zip64Escape32) record.UncompressedSize = h.unCompSize;
  if (h.compSize != Zip64Escape32) record.CompressedSize = h.compSize;
  // Only the first Zip64 block is read: returning false stops the walk after it.
  ForEachExtraBlock(record.Extra, [&](uint16_t id, std::string_view data) {
    if (id != Zip64ExtraID) return true;
    record.HasZip64Block = true;
    ReadLocalZip64Block(data, record);
    return false;
  });
  return true;
}

// Loops over short reads; a read of 0 or less ends it with false.
bool ReadExactly(TStream& stream, void* buffer, int64_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < count) {
    const int64_t n = stream.Read(bytes + got, count - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

}  // namespace

bool ReadLocalRecord(TStream& stream, int64_t offset, TZALocalRecord& record) {
  const int64_t streamSize = stream.Size();
  constexpr auto headerSize = static_cast<int64_t>(LocalHeaderRecordSize);
  // Written as offset > size - header so the fixed header is checked without adding to offset.
  if (offset < 0 || offset > streamSize - headerSize) return false;
  stream.SetPosition(offset);
  TZALocalFileHeader header;
  if (!ReadRecord(stream, header) || !IsLocalHeaderSignature(header.signature)) return false;
  const int64_t variable = static_cast<int64_t>(header.nameLength) + header.extraLength;
  // Name and extra area, at most 65,535 bytes each, must fit in the stream after the fixed header
  // before anything is allocated for them.
  if (variable > streamSize - offset - headerSize) return false;
  std::string name(header.nameLength, '\0');
  std::string extra(header.extraLength, '\0');
  if (!ReadExactly(stream, name.data(), header.nameLength) || !ReadExactly(stream, extra.data(), header.extraLength))
    return false;
  // The record is written only once every read has succeeded, so a failed read leaves it as it
  // was.
  record.Offset = offset;
  record.Header = header;
  record.Name = std::move(name);
  record.Extra = std::move(extra);
  return FinishLocalRecord(record);
}

std::optional<TZALocalSpan> MeasureLocalRecord(TStream& stream, const TZALocalRecord& record,
                                               uint64_t compressedSize) {
  const int64_t streamSize = stream.Size();
  TZALocalSpan span;
  span.DataStart = record.DataStart();
  // The data must fit between its start and the stream's end, compared as what remains so a huge
  // compressedSize cannot wrap.
  if (span.DataStart > streamSize || compressedSize > static_cast<uint64_t>(streamSize - span.DataStart))
    return std::nullopt;
  span.DataEnd = span.DataStart + static_cast<int64_t>(compressedSize);
  if (record.HasDataDescriptor()) {
    span.DescriptorLength = record.DescriptorFieldsSize();
    // The descriptor's signature is optional: it is counted only when the bytes at the data's end
    // match it.
    if (streamSize - span.DataEnd >= DataDescriptorSignatureSize) {
      uint8_t bytes[DataDescriptorSignatureSize];
      stream.SetPosition(span.DataEnd);
      if (ReadExactly(stream, bytes, DataDescriptorSignatureSize)) {
        TZAByteReader reader(bytes, sizeof bytes);
        if (reader.GetU32() == DataDescriptorSignature) span.DescriptorLength += DataDescriptorSignatureSize;
      }
    }
    // The descriptor, with or without its signature, must fit before the end of the stream.
    if (span.DescriptorLength > streamSize - span.DataEnd) return std::nullopt;
  }
  return span;
}

namespace {

// The compressed size the data descriptor of span gives (its form by the local header).
std::optional<uint64_t> DescribedCompressedSize(TStream& stream, const TZALocalRecord& record, const TZALocalSpan& span) {
  // Big enough for the largest form, a signature followed by 64-bit fields.
  uint8_t bytes[DataDescriptorSignatureSize + DataDescriptorFieldsSize64];
  const int64_t length = span.DescriptorLength;
  if (length <= 0 || length > static_cast<int64_t>(sizeof bytes)) return std::nullopt;
  stream.SetPosition(span.DataEnd);
  if (!ReadExactly(stream, bytes, length)) return std::nullopt;
  // The fields are the last DescriptorFieldsSize bytes of the descriptor, so a signature in front
  // of them is stepped over.
  TZAByteReader reader(bytes + (length - record.DescriptorFieldsSize()), static_cast<size_t>(record.DescriptorFieldsSize()));
  reader.GetU32();  // CRC-32
  // A local header with a Zip64 block means the descriptor's sizes are 8 bytes each, else 4.
  const uint64_t size = record.HasZip64Block ? reader.GetU64() : reader.GetU32();
  return reader.Ok() ? std::optional<uint64_t>(size) : std::nullopt;
}

}  // namespace

bool DescriptorGivesSize(TStream& stream, const TZALocalRecord& record, uint64_t compressedSize) {
  // A size the local header gives and that equals compressedSize needs no look at the descriptor.
  if (record.CompressedSize == compressedSize) return true;
  const std::optional<TZALocalSpan> span = MeasureLocalRecord(stream, record, compressedSize);
  return span && DescribedCompressedSize(stream, record, *span) == compressedSize;
}

std::optional<uint64_t> SoundCompressedSize(TStream& stream, const TZALocalRecord& record, uint64_t centralSize,
                                            int64_t nextRecord) {
  // A size counts as sound only when the item's data and descriptor end exactly where the next
  // record begins.
  const auto endsAtNext = [&](uint64_t size) {
    const std::optional<TZALocalSpan> span = MeasureLocalRecord(stream, record, size);
    return span && span->End() == nextRecord;
  };
  if (!record.HasDataDescriptor()) {
    // Without a descriptor, a local header that gives no size or agrees with the central one
    // leaves the central size as the answer.
    if (!record.CompressedSize || *record.CompressedSize == centralSize) return centralSize;
    // On disagreement the central size is tried first, then the local one, and the first whose
    // record ends at nextRecord wins.
    for (const uint64_t size : {centralSize, *record.CompressedSize})
      if (endsAtNext(size)) return size;
    return std::nullopt;
  }
  if (DescriptorGivesSize(stream, record, centralSize)) return centralSize;
  const int64_t room = nextRecord - record.DataStart();
  // The data's size is the room left after the descriptor, tried first with a signature, then
  // without: with 12 bytes of fields and a 4-byte signature, a room of 1000 tries 984, then 988.
  for (const int64_t descriptor : {record.DescriptorFieldsSize() + DataDescriptorSignatureSize,
                                   record.DescriptorFieldsSize()}) {
    if (room < descriptor) continue;
    const auto size = static_cast<uint64_t>(room - descriptor);
    if (endsAtNext(size) && DescriptorGivesSize(stream, record, size)) return size;
  }
  return std::nullopt;
}

bool LocalRecordAgrees(const TZALocalRecord& record, const TZACentralClaims& claims) {
  if (record.Header.compMethod != claims.Method) return false;
  if (claims.Name && record.Name != *claims.Name) return false;
  const auto given = [](const std::optional<uint64_t>& local, uint64_t central) {
    // A size the local header lacks is accepted only when the central claim reaches the 32-bit
    // escape value.
    return local || central >= Zip64Escape32;
  };
  // When both headers defer the sizes to a descriptor, sizes missing from the local header are
  // accepted.
  const bool bothDefer = record.HasDataDescriptor() && claims.Deferred;
  if (!bothDefer && !(given(record.CompressedSize, claims.CompressedSize) &&
                      given(record.UncompressedSize, claims.UncompressedSize)))
    return false;
  // With a descriptor the local header's CRC and sizes are not compared.
  if (record.HasDataDescriptor()) return true;
  if (record.Header.crc32 != claims.Crc) return false;
  // Each size the local header does give must match the central claim.
  if (record.CompressedSize && *record.CompressedSize != claims.CompressedSize) return false;
  return !record.UncompressedSize || *record.UncompressedSize == claims.UncompressedSize;
}

bool StoredDataMayReach4GiB(int64_t SourceSize) {
  // A negative source size gives false.
  if (SourceSize < 0) return false;
  const uint64_t size = static_cast<uint64_t>(SourceSize);
  // zlib's compressBound, widened for a sync flush per 64 KiB chunk, plus room
  // for the largest encryption header and trailer.
  const uint64_t deflateBound = size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
  // One flush per 64 KiB chunk plus one, 6 bytes each: 65,536 bytes give 2 × 6 = 12.
  const uint64_t flushes = (size / 65536 + 1) * 6;
  constexpr uint64_t encryptionRoom = 64;
  return deflateBound + flushes + encryptionRoom >= Zip64Escape32;
}

std::string BuildLocalRecord(TZALocalFileHeader header, std::string_view name, std::string_view extra) {
  // The lengths are taken from the name and the extra area, cast to 16 bits.
  header.nameLength = static_cast<uint16_t>(name.size());
  header.extraLength = static_cast<uint16_t>(extra.size());
  std::string bytes;
  // The exact length is reserved, so the appends below do not reallocate.
  bytes.reserve(LocalHeaderRecordSize + name.size() + extra.size());
  TZAByteWriter out(bytes);
  WriteRecord(out, header);
  out.PutString(name);
  out.PutString(extra);
  return bytes;
}
