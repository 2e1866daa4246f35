// The byte reader/writer and the fixed zip records: exact bytes, truncated input,
// and archives exchanged with other zip tools.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZARecords.h"
#include "platform/Streams.h"

namespace {

// Tests for the byte reader and writer and for each fixed zip record; `Hex` turns spaced pairs of
// hex digits into bytes so expected layouts can be written readably. The reader tests pin down
// little-endian decoding, bounds checks and a failure state that stays set. `CheckRecord` writes
// each record and compares it with exact bytes, reads it back, and checks that every truncated
// length fails without touching the target, both through `TZAByteReader` and through
// `TMemoryStream`. The peer tests build a stored archive from the records for `unzip` and Python's
// `zipfile` to verify. They also walk a Python-made archive from its end record to its central
// directory and then to its local header, using a `TempDir` that is deleted afterwards.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Each value is assembled low byte first, so bytes 02 03 read as 0x0302. The 1 + 2 + 4 + 8 reads
// consume exactly the 15 bytes, leaving nothing.
TEST(TZAByteReader, LittleEndianValues) {
  const std::vector<uint8_t> bytes = Hex("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  TZAByteReader r{std::span<const uint8_t>(bytes)};
  EXPECT_EQ(r.GetU8(), 0x01);
  EXPECT_EQ(r.GetU16(), 0x0302);
  EXPECT_EQ(r.GetU32(), 0x07060504u);
  EXPECT_EQ(r.GetU64(), 0x0f0e0d0c0b0a0908ull);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Remaining(), 0u);
}

// A read that does not fit returns 0 and leaves the offset unmoved. From then on every call fails,
// including `Skip(0)`, which succeeds on a healthy reader in the next test.
TEST(TZAByteReader, FailureIsStickyAndMovesNothing) {
  const std::vector<uint8_t> bytes = Hex("ff fe fd");
  TZAByteReader r{std::span<const uint8_t>(bytes)};
  EXPECT_EQ(r.GetU32(), 0u);  // 3 bytes left: fails
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.Offset(), 0u);
  EXPECT_EQ(r.GetU8(), 0u);  // would fit, but the reader has failed already
  EXPECT_EQ(r.GetU16(), 0u);
  uint8_t dest[2] = {7, 7};
  // A failed `GetBytes` writes nothing into the destination, so the sentinel 7 survives.
  EXPECT_FALSE(r.GetBytes(dest, 1));
  EXPECT_EQ(dest[0], 7);
  EXPECT_EQ(r.GetString(1), "");
  EXPECT_FALSE(r.Skip(0));
  EXPECT_FALSE(r.Ok());
}

// Of 3 bytes, `GetString(2)` consumes two; `Skip(2)` then needs one more than remains, so it fails
// and the offset stays at 2.
TEST(TZAByteReader, EdgesOfTheBuffer) {
  const std::string bytes("\x10\x20\x30", 3);
  TZAByteReader r{std::string_view(bytes)};
  EXPECT_TRUE(r.Skip(0));
  EXPECT_EQ(r.GetString(2), std::string("\x10\x20", 2));
  EXPECT_FALSE(r.Skip(2));
  EXPECT_EQ(r.Offset(), 2u);

  TZAByteReader huge(bytes.data(), bytes.size());
  EXPECT_FALSE(huge.Skip(SIZE_MAX));  // no wrap-around of offset + count
  TZAByteReader empty(nullptr, 10);   // no data: nothing to read whatever size is claimed
  // With a null pointer the claimed length of 10 is ignored and the reader reports size 0.
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.GetU8(), 0u);
  EXPECT_FALSE(empty.Ok());
}

// The writer appends after what the container already holds, so the existing 0xAA stays first.
// `Size` counts the whole container: 1 old byte, 15 number bytes and 2 string bytes make 18.
TEST(TZAByteWriter, AppendsToVectorAndString) {
  std::vector<uint8_t> v = {0xAA};
  TZAByteWriter wv(v);
  wv.PutU8(1);
  wv.PutU16(0x0302);
  wv.PutU32(0x07060504);
  wv.PutU64(0x0f0e0d0c0b0a0908ull);
  wv.PutString("xy");
  EXPECT_EQ(v, Hex("aa 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 78 79"));
  EXPECT_EQ(wv.Size(), v.size());

  std::string s = "p";
  TZAByteWriter ws(s);
  // 0x04034b50 written low byte first yields the bytes 50 4b 03 04, which are 'P', 'K', 3, 4 after
  // the existing "p".
  ws.PutU32(0x04034b50);
  // A null pointer with a count of zero appends nothing and is accepted.
  ws.PutBytes(nullptr, 0);
  EXPECT_EQ(s, std::string("pPK\x03\x04", 5));
}

// Each record: a value with distinct fields, its exact bytes, and every truncation.
template <typename TRecord>
void CheckRecord(const TRecord& value, const std::string& hexBytes, bool (*same)(const TRecord&, const TRecord&)) {
  const std::vector<uint8_t> expected = Hex(hexBytes);
  // This guards the test data itself: a typo in the hex string would otherwise show up as a
  // confusing layout mismatch.
  ASSERT_EQ(expected.size(), TRecord::RecordSize);
  std::vector<uint8_t> written;
  TZAByteWriter w(written);
  WriteRecord(w, value);
  EXPECT_EQ(written, expected);

  TRecord back;
  TZAByteReader r{std::span<const uint8_t>(expected)};
  ASSERT_TRUE(ReadRecord(r, back));
  EXPECT_TRUE(same(back, value));
  // A successful read consumes exactly `RecordSize` bytes, no more and no less.
  EXPECT_EQ(r.Offset(), TRecord::RecordSize);

  // Every prefix from 0 to `RecordSize` - 1 bytes must fail, leave the reader failed, and leave
  // the target equal to its prior value. This means `ReadRecord` never fills a record partially.
  for (std::size_t length = 0; length < TRecord::RecordSize; ++length) {
    TRecord untouched = value;
    TZAByteReader shortReader(expected.data(), length);
    EXPECT_FALSE(ReadRecord(shortReader, untouched)) << length;
    EXPECT_FALSE(shortReader.Ok());
    EXPECT_TRUE(same(untouched, value)) << length;
  }

  // The stream overloads must produce the same `RecordSize` bytes and read them back. The position
  // must be reset to 0 after writing, or the read would start at the end.
  TMemoryStream stream;
  WriteRecord(stream, value);
  EXPECT_EQ(stream.Size(), static_cast<int64_t>(TRecord::RecordSize));
  stream.SetPosition(0);
  TRecord fromStream;
  ASSERT_TRUE(ReadRecord(stream, fromStream));
  EXPECT_TRUE(same(fromStream, value));
  // Dropping the last byte makes the stream one short, so the stream read must fail and keep
  // `kept` unchanged.
  stream.SetSize(TRecord::RecordSize - 1);
  stream.SetPosition(0);
  TRecord kept = value;
  EXPECT_FALSE(ReadRecord(stream, kept));
  EXPECT_TRUE(same(kept, value));
}

// Every field gets a distinct value, so two swapped or misplaced fields would change the bytes;
// for example, `extractVersion` 0x0014 must appear as "1400".
TEST(Records, LocalFileHeader) {
  TZALocalFileHeader h;
  h.signature = ZipLocalHeaderSignature;
  h.extractVersion = 0x0014;
  h.genPurposeFlag = 0x0809;
  h.compMethod = 8;
  h.lastModTime = 0x6B2A;
  h.lastModDate = 0x5A21;
  h.crc32 = 0xCAFEBABE;
  h.compSize = 0x11223344;
  h.unCompSize = 0x55667788;
  h.nameLength = 0x0102;
  h.extraLength = 0x0304;
  CheckRecord<TZALocalFileHeader>(
      h, "504b0304 1400 0908 0800 2a6b 215a bebafeca 44332211 88776655 0201 0403",
      [](const TZALocalFileHeader& a, const TZALocalFileHeader& b) {
        return a.signature == b.signature && a.extractVersion == b.extractVersion &&
               a.genPurposeFlag == b.genPurposeFlag && a.compMethod == b.compMethod &&
               a.lastModTime == b.lastModTime && a.lastModDate == b.lastModDate && a.crc32 == b.crc32 &&
               a.compSize == b.compSize && a.unCompSize == b.unCompSize && a.nameLength == b.nameLength &&
               a.extraLength == b.extraLength;
      });
}

// Field-by-field equality, named because the central directory record has too many fields for a
// readable inline lambda.
bool SameCentralDir(const TZAZipCentralDir& a, const TZAZipCentralDir& b) {
  return a.signature == b.signature && a.versionMadeBy == b.versionMadeBy && a.extractVersion == b.extractVersion &&
         a.genPurposeFlag == b.genPurposeFlag && a.compMethod == b.compMethod && a.lastModTime == b.lastModTime &&
         a.lastModDate == b.lastModDate && a.crc32 == b.crc32 && a.compSize == b.compSize &&
         a.unCompSize == b.unCompSize && a.nameLength == b.nameLength && a.extraLength == b.extraLength &&
         a.commentLength == b.commentLength && a.diskNumberStart == b.diskNumberStart &&
         a.internalAttr == b.internalAttr && a.externalAttr == b.externalAttr && a.relOffsetLH == b.relOffsetLH;
}

// The all-ones `compSize` and `diskNumberStart` show that full-width values survive without
// truncation. `externalAttr` 0x81A40020 must appear as "2000a481".
TEST(Records, CentralDirHeader) {
  TZAZipCentralDir c;
  c.signature = ZipCentralDirSignature;
  c.versionMadeBy = 0x0B14;
  c.extractVersion = 0x002D;
  c.genPurposeFlag = 0x0801;
  c.compMethod = 99;
  c.lastModTime = 0x1234;
  c.lastModDate = 0x5678;
  c.crc32 = 0x9ABCDEF0;
  c.compSize = 0xFFFFFFFF;
  c.unCompSize = 0x00000001;
  c.nameLength = 0x000A;
  c.extraLength = 0x0020;
  c.commentLength = 0x0003;
  c.diskNumberStart = 0xFFFF;
  c.internalAttr = 0x0001;
  c.externalAttr = 0x81A40020;
  c.relOffsetLH = 0x0BADF00D;
  CheckRecord<TZAZipCentralDir>(
      c,
      "504b0102 140b 2d00 0108 6300 3412 7856 f0debc9a ffffffff 01000000 0a00 2000 0300 ffff 0100 2000a481 "
      "0df0ad0b",
      SameCentralDir);
}

// The hex adds up to 4 + 2 + 2 + 2 + 2 + 4 + 4 + 2 = 22 bytes, which the size assertion in
// `CheckRecord` ties to `RecordSize`.
TEST(Records, CentralDirEnd) {
  TZAZipCentralDirEnd e;
  e.signature = ZipCentralDirEndSignature;
  e.diskNumber = 0x0102;
  e.startDiskNumber = 0x0304;
  e.entriesOnDisk = 0xFFFF;
  e.entriesCentralDir = 0x0506;
  e.centralDirSize = 0x0708090A;
  e.offsetStartDir = 0xFFFFFFFF;
  e.commentLength = 0x0B0C;
  CheckRecord<TZAZipCentralDirEnd>(
      e, "504b0506 0201 0403 ffff 0605 0a090807 ffffffff 0c0b",
      [](const TZAZipCentralDirEnd& a, const TZAZipCentralDirEnd& b) {
        return a.signature == b.signature && a.diskNumber == b.diskNumber && a.startDiskNumber == b.startDiskNumber &&
               a.entriesOnDisk == b.entriesOnDisk && a.entriesCentralDir == b.entriesCentralDir &&
               a.centralDirSize == b.centralDirSize && a.offsetStartDir == b.offsetStartDir &&
               a.commentLength == b.commentLength;
      });
}

// The 64-bit counts and offsets are each written as eight bytes, low byte first; the two 32-bit
// disk numbers sit before them.
TEST(Records, Zip64CentralDirEnd) {
  TZAZip64CentralDirEnd z;
  z.signature = Zip64CentralDirEndSignature;
  z.centralDirEndSize = Zip64CentralDirEndSizeValue;
  z.versionMadeBy = ZipVersionZip64;
  z.versionNeededToExtract = ZipVersionZip64;
  z.diskNumber = 0x01020304;
  z.startDiskNumber = 0x05060708;
  z.entriesOnDisk = 0x1112131415161718ull;
  z.entriesCentralDir = 0x2122232425262728ull;
  z.centralDirSize = 0x3132333435363738ull;
  z.offsetStartDir = 0x4142434445464748ull;
  CheckRecord<TZAZip64CentralDirEnd>(
      z,
      "504b0606 2c00000000000000 2d00 2d00 04030201 08070605 1817161514131211 2827262524232221 "
      "3837363534333231 4847464544434241",
      [](const TZAZip64CentralDirEnd& a, const TZAZip64CentralDirEnd& b) {
        return a.signature == b.signature && a.centralDirEndSize == b.centralDirEndSize &&
               a.versionMadeBy == b.versionMadeBy && a.versionNeededToExtract == b.versionNeededToExtract &&
               a.diskNumber == b.diskNumber && a.startDiskNumber == b.startDiskNumber &&
               a.entriesOnDisk == b.entriesOnDisk && a.entriesCentralDir == b.entriesCentralDir &&
               a.centralDirSize == b.centralDirSize && a.offsetStartDir == b.offsetStartDir;
      });
}

// The locator mixes 32-bit and 64-bit fields, so a wrong width anywhere would shift the trailing
// disk count.
TEST(Records, Zip64CentralDirEndLocator) {
  TZAZip64CentralDirEndLocator l;
  l.signature = Zip64CentralDirEndLocatorSignature;
  l.startDiskNumber = 0x01020304;
  l.offsetStartDirEnd = 0x1112131415161718ull;
  l.totalNumberOfDisks = 0x21222324;
  CheckRecord<TZAZip64CentralDirEndLocator>(
      l, "504b0607 04030201 1817161514131211 24232221",
      [](const TZAZip64CentralDirEndLocator& a, const TZAZip64CentralDirEndLocator& b) {
        return a.signature == b.signature && a.startDiskNumber == b.startDiskNumber &&
               a.offsetStartDirEnd == b.offsetStartDirEnd && a.totalNumberOfDisks == b.totalNumberOfDisks;
      });
}

// The data descriptor is checked in its form with the leading signature.
TEST(Records, DataDescriptor) {
  TZADataDescriptor d;
  d.signature = DataDescriptorSignature;
  d.crc32 = 0x01020304;
  d.compSize = 0x05060708;
  d.unCompSize = 0x090A0B0C;
  CheckRecord<TZADataDescriptor>(d, "504b0708 04030201 08070605 0c0b0a09",
                                 [](const TZADataDescriptor& a, const TZADataDescriptor& b) {
                                   return a.signature == b.signature && a.crc32 == b.crc32 &&
                                          a.compSize == b.compSize && a.unCompSize == b.unCompSize;
                                 });
}

// ---- Exchange with other zip tools ---------------------------------------------

class TempDir {
 public:
  // `mkdtemp` replaces the XXXXXX in the writable array in place. On failure `FPath` stays empty,
  // which callers check before using the path.
  TempDir() {
    char pattern[] = "/tmp/za_records_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made) FPath = made;
  }
  // The `error_code` overload keeps the destructor from throwing, and nothing is removed when
  // creation failed.
  ~TempDir() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Asks the shell whether the tool is on the path; an exit status of 0 means it was found, and all
// output is discarded.
bool ToolExists(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A stored two-entry archive built from the records alone: if any field sat at the
// wrong place, the peers would reject it.
std::vector<uint8_t> BuildStoredArchive() {
  struct Entry {
    std::string name, data;
  };
  // A regular file and a directory entry whose name ends in '/' and whose data is empty.
  const Entry entries[] = {{"hello.txt", "hello, world\n"}, {"sub/", ""}};
  std::vector<uint8_t> out;
  TZAByteWriter w(out);
  std::vector<TZAZipCentralDir> central;
  for (const Entry& e : entries) {
    TZALocalFileHeader h;
    h.signature = ZipLocalHeaderSignature;
    h.extractVersion = ZipVersionDefault;
    h.compMethod = MethodStored;
    // MS-DOS packing: hour in bits 11 and up, minute in bits 5 to 10, seconds halved in the low 5
    // bits. The date packs years since 1980 from bit 9, the month from bit 5 and the day low.
    h.lastModTime = (12 << 11) | (30 << 5);
    h.lastModDate = ((2024 - 1980) << 9) | (5 << 5) | 17;
    // zlib's `crc32` seeded with 0 gives the checksum of the data; for the empty directory entry
    // it stays 0.
    h.crc32 = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
    // Stored data is not compressed, so both sizes are the data length.
    h.compSize = h.unCompSize = static_cast<uint32_t>(e.data.size());
    h.nameLength = static_cast<uint16_t>(e.name.size());
    TZAZipCentralDir c;
    c.signature = ZipCentralDirSignature;
    c.versionMadeBy = c.extractVersion = ZipVersionDefault;
    c.compMethod = h.compMethod;
    c.lastModTime = h.lastModTime;
    c.lastModDate = h.lastModDate;
    c.crc32 = h.crc32;
    c.compSize = h.compSize;
    c.unCompSize = h.unCompSize;
    c.nameLength = h.nameLength;
    // The low attribute byte uses the MS-DOS directory bit 0x10 for names ending in '/' and the
    // archive bit 0x20 otherwise.
    c.externalAttr = e.name.back() == '/' ? 0x10 : 0x20;
    // The offset is taken before the local header is written, so it points at that header's first
    // byte.
    c.relOffsetLH = static_cast<uint32_t>(out.size());
    central.push_back(c);
    WriteRecord(w, h);
    w.PutString(e.name);
    w.PutString(e.data);
  }
  // The central directory begins right after the last entry's data.
  const auto dirStart = static_cast<uint32_t>(out.size());
  for (std::size_t i = 0; i < central.size(); ++i) {
    WriteRecord(w, central[i]);
    // Each central record is followed by its name, matching the `nameLength` it carries.
    w.PutString(entries[i].name);
  }
  TZAZipCentralDirEnd end;
  end.signature = ZipCentralDirEndSignature;
  end.entriesOnDisk = end.entriesCentralDir = static_cast<uint16_t>(central.size());
  // The directory size is everything written since `dirStart`, which covers both records and their
  // names.
  end.centralDirSize = static_cast<uint32_t>(out.size()) - dirStart;
  end.offsetStartDir = dirStart;
  // The length 2 announces the "hi" appended directly after the record.
  end.commentLength = 2;
  WriteRecord(w, end);
  w.PutString("hi");
  return out;
}

// Runs whichever peer tools are installed; each one must accept the archive.
TEST(RecordsPeers, ArchiveFromRecordsPassesPeerTools) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string zip = dir.Path() + "/built.zip";
  WriteFile(zip, BuildStoredArchive());
  int checked = 0;
  if (ToolExists("unzip")) {
    // `unzip -t` checks every entry's CRC, and `-qq` silences it; only the exit status is checked.
    EXPECT_EQ(std::system(("unzip -tqq '" + zip + "' >/dev/null 2>&1").c_str()), 0);
    ++checked;
  }
  if (ToolExists("python3")) {
    // `testzip` returns None when every CRC matches. The script also checks the stored content,
    // the archive comment, and that the entries appear in the order written.
    const std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\nassert z.read('hello.txt')==b'hello, world\\n'\n"
                               "assert z.comment==b'hi'\nassert [i.filename for i in z.infolist()]==['hello.txt','sub/']\n";
    const std::string scriptPath = dir.Path() + "/check.py";
    WriteFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    EXPECT_EQ(std::system(("python3 '" + scriptPath + "' '" + zip + "' >/dev/null 2>&1").c_str()), 0);
    ++checked;
  }
  // Without any peer the test would pass having checked nothing, so it reports a skip instead.
  if (checked == 0) GTEST_SKIP() << "no peer zip tool installed";
}

TEST(RecordsPeers, RecordsOfAPeerArchiveReadBack) {
  if (!ToolExists("python3")) GTEST_SKIP() << "python3 not installed";
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string zip = dir.Path() + "/peer.zip";
  // Python writes one deflated entry of 1000 'x' bytes with a fixed timestamp and the archive
  // comment "peer".
  const std::string script =
      "import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
      "  i=zipfile.ZipInfo('a/b.txt',(2001,2,3,4,5,6))\n  i.compress_type=zipfile.ZIP_DEFLATED\n"
      "  z.writestr(i,b'x'*1000)\n  z.comment=b'peer'\n";
  const std::string scriptPath = dir.Path() + "/make.py";
  WriteFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_EQ(std::system(("python3 '" + scriptPath + "' '" + zip + "'").c_str()), 0);
  const std::vector<uint8_t> bytes = ReadFile(zip);
  ASSERT_GT(bytes.size(), CentralDirEndRecordSize + 4);

  TZAZipCentralDirEnd end;
  // The end record is located by arithmetic rather than by a signature search. This works only
  // because the comment is known to be 4 bytes: the record starts 22 + 4 bytes before the end.
  const std::size_t endAt = bytes.size() - CentralDirEndRecordSize - 4;
  TZAByteReader endReader(bytes.data() + endAt, bytes.size() - endAt);
  ASSERT_TRUE(ReadRecord(endReader, end));
  EXPECT_EQ(end.signature, ZipCentralDirEndSignature);
  EXPECT_EQ(end.entriesCentralDir, 1);
  EXPECT_EQ(end.commentLength, 4);
  // The comment bytes follow the end record directly, so the same reader continues into them.
  EXPECT_EQ(endReader.GetString(4), "peer");

  // Each offset taken from the file is checked against its length before it is used to build a
  // pointer.
  ASSERT_LT(end.offsetStartDir, bytes.size());
  TZAByteReader dirReader(bytes.data() + end.offsetStartDir, bytes.size() - end.offsetStartDir);
  TZAZipCentralDir c;
  ASSERT_TRUE(ReadRecord(dirReader, c));
  EXPECT_EQ(c.signature, ZipCentralDirSignature);
  EXPECT_EQ(c.compMethod, MethodDeflated);
  EXPECT_EQ(c.unCompSize, 1000u);
  EXPECT_EQ(c.lastModDate, ((2001 - 1980) << 9) | (2 << 5) | 3);
  // MS-DOS time stores seconds halved, so the 6 seconds given to Python come back as 3.
  EXPECT_EQ(c.lastModTime, (4 << 11) | (5 << 5) | 3);
  // The name follows the fixed central record, so the reader is already positioned at it.
  EXPECT_EQ(dirReader.GetString(c.nameLength), "a/b.txt");

  // The central record's `relOffsetLH` leads to the entry's local header.
  ASSERT_LT(c.relOffsetLH, bytes.size());
  TZAByteReader localReader(bytes.data() + c.relOffsetLH, bytes.size() - c.relOffsetLH);
  TZALocalFileHeader h;
  ASSERT_TRUE(ReadRecord(localReader, h));
  EXPECT_EQ(h.signature, ZipLocalHeaderSignature);
  // This relies on the peer writing the CRC and compressed size into the local header itself, so
  // they match the central directory copies.
  EXPECT_EQ(h.crc32, c.crc32);
  EXPECT_EQ(h.compSize, c.compSize);
  EXPECT_EQ(localReader.GetString(h.nameLength), "a/b.txt");
}

}  // namespace
