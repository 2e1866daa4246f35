// The zip format's fixed records: signatures, sizes, flags and the plain structs
// that hold the local header, the central header, the end records and the data
// descriptor, each read and written field by field (ZARecords.cpp).
//
// Every record is little-endian and unaligned on disk; the structs are ordinary
// C++ structs and never overlay file bytes.  Field order and widths follow the
// PKWARE application note (APPNOTE.TXT) sections 4.3.7 (local file header), 4.3.9
// (data descriptor), 4.3.12 (central directory header), 4.3.14 (Zip64 end of
// central directory record), 4.3.15 (Zip64 end of central directory locator) and
// 4.3.16 (end of central directory record).  The layouts are spelled out above
// each Read/Write pair in ZARecords.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archiver/internal/format/ZAByteBuffer.h"
#include "platform/Streams.h"

// Signatures.  The "native" ones mark the archiver's native variant of the layout; the
// Zip64 records have no native variant.
inline constexpr uint32_t ZipLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t NativeLocalHeaderSignature = 0x05045c61;
inline constexpr uint32_t ZipCentralDirSignature = 0x02014b50;
inline constexpr uint32_t NativeCentralDirSignature = 0x03025c61;
inline constexpr uint32_t ZipCentralDirEndSignature = 0x06054b50;
inline constexpr uint32_t NativeCentralDirEndSignature = 0x06054141;
inline constexpr uint32_t Zip64CentralDirEndSignature = 0x06064b50;
inline constexpr uint32_t Zip64CentralDirEndLocatorSignature = 0x07064b50;
inline constexpr uint32_t DataDescriptorSignature = 0x08074b50;

// Fixed sizes on disk.
inline constexpr std::size_t LocalHeaderRecordSize = 30;
inline constexpr std::size_t CentralDirRecordSize = 46;
inline constexpr std::size_t CentralDirEndRecordSize = 22;
inline constexpr std::size_t Zip64CentralDirEndRecordSize = 56;
inline constexpr std::size_t Zip64CentralDirEndLocatorRecordSize = 20;
inline constexpr std::size_t DataDescriptorRecordSize = 16;
inline constexpr std::size_t ExtraBlockHeaderSize = 4;  // header ID + data size
// The Zip64 end record's own size field counts the bytes after that field.
inline constexpr uint64_t Zip64CentralDirEndSizeValue = Zip64CentralDirEndRecordSize - 12;  // 44
// The largest name, extra area or comment a 16-bit length field can describe.
inline constexpr std::size_t MaxFieldLength16 = 0xFFFF;

// Values that mean "the Zip64 extra block holds the real value".
inline constexpr uint32_t Zip64Escape32 = 0xFFFFFFFF;
inline constexpr uint16_t Zip64Escape16 = 0xFFFF;

// Extra block header IDs.
inline constexpr uint16_t Zip64ExtraID = 0x0001;
inline constexpr uint16_t UnicodeNameExtraID = 0x554E;  // "NU"
inline constexpr uint16_t AesExtraID = 0x9901;

// General-purpose flag bits.
inline constexpr uint16_t FlagEncrypted = 0x0001;
inline constexpr uint16_t FlagFolderEntry = 0x0002;  // what a folder item's flag word holds
inline constexpr uint16_t FlagDataDescriptor = 0x0008;
inline constexpr uint16_t FlagUtf8Name = 0x0800;

// Compression methods.
inline constexpr uint16_t MethodStored = 0;
inline constexpr uint16_t MethodDeflated = 8;
inline constexpr uint16_t MethodDeflate64 = 9;
inline constexpr uint16_t MethodAes = 99;

// "Version made by" / "version needed to extract" words.
inline constexpr uint16_t ZipVersionDefault = 20;        // 2.0, names in the OEM code page
inline constexpr uint16_t ZipVersionZip64 = 45;          // 4.5
inline constexpr uint16_t ZipVersionAnsiNames = 0x0B14;  // 2.0 made on NTFS: names not OEM
inline constexpr uint16_t NativeVersionDefault = 0x4114;
inline constexpr uint16_t NativeVersionZip64 = 0x412D;
// A "version needed" from the native default up marks an item in the native layout
// (never written by a zip archiver), whose AES field is not the WinZip one.
inline constexpr bool IsNativeExtractVersion(uint16_t extractVersion) {
  return extractVersion >= NativeVersionDefault;
}

// Local file header (30 bytes; the name and the extra blocks follow).
struct TZALocalFileHeader {
  static constexpr std::size_t RecordSize = LocalHeaderRecordSize;
  uint32_t signature = 0;
  uint16_t extractVersion = 0;
  uint16_t genPurposeFlag = 0;
  uint16_t compMethod = 0;
  uint16_t lastModTime = 0;
  uint16_t lastModDate = 0;
  uint32_t crc32 = 0;
  uint32_t compSize = 0;
  uint32_t unCompSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
};

// Central directory file header (46 bytes; name, extra blocks and comment follow).
struct TZAZipCentralDir {
  static constexpr std::size_t RecordSize = CentralDirRecordSize;
  uint32_t signature = 0;
  uint16_t versionMadeBy = 0;
  uint16_t extractVersion = 0;
  uint16_t genPurposeFlag = 0;
  uint16_t compMethod = 0;
  uint16_t lastModTime = 0;
  uint16_t lastModDate = 0;
  uint32_t crc32 = 0;
  uint32_t compSize = 0;
  uint32_t unCompSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskNumberStart = 0;
  uint16_t internalAttr = 0;
  uint32_t externalAttr = 0;
  uint32_t relOffsetLH = 0;
};

// End of central directory record (22 bytes; the archive comment follows).
struct TZAZipCentralDirEnd {
  static constexpr std::size_t RecordSize = CentralDirEndRecordSize;
  uint32_t signature = 0;
  uint16_t diskNumber = 0;
  uint16_t startDiskNumber = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entriesCentralDir = 0;
  uint32_t centralDirSize = 0;
  uint32_t offsetStartDir = 0;
  uint16_t commentLength = 0;
};

// Zip64 end of central directory record (56 bytes, no extensible data written).
struct TZAZip64CentralDirEnd {
  static constexpr std::size_t RecordSize = Zip64CentralDirEndRecordSize;
  uint32_t signature = 0;
  uint64_t centralDirEndSize = 0;
  uint16_t versionMadeBy = 0;
  uint16_t versionNeededToExtract = 0;
  uint32_t diskNumber = 0;
  uint32_t startDiskNumber = 0;
  uint64_t entriesOnDisk = 0;
  uint64_t entriesCentralDir = 0;
  uint64_t centralDirSize = 0;
  uint64_t offsetStartDir = 0;
};

// Zip64 end of central directory locator (20 bytes).
struct TZAZip64CentralDirEndLocator {
  static constexpr std::size_t RecordSize = Zip64CentralDirEndLocatorRecordSize;
  uint32_t signature = 0;
  uint32_t startDiskNumber = 0;
  uint64_t offsetStartDirEnd = 0;
  uint32_t totalNumberOfDisks = 0;
};

// Data descriptor with its signature (16 bytes; only the 32-bit form).
struct TZADataDescriptor {
  static constexpr std::size_t RecordSize = DataDescriptorRecordSize;
  uint32_t signature = 0;
  uint32_t crc32 = 0;
  uint32_t compSize = 0;
  uint32_t unCompSize = 0;
};

// ReadRecord: reads one record at the reader's cursor.  True when all its bytes were
// there; otherwise false, record untouched and the reader's failure flag set.  The
// signature is read like any field: checking it is the caller's business.
// WriteRecord: appends the record's RecordSize bytes.
bool ReadRecord(TZAByteReader& reader, TZALocalFileHeader& record);
bool ReadRecord(TZAByteReader& reader, TZAZipCentralDir& record);
bool ReadRecord(TZAByteReader& reader, TZAZipCentralDirEnd& record);
bool ReadRecord(TZAByteReader& reader, TZAZip64CentralDirEnd& record);
bool ReadRecord(TZAByteReader& reader, TZAZip64CentralDirEndLocator& record);
bool ReadRecord(TZAByteReader& reader, TZADataDescriptor& record);
void WriteRecord(TZAByteWriter& writer, const TZALocalFileHeader& record);
void WriteRecord(TZAByteWriter& writer, const TZAZipCentralDir& record);
void WriteRecord(TZAByteWriter& writer, const TZAZipCentralDirEnd& record);
void WriteRecord(TZAByteWriter& writer, const TZAZip64CentralDirEnd& record);
void WriteRecord(TZAByteWriter& writer, const TZAZip64CentralDirEndLocator& record);
void WriteRecord(TZAByteWriter& writer, const TZADataDescriptor& record);

// Reads one record from the stream's position.  False (record untouched) when the
// stream ends first; the position has then moved by the bytes that were there.
template <typename TRecord>
bool ReadRecord(TStream& stream, TRecord& record) {
  uint8_t bytes[TRecord::RecordSize];
  std::size_t got = 0;
  while (got < TRecord::RecordSize) {
    const int64_t n = stream.Read(bytes + got, static_cast<int64_t>(TRecord::RecordSize - got));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  TZAByteReader reader(bytes, sizeof bytes);
  return ReadRecord(reader, record);
}

// Writes one record at the stream's position; throws EStreamError (EWriteError's
// family) when the stream takes fewer bytes.
template <typename TRecord>
void WriteRecord(TStream& stream, const TRecord& record) {
  std::vector<uint8_t> bytes;
  bytes.reserve(TRecord::RecordSize);
  TZAByteWriter writer(bytes);
  WriteRecord(writer, record);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}
