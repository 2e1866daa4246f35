// The local-record module: exact bytes of a built record, reading back with every
// truncation, the Zip64 block, the extra-area walk, and the data descriptor's
// length by the one rule (64-bit exactly when the local header has a Zip64 block),
// also through a kept item that an update copies.
#include "ReaderFixture.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/item/ZAItemExtras.h"

using namespace reader_test;

namespace {

// Builds a local header with both size fields set to the Zip64 escape, so any record built from it
// needs a Zip64 block to state its sizes; tests that want plain sizes overwrite compSize and
// unCompSize after the call.
TZALocalFileHeader SampleHeader() {
  TZALocalFileHeader h;
  h.signature = ZipLocalHeaderSignature;
  h.extractVersion = ZipVersionZip64;
  h.genPurposeFlag = FlagUtf8Name;
  h.compMethod = MethodDeflated;
  h.lastModTime = 0x6000;
  h.lastModDate = 0x5A8E;
  h.crc32 = 0x11223344;
  h.compSize = Zip64Escape32;
  h.unCompSize = Zip64Escape32;
  return h;
}

// Extra area holding only a local Zip64 block; the uncompressed size comes first and the
// compressed second, the same order LocalExtraArea takes them in, and the empty list adds no other
// blocks.
std::string Zip64LocalArea(uint64_t uncomp, uint64_t comp) { return LocalExtraArea(true, uncomp, comp, {}); }

// Renders bytes as lowercase two-digit hex pairs separated by single spaces, so bytes 0x0a and
// 0xff give "0a ff"; casting to uint8_t before shifting keeps a negative char from indexing
// outside digits.
std::string HexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The separator goes before every pair except the first, so the result never ends in a space.
    if (!out.empty()) out += ' ';
    out += digits[(static_cast<uint8_t>(c) >> 4) & 15];
    out += digits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

}  // namespace

TEST(LocalRecord, BuildsTheHeaderNameAndZip64BlockByteForByte) {
  // Compares the whole built record against a literal, so any change to field order, field widths
  // or the Zip64 block layout fails here; an uncompressed size of 0x100000000 needs more than 32
  // bits, so only the block can hold it.
  const std::string bytes = BuildLocalRecord(SampleHeader(), "a.txt", Zip64LocalArea(0x100000000ull, 5));
  EXPECT_EQ(HexOf(bytes),
            "50 4b 03 04 2d 00 00 08 08 00 00 60 8e 5a 44 33 22 11 ff ff ff ff ff ff ff ff 05 00 14 00 "
            "61 2e 74 78 74 "
            "01 00 10 00 00 00 00 00 01 00 00 00 05 00 00 00 00 00 00 00");
}

TEST(LocalRecord, ReadsBackWhatWasBuiltAndRefusesEveryTruncation) {
  // Four junk bytes come before the record, and reading at offset 4 shows that the reader starts
  // at the offset it is given and that Offset and DataStart are absolute positions in the stream.
  const std::string bytes = "junk" + BuildLocalRecord(SampleHeader(), "a.txt", Zip64LocalArea(0x100000000ull, 7));
  TStringStream stream(bytes);
  TZALocalRecord record;
  ASSERT_TRUE(ReadLocalRecord(stream, 4, record));
  EXPECT_EQ(record.Offset, 4);
  EXPECT_EQ(record.Name, "a.txt");
  EXPECT_TRUE(record.HasZip64Block);
  EXPECT_EQ(record.UncompressedSize, 0x100000000ull);
  EXPECT_EQ(record.CompressedSize, 7u);
  // DataStart equals the full string length because the built record has no data after its extra
  // area.
  EXPECT_EQ(record.DataStart(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(record.Header.crc32, 0x11223344u);

  // Every prefix from the junk up to one byte short of the full record must be refused, which
  // covers cuts inside the fixed header, the name and the Zip64 block.
  for (size_t cut = 4; cut < bytes.size(); ++cut) {
    TStringStream shortStream(bytes.substr(0, cut));
    EXPECT_FALSE(ReadLocalRecord(shortStream, 4, record)) << cut;
  }
  // Uses the full stream: offset -1, offset 0 (where the junk sits rather than a signature) and
  // the offset one past the end must all be refused.
  for (const int64_t offset : {int64_t{-1}, int64_t{0}, static_cast<int64_t>(bytes.size())})
    EXPECT_FALSE(ReadLocalRecord(stream, offset, record)) << offset;
}

TEST(LocalRecord, SignaturesAndSizesTheHeaderGives) {
  // Each row sets the header's signature, its raw size fields and the extra area, then gives the
  // expected result; an empty comp or uncomp means the reader must leave that size unknown.
  struct Row {
    const char* what;
    uint32_t signature;
    uint32_t compField, uncompField;
    std::string extra;
    bool reads;
    std::optional<uint64_t> comp, uncomp;
  } rows[] = {
      {"plain sizes", ZipLocalHeaderSignature, 3, 9, "", true, 3, 9},
      {"native signature", NativeLocalHeaderSignature, 3, 9, "", true, 3, 9},
      {"central signature", ZipCentralDirSignature, 3, 9, "", false, {}, {}},
      {"escaped, no block", ZipLocalHeaderSignature, Zip64Escape32, Zip64Escape32, "", true, {}, {}},
      {"escaped, both in block", ZipLocalHeaderSignature, Zip64Escape32, Zip64Escape32, Zip64LocalArea(9, 3), true, 3,
       9},
      // The block carries both sizes as the note asks; only the escaped one counts.
      {"only compressed escaped", ZipLocalHeaderSignature, Zip64Escape32, 9, Zip64LocalArea(9, 3), true, 3, 9},
      {"block too short for its value", ZipLocalHeaderSignature, 3, Zip64Escape32,
       std::string("\x01\x00\x04\x00\x09\x00\x00\x00", 8), true, 3, {}},
  };
  for (const Row& r : rows) {
    TZALocalFileHeader h = SampleHeader();
    h.signature = r.signature;
    h.compSize = r.compField;
    h.unCompSize = r.uncompField;
    // Each row builds a fresh header and stream from SampleHeader with the one-byte name "n", so
    // no field from an earlier row carries over.
    TStringStream stream(BuildLocalRecord(h, "n", r.extra));
    TZALocalRecord record;
    ASSERT_EQ(ReadLocalRecord(stream, 0, record), r.reads) << r.what;
    if (!r.reads) continue;
    EXPECT_EQ(record.CompressedSize, r.comp) << r.what;
    EXPECT_EQ(record.UncompressedSize, r.uncomp) << r.what;
    // Every row that has an extra area has a Zip64 block in it, including the one too short for
    // its value, so the block counts as present even when a value in it cannot be read.
    EXPECT_EQ(record.HasZip64Block, !r.extra.empty()) << r.what;
  }
}

// Sources whose stored data could pass 4 GiB (deflate may grow incompressible
// data) get their Zip64 block before the data are written; smaller ones never do.
TEST(LocalRecord, ZipSixtyFourBlockInAdvanceOnlyWhereTheDataMightReach4GiB) {
  // The limit falls between 4,290,000,000 and 4,294,000,000, both below 0xFFFFFFFF, which leaves
  // room for deflate growth; the negative size -1 counts as not reaching it.
  const struct {
    int64_t size;
    bool mayReach;
  } cases[] = {{-1, false},           {0, false},
               {1LL << 30, false},    {4'290'000'000LL, false},
               {4'294'000'000LL, true}, {0xFFFFFFFFLL, true},
               {5'000'000'000LL, true}};
  for (const auto& c : cases) EXPECT_EQ(StoredDataMayReach4GiB(c.size), c.mayReach) << c.size;
}

TEST(LocalRecord, DataDescriptorLengthFollowsTheLocalZip64Block) {
  struct Row {
    bool flag, zip64Block, signature;
    int64_t expected;
  } rows[] = {
      {false, false, true, 0}, {true, false, false, 12}, {true, false, true, 16},
      {true, true, false, 20}, {true, true, true, 24},
  };
  for (const Row& r : rows) {
    TZALocalFileHeader h = SampleHeader();
    // The sizes are zeroed so the header gives no data length; MeasureLocalRecord takes the data
    // length as its third argument instead.
    h.compSize = h.unCompSize = 0;
    h.genPurposeFlag = r.flag ? FlagDataDescriptor : 0;
    const std::string data = "12345";
    // The Zip64 block with zero sizes only selects the 64-bit descriptor; the flag-clear row still
    // gets 12 trailing bytes, and its expected 0 shows they are not counted.
    std::string bytes = BuildLocalRecord(h, "n", r.zip64Block ? Zip64LocalArea(0, 0) : "") + data;
    if (r.signature) Put32(bytes, DataDescriptorSignature);
    // Only the descriptor's length is measured, so its body is 12 or 20 'd' bytes rather than a
    // real crc and sizes.
    bytes += std::string(static_cast<size_t>(r.zip64Block ? 20 : 12), 'd');
    TStringStream stream(bytes);
    TZALocalRecord record;
    ASSERT_TRUE(ReadLocalRecord(stream, 0, record));
    const auto span = MeasureLocalRecord(stream, record, data.size());
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->DescriptorLength, r.expected) << r.flag << r.zip64Block << r.signature;
    // The data span must be exactly the five data bytes whatever descriptor follows them.
    EXPECT_EQ(span->DataEnd - span->DataStart, static_cast<int64_t>(data.size()));
    // One byte less and the descriptor no longer fits the stream.
    if (r.expected == 0) continue;
    // Dropping the last byte leaves the header readable but the descriptor one byte short, so
    // measuring must fail; the flag-clear row skips this check because its trailing bytes are not
    // part of any descriptor.
    TStringStream shortStream(bytes.substr(0, bytes.size() - 1));
    ASSERT_TRUE(ReadLocalRecord(shortStream, 0, record));
    EXPECT_FALSE(MeasureLocalRecord(shortStream, record, data.size()).has_value());
  }
  // With no descriptor flag and 3 data bytes against a stated length of 4, the data would run past
  // the end of the stream.
  TZALocalFileHeader h = SampleHeader();
  TStringStream stream(BuildLocalRecord(h, "n", "") + "abc");
  TZALocalRecord record;
  ASSERT_TRUE(ReadLocalRecord(stream, 0, record));
  EXPECT_FALSE(MeasureLocalRecord(stream, record, 4).has_value());  // data past the end
}

// A well-formed block is followed by a block that declares 100 bytes when only 3 are left; the
// walk must hand over that block cut to "xyz" rather than drop it.
TEST(ExtraArea, WalkCutsAnOverlongBlockAndStopsAtAShortTail) {
  std::string area;
  TZAByteWriter out(area);
  PutExtraBlock(out, 0x1234, "ab");
  out.PutU16(0x5678);
  out.PutU16(100);  // claims more than is left
  out.PutString("xyz");
  std::vector<std::pair<uint16_t, std::string>> seen;
  ForEachExtraBlock(area, [&](uint16_t id, std::string_view data) {
    seen.emplace_back(id, std::string(data));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, std::string>>{{0x1234, "ab"}, {0x5678, "xyz"}}));
  seen.clear();
  // Only the first, empty block is reported; the bytes after it are fewer than a block header, so
  // the walk stops there.
  ForEachExtraBlock(std::string_view("\x01\x00\x00\x00\x02\x00\x00", 7), [&](uint16_t id, std::string_view data) {
    seen.emplace_back(id, std::string(data));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, std::string>>{{0x0001, ""}}));
}

// Only relOffsetLH is escaped, so the central Zip64 block must carry just that one 8-byte value;
// the stale Zip64 entry in ExtraFields is replaced rather than copied, and the 0x7777 block is
// kept after it.
TEST(ExtraArea, CentralZip64BlockHoldsOnlyTheEscapedValues) {
  TDirItem item;
  item.CentralDir.relOffsetLH = Zip64Escape32;
  item.EditZip64ExtInfo().relOffsetLH = 0x123456789ll;
  item.ExtraFields.push_back(TZAExtraFieldDataBlock::Make(Zip64ExtraID, "stale!!!", 8));
  item.ExtraFields.push_back(TZAExtraFieldDataBlock::Make(0x7777, "q", 1));
  const std::string area = CentralExtraArea(item);
  EXPECT_EQ(HexOf(area), "01 00 08 00 89 67 45 23 01 00 00 00 77 77 01 00 71");
  // The separately computed length must match the size of the area actually built.
  EXPECT_EQ(CentralExtraAreaLength(item), area.size());
  // Once the offset fits in 32 bits no Zip64 block is written, and only the 0x7777 block remains.
  item.CentralDir.relOffsetLH = 5;
  EXPECT_EQ(HexOf(CentralExtraArea(item)), "77 77 01 00 71");
}

namespace {

// Two stored items; the second has its sizes in a data descriptor (with signature),
// and either only its offset is 64-bit (a central Zip64 block, none in the local
// header) or its local header carries a Zip64 block while the central one has none.
struct TDescriptorArchive {
  std::string bytes;
  std::string keptRecord;  // the second item's local record, descriptor included
};

// Writes the records by hand so the local and central Zip64 blocks can be placed independently of
// each other; bOffset marks where the second local record starts, and everything from there up to
// the directory is the kept record.
TDescriptorArchive DescriptorArchive(bool offsetOnlyIn64Bits) {
  const std::string a = "first", b = "second item";
  TDescriptorArchive out;
  std::string& z = out.bytes;
  // When the descriptor flag is set, the crc and both sizes are written as zero because they
  // follow the data in the descriptor; the version field is 45 only when an extra area is present.
  auto local = [&](const std::string& name, const std::string& data, uint16_t flags, const std::string& extra) {
    Put32(z, ZipLocalHeaderSignature);
    Put16(z, extra.empty() ? 20 : 45);
    Put16(z, flags);
    Put16(z, 0);
    Put16(z, 0x6000);
    Put16(z, 0x5A8E);
    const bool deferred = (flags & FlagDataDescriptor) != 0;
    Put32(z, deferred ? 0 : Crc32(data));
    Put32(z, deferred ? 0 : static_cast<uint32_t>(data.size()));
    Put32(z, deferred ? 0 : static_cast<uint32_t>(data.size()));
    Put16(z, static_cast<uint32_t>(name.size()));
    Put16(z, static_cast<uint32_t>(extra.size()));
    z += name + extra + data;
  };
  local("a.txt", a, 0, "");
  const uint32_t bOffset = static_cast<uint32_t>(z.size());
  local("b.txt", b, FlagDataDescriptor, offsetOnlyIn64Bits ? "" : Zip64LocalArea(0, 0));
  Put32(z, DataDescriptorSignature);
  Put32(z, Crc32(b));
  // The descriptor width follows the local header: with no local Zip64 block both sizes are 32-bit
  // (16 bytes with signature), and with one each size gets a zero high word (24 bytes).
  if (offsetOnlyIn64Bits) {
    Put32(z, static_cast<uint32_t>(b.size()));
    Put32(z, static_cast<uint32_t>(b.size()));
  } else {
    // Each comma pair writes the low and then the high 32 bits of one 64-bit size.
    Put32(z, static_cast<uint32_t>(b.size())), Put32(z, 0);
    Put32(z, static_cast<uint32_t>(b.size())), Put32(z, 0);
  }
  out.keptRecord = z.substr(bOffset);

  const uint32_t dirStart = static_cast<uint32_t>(z.size());
  // Unlike the local headers, central entries always carry the real crc and sizes, even for the
  // item whose local header defers them.
  auto central = [&](const std::string& name, const std::string& data, uint16_t flags, uint32_t offset,
                     const std::string& extra) {
    Put32(z, ZipCentralDirSignature);
    Put16(z, 45);
    Put16(z, 45);
    Put16(z, flags);
    Put16(z, 0);
    Put16(z, 0x6000);
    Put16(z, 0x5A8E);
    Put32(z, Crc32(data));
    Put32(z, static_cast<uint32_t>(data.size()));
    Put32(z, static_cast<uint32_t>(data.size()));
    Put16(z, static_cast<uint32_t>(name.size()));
    Put16(z, static_cast<uint32_t>(extra.size()));
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);
    Put32(z, 0x20);
    Put32(z, offset);
    z += name + extra;
  };
  central("a.txt", a, 0, 0, "");
  // A central Zip64 block with 8 data bytes holding bOffset as a 64-bit value, low word first; it
  // is used only where the central offset field holds the escape.
  std::string offsetBlock;
  Put16(offsetBlock, Zip64ExtraID);
  Put16(offsetBlock, 8);
  Put32(offsetBlock, bOffset);
  Put32(offsetBlock, 0);
  if (offsetOnlyIn64Bits)
    central("b.txt", b, FlagDataDescriptor, Zip64Escape32, offsetBlock);
  else
    central("b.txt", b, FlagDataDescriptor, bOffset, "");
  // The end record states 2 entries in both count fields, the directory's size and start, and an
  // empty comment.
  const uint32_t dirSize = static_cast<uint32_t>(z.size()) - dirStart;
  Put32(z, ZipCentralDirEndSignature);
  Put32(z, 0);
  Put16(z, 2);
  Put16(z, 2);
  Put32(z, dirSize);
  Put32(z, dirStart);
  Put16(z, 0);
  return out;
}

}  // namespace

// For both layouts peers must accept the archive before and after the delete, and b.txt's record
// must move unchanged to offset 0 with the directory right behind it; a descriptor copied at the
// wrong length would leave bytes over or cut some off there.
TEST(LocalRecord, AKeptItemIsCopiedWithExactlyItsDataDescriptor) {
  for (const bool offsetOnlyIn64Bits : {true, false}) {
    ScratchFolder folder;
    const std::string path = folder / "d.zip";
    const TDescriptorArchive archive = DescriptorArchive(offsetOnlyIn64Bits);
    WriteFile(path, archive.bytes);
    ASSERT_EQ(PeersComplain(path), "") << offsetOnlyIn64Bits;
    {
      TOpenArchive zip(path);
      zip->DeleteFiles("a.txt", 0x28BF, "");
    }
    const std::string after = ReadFile(path);
    // The kept record moves to the front whole, and the directory follows it at once.
    EXPECT_EQ(after.substr(0, archive.keptRecord.size()), archive.keptRecord) << offsetOnlyIn64Bits;
    EXPECT_EQ(after.substr(archive.keptRecord.size(), 4), "PK\x01\x02") << offsetOnlyIn64Bits;
    EXPECT_EQ(PeersComplain(path), "") << offsetOnlyIn64Bits;
    TOpenArchive zip(path);
    std::string text;
    zip->ExtractToString("b.txt", text);
    EXPECT_EQ(text, "second item");
  }
}

namespace {

// The local header of the first entry of an archive built by BuildZip, with one
// field changed at its offset in the header.
std::string WithLocalField(std::string zip, size_t offset, const std::string& bytes) {
  // zip is taken by value, so each row patches its own copy; the bytes overwrite in place and the
  // length stays the same.
  zip.replace(offset, bytes.size(), bytes);
  return zip;
}

// Returns v's four bytes exactly as Put32 appends them, so a patch writes the field the way the
// archive stores it.
std::string U32(uint32_t v) {
  std::string s;
  Put32(s, v);
  return s;
}

}  // namespace

TEST(LocalRecord, AnItemWhoseHeadersDisagreeFailsAsPeersRefuseIt) {
  const std::string text = "hello hello hello\n";
  TEntry zip64 = Item("a.txt", text);
  const std::string deflated = RawDeflate(text);
  zip64.compSize = zip64.unCompSize = Zip64Escape32;
  // The first entry escapes both header sizes and puts its real sizes in a local Zip64 block.
  zip64.extra = LocalExtraArea(true, text.size(), deflated.size(), {});
  const std::string plain = BuildZip({Item("a.txt", text), Item("b.txt", "second")});
  const std::string big = BuildZip({zip64, Item("b.txt", "second")});
  // Offset of the compressed-size value in the first entry's local Zip64 block: past the fixed
  // header, the 5-byte name, the 4-byte block header and the 8-byte value before it.
  const size_t zip64CompValue = LocalHeaderRecordSize + 5 + 4 + 8;
  // Offsets 8, 14, 18 and 22 are the local header's method, crc-32, compressed-size and
  // uncompressed-size fields; the name row changes the first byte of the local name, so it no
  // longer matches the central one.
  struct Row {
    const char* what;
    std::string archive;
  } rows[] = {
      {"method", WithLocalField(plain, 8, std::string(2, '\0'))},
      {"crc", WithLocalField(plain, 14, U32(0x12345678))},
      {"compressed size", WithLocalField(plain, 18, U32(5))},
      {"uncompressed size", WithLocalField(plain, 22, U32(5))},
      {"name", WithLocalField(plain, LocalHeaderRecordSize, "x")},
      {"Zip64 value", WithLocalField(big, zip64CompValue, U32(5))},
  };
  ScratchFolder folder;
  // Both unpatched archives must pass the peers and extract correctly first, so a later failure
  // can come only from the one patched field.
  for (const auto& [what, archive] : {std::pair<const char*, std::string>{"plain", plain}, {"zip64", big}}) {
    const std::string path = folder / (std::string(what) + ".zip");
    WriteFile(path, archive);
    ASSERT_EQ(PeersComplain(path), "") << what;
    TOpenArchive zip(path);
    std::string out;
    zip->ExtractToString("a.txt", out);
    EXPECT_EQ(out, text) << what;
  }
  for (const Row& r : rows) {
    const std::string path = folder / (std::string(r.what) + ".zip");
    WriteFile(path, r.archive);
    // A nonzero exit from 7zz shows that the peer refuses each patched archive; extracting a.txt
    // here must fail with NativeBadItemData.
    EXPECT_NE(RunCommand("7zz t -bd " + Quote(path)).exitCode, 0) << r.what;
    TOpenArchive zip(path);
    std::string out;
    EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToString("a.txt", out); }), NativeBadItemData) << r.what;
    zip->ExtractToString("b.txt", out);  // the other item stays readable
    EXPECT_EQ(out, "second") << r.what;
  }
}
