// Reading and writing the zip format's fixed records, field by field.
//
// Each record's field list is written once (the Fields... function below it) and
// drives both directions, so a read and a write of one record cannot disagree.
#include "archiver/internal/format/ZARecords.h"

namespace {

// Reads each field in turn from the cursor.
struct TFieldReader {
  TZAByteReader& In;
  void operator()(uint16_t& v) { v = In.GetU16(); }
  void operator()(uint32_t& v) { v = In.GetU32(); }
  void operator()(uint64_t& v) { v = In.GetU64(); }
};

// Appends each field in turn.
struct TFieldWriter {
  TZAByteWriter& Out;
  void operator()(uint16_t v) { Out.PutU16(v); }
  void operator()(uint32_t v) { Out.PutU32(v); }
  void operator()(uint64_t v) { Out.PutU64(v); }
};

template <typename TRecord, typename TFields>
bool ReadWith(TZAByteReader& reader, TRecord& record, TFields fields) {
  TRecord read;
  TFieldReader io{reader};
  fields(read, io);
  if (!reader.Ok()) return false;
  record = read;
  return true;
}

template <typename TRecord, typename TFields>
void WriteWith(TZAByteWriter& writer, const TRecord& record, TFields fields) {
  TFieldWriter io{writer};
  fields(record, io);
}

// Local file header, APPNOTE 4.3.7 (30 bytes):
//   0 signature u32 (0x04034b50)   4 extractVersion u16   6 genPurposeFlag u16
//   8 compMethod u16               10 lastModTime u16     12 lastModDate u16
//   14 crc32 u32                   18 compSize u32        22 unCompSize u32
//   26 nameLength u16              28 extraLength u16
// then the name and the extra blocks.
struct TLocalFileHeaderFields {
  template <typename R, typename Io>
  void operator()(R& r, Io& io) const {
    io(r.signature), io(r.extractVersion), io(r.genPurposeFlag), io(r.compMethod), io(r.lastModTime),
        io(r.lastModDate), io(r.crc32), io(r.compSize), io(r.unCompSize), io(r.nameLength), io(r.extraLength);
  }
};

// Central directory file header, APPNOTE 4.3.12 (46 bytes):
//   0 signature u32 (0x02014b50)   4 versionMadeBy u16    6 extractVersion u16
//   8 genPurposeFlag u16           10 compMethod u16      12 lastModTime u16
//   14 lastModDate u16             16 crc32 u32           20 compSize u32
//   24 unCompSize u32              28 nameLength u16      30 extraLength u16
//   32 commentLength u16           34 diskNumberStart u16 36 internalAttr u16
//   38 externalAttr u32            42 relOffsetLH u32
// then the name, the extra blocks and the comment.
struct TCentralDirFields {
  template <typename R, typename Io>
  void operator()(R& r, Io& io) const {
    io(r.signature), io(r.versionMadeBy), io(r.extractVersion), io(r.genPurposeFlag), io(r.compMethod),
        io(r.lastModTime), io(r.lastModDate), io(r.crc32), io(r.compSize), io(r.unCompSize), io(r.nameLength),
        io(r.extraLength), io(r.commentLength), io(r.diskNumberStart), io(r.internalAttr), io(r.externalAttr),
        io(r.relOffsetLH);
  }
};

// End of central directory record, APPNOTE 4.3.16 (22 bytes):
//   0 signature u32 (0x06054b50)   4 diskNumber u16       6 startDiskNumber u16
//   8 entriesOnDisk u16            10 entriesCentralDir u16
//   12 centralDirSize u32          16 offsetStartDir u32  20 commentLength u16
// then the archive comment.
struct TCentralDirEndFields {
  template <typename R, typename Io>
  void operator()(R& r, Io& io) const {
    io(r.signature), io(r.diskNumber), io(r.startDiskNumber), io(r.entriesOnDisk), io(r.entriesCentralDir),
        io(r.centralDirSize), io(r.offsetStartDir), io(r.commentLength);
  }
};

// Zip64 end of central directory record, APPNOTE 4.3.14 (56 bytes, version 1):
//   0 signature u32 (0x06064b50)   4 centralDirEndSize u64 (44: the bytes after it)
//   12 versionMadeBy u16           14 versionNeededToExtract u16
//   16 diskNumber u32              20 startDiskNumber u32
//   24 entriesOnDisk u64           32 entriesCentralDir u64
//   40 centralDirSize u64          48 offsetStartDir u64
struct TZip64CentralDirEndFields {
  template <typename R, typename Io>
  void operator()(R& r, Io& io) const {
    io(r.signature), io(r.centralDirEndSize), io(r.versionMadeBy), io(r.versionNeededToExtract), io(r.diskNumber),
        io(r.startDiskNumber), io(r.entriesOnDisk), io(r.entriesCentralDir), io(r.centralDirSize),
        io(r.offsetStartDir);
  }
};

// Zip64 end of central directory locator, APPNOTE 4.3.15 (20 bytes):
//   0 signature u32 (0x07064b50)   4 startDiskNumber u32
//   8 offsetStartDirEnd u64        16 totalNumberOfDisks u32
struct TZip64LocatorFields {
  template <typename R, typename Io>
  void operator()(R& r, Io& io) const {
    io(r.signature), io(r.startDiskNumber), io(r.offsetStartDirEnd), io(r.totalNumberOfDisks);
  }
};

// Data descriptor with signature, APPNOTE 4.3.9 (16 bytes, 32-bit sizes):
//   0 signature u32 (0x08074b50)   4 crc32 u32   8 compSize u32   12 unCompSize u32
struct TDataDescriptorFields {
  template <typename R, typename Io>
  void operator()(R& r, Io& io) const {
    io(r.signature), io(r.crc32), io(r.compSize), io(r.unCompSize);
  }
};

}  // namespace

bool ReadRecord(TZAByteReader& reader, TZALocalFileHeader& record) {
  return ReadWith(reader, record, TLocalFileHeaderFields{});
}
void WriteRecord(TZAByteWriter& writer, const TZALocalFileHeader& record) {
  WriteWith(writer, record, TLocalFileHeaderFields{});
}

bool ReadRecord(TZAByteReader& reader, TZAZipCentralDir& record) {
  return ReadWith(reader, record, TCentralDirFields{});
}
void WriteRecord(TZAByteWriter& writer, const TZAZipCentralDir& record) {
  WriteWith(writer, record, TCentralDirFields{});
}

bool ReadRecord(TZAByteReader& reader, TZAZipCentralDirEnd& record) {
  return ReadWith(reader, record, TCentralDirEndFields{});
}
void WriteRecord(TZAByteWriter& writer, const TZAZipCentralDirEnd& record) {
  WriteWith(writer, record, TCentralDirEndFields{});
}

bool ReadRecord(TZAByteReader& reader, TZAZip64CentralDirEnd& record) {
  return ReadWith(reader, record, TZip64CentralDirEndFields{});
}
void WriteRecord(TZAByteWriter& writer, const TZAZip64CentralDirEnd& record) {
  WriteWith(writer, record, TZip64CentralDirEndFields{});
}

bool ReadRecord(TZAByteReader& reader, TZAZip64CentralDirEndLocator& record) {
  return ReadWith(reader, record, TZip64LocatorFields{});
}
void WriteRecord(TZAByteWriter& writer, const TZAZip64CentralDirEndLocator& record) {
  WriteWith(writer, record, TZip64LocatorFields{});
}

bool ReadRecord(TZAByteReader& reader, TZADataDescriptor& record) {
  return ReadWith(reader, record, TDataDescriptorFields{});
}
void WriteRecord(TZAByteWriter& writer, const TZADataDescriptor& record) {
  WriteWith(writer, record, TDataDescriptorFields{});
}
