// The directory manager: central directory and end records written byte for byte,
// round trips through the reader, data in front of an archive, and a table of
// hostile archives that must fail cleanly (or open safely) without reading or
// allocating past what the file holds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/ZAExcept.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/ZAUnsupported.h"
#include "peer_tools.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"

namespace {

// ------------------------------------------------------------------ fixtures

// The archiver as the manager sees it: a format, three options and a stream.
class TTestHost : public TZADirHost {
 public:
  bool zipFormat = true;
  bool oemNames = true;
  bool openCorrupted = true;
  TStream* archive = nullptr;

  bool DirIsZipFormat() const override { return zipFormat; }
  bool DirOEMFileNames() const override { return oemNames; }
  bool DirOpenCorruptedArchives() const override { return openCorrupted; }
  const TComponent* DirComponent() const override { return nullptr; }
  TStream* DirArchiveStream() const override { return archive; }
  TZASpanningMode DirSpanningMode() const override { return TZASpanningMode::smNone; }
  int DirVolumeNumber() const override { return 0; }
  std::string DirSFXStub() const override { return {}; }
};

// Little-endian bytes for the expected images, independent of the code under test.
struct TBytes {
  std::string s;
  TBytes& u8(uint8_t v) { s += static_cast<char>(v); return *this; }
  TBytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  TBytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  TBytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
  TBytes& raw(const std::string& b) { s += b; return *this; }
};

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct TEntry {
  std::string name;
  std::string data;
  std::string comment;
  bool descriptor = false;  // sizes and CRC after the data, zero in the local header
};

// Writes each entry's local record (stored) at the stream's end and enters it into
// the manager's directory, as the new-item writer would.
void AddEntries(TZADirManager& m, TStream& s, const std::vector<TEntry>& entries) {
  for (const TEntry& e : entries) {
    const int64_t offset = s.Size();
    const uint32_t crc = Crc(e.data);
    const uint32_t size = static_cast<uint32_t>(e.data.size());
    TBytes local;
    local.u32(ZipLocalHeaderSignature).u16(20).u16(e.descriptor ? FlagDataDescriptor : 0).u16(0);
    local.u16(0x6000).u16(0x5a21);
    if (e.descriptor)
      local.u32(0).u32(0).u32(0);
    else
      local.u32(crc).u32(size).u32(size);
    local.u16(static_cast<uint16_t>(e.name.size())).u16(0).raw(e.name).raw(e.data);
    if (e.descriptor) local.u32(DataDescriptorSignature).u32(crc).u32(size).u32(size);
    s.SetPosition(offset);
    s.WriteBuffer(local.s.data(), static_cast<int64_t>(local.s.size()));

    const int i = m.CDir.Count();
    m.CDir.SetItemCount(i + 1);
    TDirItem& item = *m.CDir.GetItemPtr(i);
    TZAZipCentralDir& cd = item.CentralDir;
    cd.versionMadeBy = 20;
    cd.extractVersion = 20;
    cd.genPurposeFlag = e.descriptor ? FlagDataDescriptor : 0;
    cd.lastModTime = 0x6000;
    cd.lastModDate = 0x5a21;
    cd.crc32 = crc;
    cd.compSize = size;
    cd.unCompSize = size;
    cd.externalAttr = e.name.ends_with("/") ? 0x10 : 0x20;
    cd.relOffsetLH = static_cast<uint32_t>(offset);
    item.SetComment(e.comment);
    m.CDir.SetItemName(i, e.name);
  }
}

const std::vector<TEntry> kTwoEntries = {{"a.txt", "hello", "", false}, {"dir/b.bin", std::string(300, 'x'), "c", false}};

// A whole archive of entries (and comment), written by SaveDir.
std::string BuildArchive(const std::vector<TEntry>& entries, const std::string& comment = {},
                         const std::string& prefix = {}) {
  TTestHost host;
  TMemoryStream s;
  host.archive = &s;
  if (!prefix.empty()) s.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
  TZADirManager m(&s, true, host);
  AddEntries(m, s, entries);
  m.ArchiveComment = comment;
  m.SaveDir(true);
  TStringStream out;
  s.SetPosition(0);
  out.CopyFrom(s, s.Size());
  return out.DataString();
}

// Reads bytes with a fresh manager; the host's options are the test's.
struct TLoaded {
  TTestHost host;
  TStringStream stream;
  std::unique_ptr<TZADirManager> m;
  explicit TLoaded(const std::string& bytes, bool openCorrupted = true, bool zipFormat = true)
      : stream(bytes) {
    host.openCorrupted = openCorrupted;
    host.zipFormat = zipFormat;
    host.archive = &stream;
    m = std::make_unique<TZADirManager>(&stream, false, host);
  }
  void Load() { m->LoadDir(); }
  const TDirItem& Item(int i) const { return *m->CDir.GetItemPtr(i); }
};

int NativeErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZAException& e) {
    return e.NativeError();
  }
  return -1;
}

uint32_t U32At(const std::string& b, size_t at) {
  TZAByteReader r(b.data() + at, 4);
  return r.GetU32();
}
uint16_t U16At(const std::string& b, size_t at) {
  TZAByteReader r(b.data() + at, 2);
  return r.GetU16();
}
void PutU16(std::string& b, size_t at, uint16_t v) { b[at] = static_cast<char>(v & 0xFF); b[at + 1] = static_cast<char>(v >> 8); }
void PutU32(std::string& b, size_t at, uint32_t v) { PutU16(b, at, v & 0xFFFF); PutU16(b, at + 2, v >> 16); }

// Offsets of the end records of an archive without comment written by BuildArchive.
size_t EndAt(const std::string& b) { return b.size() - CentralDirEndRecordSize; }
size_t DirAt(const std::string& b) { return U32At(b, EndAt(b) + 16); }

// Turns an archive written without Zip64 records into one that has them (the end
// record escaped, the real values in the Zip64 end record before the locator).
// storedZip64Offset overrides where the locator says the Zip64 end record is.
std::string WithZip64Records(const std::string& plain, int64_t storedZip64Offset = -1) {
  const size_t end = EndAt(plain);
  const uint32_t dirSize = U32At(plain, end + 12);
  const uint32_t dirStart = U32At(plain, end + 16);
  const uint16_t count = U16At(plain, end + 10);
  std::string out = plain.substr(0, end);
  const uint64_t zip64At = storedZip64Offset >= 0 ? static_cast<uint64_t>(storedZip64Offset) : out.size();
  TBytes z;
  z.u32(Zip64CentralDirEndSignature).u64(44).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count);
  z.u64(dirSize).u64(dirStart);
  z.u32(Zip64CentralDirEndLocatorSignature).u32(0).u64(zip64At).u32(1);
  z.u32(ZipCentralDirEndSignature).u16(0).u16(0).u16(0xFFFF).u16(0xFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(0);
  return out + z.s;
}

// A stream of `base` zero bytes followed by what is written: room for offsets past
// 4 GiB without the memory.
class TSparseStream : public TStream {
 public:
  explicit TSparseStream(int64_t base) : FBase(base) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count && FPos < Size()) {
      if (FPos < FBase) {
        const int64_t n = std::min(count - done, FBase - FPos);
        std::fill(out + done, out + done + n, 0);
        done += n;
        FPos += n;
      } else {
        FTail.SetPosition(FPos - FBase);
        const int64_t n = FTail.Read(out + done, count - done);
        done += n;
        FPos += n;
      }
    }
    return done;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (FPos < FBase) throw EStreamError("write below the sparse base");
    FTail.SetPosition(FPos - FBase);
    const int64_t n = FTail.Write(buffer, count);
    FPos += n;
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t from = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size();
    if (from + offset < 0) throw EStreamError("seek before start");
    FPos = from + offset;
    return FPos;
  }
  int64_t Size() const override { return FBase + FTail.Size(); }
  void SetSize(int64_t n) override {
    if (n < FBase) throw EStreamError("cut below the sparse base");
    FTail.SetSize(n - FBase);
  }
  std::string Tail() {
    std::string b(static_cast<size_t>(FTail.Size()), '\0');
    FTail.SetPosition(0);
    FTail.ReadBuffer(b.data(), FTail.Size());
    return b;
  }

 private:
  int64_t FBase;
  int64_t FPos = 0;
  TMemoryStream FTail;
};

class DirManagerPages : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetCodePages(1252, 437); }
  void TearDown() override { platform::SetCodePages(0, 0); }
};

// ------------------------------------------------------------------ writer: exact bytes

TEST(DirManagerWriter, EmptyArchiveIsExactly22BytesAndCommentFollows) {
  EXPECT_EQ(BuildArchive({}), TBytes().u32(0x06054b50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u16(0).s);
  EXPECT_EQ(BuildArchive({}, "hi"),
            TBytes().u32(0x06054b50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u16(2).raw("hi").s);
}

TEST(DirManagerWriter, CentralHeadersAndEndRecordByteForByte) {
  const std::string b = BuildArchive({{"a.txt", "hello", "note", false}}, "zc");
  const uint32_t localSize = 30 + 5 + 5;
  TBytes want;
  want.u32(0x02014b50).u16(20).u16(20).u16(0).u16(0).u16(0x6000).u16(0x5a21).u32(Crc("hello")).u32(5).u32(5);
  want.u16(5).u16(0).u16(4).u16(0).u16(0).u32(0x20).u32(0).raw("a.txt").raw("note");
  const uint32_t dirSize = static_cast<uint32_t>(want.s.size());
  want.u32(0x06054b50).u16(0).u16(0).u16(1).u16(1).u32(dirSize).u32(localSize).u16(2).raw("zc");
  EXPECT_EQ(b.substr(localSize), want.s);
}

// The Zip64 block carries exactly the escaped values, in their fixed order; an
// ID-1 block among the kept extra blocks is never written.
TEST(DirManagerWriter, Zip64BlockHoldsOnlyEscapedValues) {
  struct Row {
    bool size, comp, offset, disk;
    std::string block;
  };
  const std::vector<Row> rows = {
      {false, false, false, false, ""},
      {false, false, true, false, TBytes().u16(1).u16(8).u64(0x123456789ull).s},
      {true, true, true, true,
       TBytes().u16(1).u16(28).u64(0x500000000ull).u64(0x400000000ull).u64(0x123456789ull).u32(70000).s},
      {false, true, false, true, TBytes().u16(1).u16(12).u64(0x400000000ull).u32(70000).s},
  };
  for (const Row& row : rows) {
    TTestHost host;
    TMemoryStream s;
    host.archive = &s;
    TZADirManager m(&s, true, host);
    m.CDir.SetItemCount(1);
    TDirItem& item = *m.CDir.GetItemPtr(0);
    item.CentralDir.unCompSize = row.size ? 0xFFFFFFFF : 1;
    item.CentralDir.compSize = row.comp ? 0xFFFFFFFF : 1;
    item.CentralDir.relOffsetLH = row.offset ? 0xFFFFFFFF : 0;
    item.CentralDir.diskNumberStart = row.disk ? 0xFFFF : 0;
    item.EditZip64ExtInfo() = {0x500000000ll, 0x400000000ll, 0x123456789ll, 70000};
    item.ExtraFields.push_back(TZAExtraFieldDataBlock::Make(1, "stale-zip64", 11));
    item.ExtraFields.push_back(TZAExtraFieldDataBlock::Make(0x5455, "\x01\x02\x03", 3));
    m.CDir.SetItemName(0, "n");
    m.SaveDir(true);

    const std::string want = row.block + TBytes().u16(0x5455).u16(3).raw("\x01\x02\x03").s;
    TStringStream out;
    s.SetPosition(0);
    out.CopyFrom(s, s.Size());
    const std::string b = out.DataString();
    EXPECT_EQ(U16At(b, 30), want.size());
    EXPECT_EQ(b.substr(46 + 1, want.size()), want);
    EXPECT_EQ(m.CDir.GetItemPtr(0)->CentralDir.extraLength, want.size());
  }
}

// 65,535 entries and more: Zip64 end record and locator, 0xFFFF in the end record;
// one fewer: neither.
TEST(DirManagerWriter, Zip64RecordsFrom65535Entries) {
  for (const int count : {65534, 65535}) {
    TTestHost host;
    TMemoryStream s;
    host.archive = &s;
    TZADirManager m(&s, true, host);
    m.CDir.SetItemCount(count);
    for (int i = 0; i < count; ++i) m.CDir.SetItemName(i, "f" + std::to_string(i));
    m.SaveDir(true);
    const int64_t size = s.Size();
    std::string tail(98, '\0');
    s.SetPosition(size - 98);
    s.ReadBuffer(tail.data(), 98);
    const uint32_t dirSize = static_cast<uint32_t>(size - (count == 65535 ? 98 : 22));
    if (count == 65534) {
      EXPECT_EQ(tail.substr(76), TBytes().u32(0x06054b50).u16(0).u16(0).u16(65534).u16(65534).u32(dirSize).u32(0).u16(0).s);
      EXPECT_NE(U32At(tail, 56), Zip64CentralDirEndLocatorSignature);
      continue;
    }
    TBytes want;
    want.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(65535).u64(65535).u64(dirSize).u64(0);
    want.u32(0x07064b50).u32(0).u64(dirSize).u32(1);
    want.u32(0x06054b50).u16(0).u16(0).u16(0xFFFF).u16(0xFFFF).u32(dirSize).u32(0).u16(0);
    EXPECT_EQ(tail, want.s);
  }
}

// A directory that ends at or after 0xFFFFFFFF gets the Zip64 records; 0xFFFFFFFF
// stands in the end record only for the values that reach it; the reader takes the
// archive back.
TEST(DirManagerWriter, DirectoryPast4GiBGetsZip64RecordsAndReadsBack) {
  for (const int64_t base : {int64_t{0xFFFFFFC0}, int64_t{0x100000010}}) {
    TTestHost host;
    TSparseStream s(base);
    host.archive = &s;
    TZADirManager m(&s, true, host);
    AddEntries(m, s, {{"big/x.txt", "12345", "", false}});
    if (base > 0xFFFFFFFF) {  // the item's offset itself needs the Zip64 block
      TDirItem& item = *m.CDir.GetItemPtr(0);
      item.CentralDir.relOffsetLH = 0xFFFFFFFF;
      item.EditZip64ExtInfo().relOffsetLH = base;
    }
    m.SaveDir(true);
    const int64_t dirStart = base + 30 + 9 + 5;
    const int64_t entrySize = 46 + 9 + (base > 0xFFFFFFFF ? 12 : 0);
    const std::string tail = s.Tail();
    const std::string records = tail.substr(tail.size() - 98);
    const uint32_t offsetField = dirStart >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(dirStart);
    TBytes want;
    want.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(1).u64(1).u64(entrySize).u64(dirStart);
    want.u32(0x07064b50).u32(0).u64(dirStart + entrySize).u32(1);
    want.u32(0x06054b50).u16(0).u16(0).u16(1).u16(1).u32(static_cast<uint32_t>(entrySize)).u32(offsetField).u16(0);
    EXPECT_EQ(records, want.s) << base;

    TZADirManager r(&s, false, host);
    r.LoadDir();
    ASSERT_EQ(r.CDir.Count(), 1);
    EXPECT_TRUE(r.FZip64);
    EXPECT_EQ(r.CDir.GetItemPtr(0)->Name, "big/x.txt");
    EXPECT_EQ(r.CentralDirOffset, dirStart);
    EXPECT_EQ(r.StubSize, base);
    const TDirItem& item = *r.CDir.GetItemPtr(0);
    const int64_t offset = item.CentralDir.relOffsetLH == 0xFFFFFFFF ? item.Zip64ExtInfo().relOffsetLH
                                                                     : item.CentralDir.relOffsetLH;
    EXPECT_EQ(offset, base);
  }
}

TEST(DirManagerWriter, NativeFormatSignatures) {
  TTestHost host;
  host.zipFormat = false;
  TMemoryStream s;
  host.archive = &s;
  {
    TZADirManager m(&s, true, host);
    AddEntries(m, s, {{"n.txt", "abc", "", false}});
    m.SaveDir(true);
  }
  TStringStream copy;
  s.SetPosition(0);
  copy.CopyFrom(s, s.Size());
  const std::string b = copy.DataString();
  EXPECT_EQ(U32At(b, DirAt(b)), NativeCentralDirSignature);
  EXPECT_EQ(U32At(b, EndAt(b)), NativeCentralDirEndSignature);
  TZADirManager r(&s, false, host);
  r.LoadDir();
  ASSERT_EQ(r.CDir.Count(), 1);
  EXPECT_EQ(r.CDir.GetItemPtr(0)->Name, "n.txt");
}

// Lengths a 16-bit field cannot hold are refused before anything is written or cut.
TEST(DirManagerWriter, OverflowingLengthsAreRefusedAndTheArchiveStaysAsItWas) {
  struct Row {
    const char* what;
    std::function<void(TZADirManager&)> spoil;
    int native;
  };
  const std::vector<Row> rows = {
      {"archive comment", [](TZADirManager& m) { m.ArchiveComment.assign(65536, 'c'); }, 46},
      {"item comment", [](TZADirManager& m) { m.CDir.GetItemPtr(0)->SetComment(std::string(65536, 'c')); }, 46},
      {"extra area",
       [](TZADirManager& m) {
         const std::string data(40000, 'e');
         m.CDir.GetItemPtr(0)->ExtraFields.push_back(TZAExtraFieldDataBlock::Make(0x7777, data.data(), data.size()));
         m.CDir.GetItemPtr(0)->ExtraFields.push_back(TZAExtraFieldDataBlock::Make(0x7778, data.data(), data.size()));
       },
       46},
      {"name", [](TZADirManager& m) { m.CDir.SetItemName(1, std::string(70000, 'n')); }, 61},
  };
  for (const Row& row : rows) {
    for (const bool recreate : {true, false}) {
      TTestHost host;
      TStringStream s(BuildArchive(kTwoEntries, "old"));
      host.archive = &s;
      TZADirManager m(&s, false, host);
      m.LoadDir();
      const std::string before = s.DataString();
      row.spoil(m);
      EXPECT_EQ(NativeErrorOf([&] { m.SaveDir(recreate); }), row.native) << row.what;
      EXPECT_EQ(s.DataString(), before) << row.what;
    }
  }
}

// ------------------------------------------------------------------ writer: over an old directory

TEST(DirManagerWriter, RewriteReplacesTheOldDirectoryExactly) {
  for (const bool zip64 : {false, true}) {
    const std::string plain = BuildArchive(kTwoEntries, "old comment");
    const std::string original = zip64 ? WithZip64Records(BuildArchive(kTwoEntries)) : plain;
    TTestHost host;
    TStringStream s(original);
    host.archive = &s;
    TZADirManager m(&s, false, host);
    m.LoadDir();
    m.ArchiveComment = "new";
    m.SaveDir(false);
    // Nothing of the old directory or its records stays: the image is what a
    // fresh write of the same items with the new comment gives.
    EXPECT_EQ(s.DataString(), BuildArchive(kTwoEntries, "new")) << zip64;
  }
}

// An old end record that puts the directory's start inside item data (or before the
// stream) must not cut there: the new directory is appended and every item's bytes
// stay.
TEST(DirManagerWriter, RewriteAppendsWhenTheOldDirectoryStartIsNotTrustworthy) {
  struct Row {
    const char* what;
    std::function<void(std::string&)> spoil;
  };
  const std::vector<Row> rows = {
      // (the stored offset 0 keeps the record valid, as in an archive with data in front)
      {"size reaching into the data",
       [](std::string& b) {
         PutU32(b, EndAt(b) + 12, U32At(b, EndAt(b) + 12) + 100);
         PutU32(b, EndAt(b) + 16, 0);
       }},
      {"Zip64 size reaching into the data",
       [](std::string& b) {
         b = WithZip64Records(b);
         PutU32(b, b.size() - 98 + 40, U32At(b, b.size() - 98 + 40) + 100);
         PutU32(b, b.size() - 98 + 48, 0);
       }},
      {"size 0xFFFFFFFF without Zip64", [](std::string& b) { PutU32(b, EndAt(b) + 12, 0xFFFFFFFF); }},
  };
  for (const Row& row : rows) {
    std::string bytes = BuildArchive(kTwoEntries);
    const size_t dataEnd = DirAt(bytes);
    row.spoil(bytes);
    TTestHost host;
    TStringStream s(bytes);
    host.archive = &s;
    TZADirManager m(&s, false, host);
    TMemoryStream scratch;
    AddEntries(m, scratch, kTwoEntries);  // the same items at the same offsets
    m.ArchiveComment = "x";
    m.SaveDir(false);
    const std::string after = s.DataString();
    EXPECT_EQ(after.substr(0, bytes.size()), bytes) << row.what;
    EXPECT_EQ(after.substr(0, dataEnd), BuildArchive(kTwoEntries).substr(0, dataEnd)) << row.what;
    TLoaded back(after);
    back.Load();
    EXPECT_EQ(back.m->CDir.Count(), 2) << row.what;
    EXPECT_EQ(back.m->ArchiveComment, "x") << row.what;
  }
}

// The end of the last item counts its data descriptor, with or without signature.
TEST(DirManagerWriter, RewriteKeepsDataDescriptors) {
  const std::vector<TEntry> entries = {{"d.txt", "descriptor data", "", true}};
  const std::string original = BuildArchive(entries, "one");
  TTestHost host;
  TStringStream s(original);
  host.archive = &s;
  TZADirManager m(&s, false, host);
  m.LoadDir();
  m.ArchiveComment = "two";
  m.SaveDir(false);
  EXPECT_EQ(s.DataString(), BuildArchive(entries, "two"));
}

// ------------------------------------------------------------------ end-record search

TEST(DirManagerEndSearch, FindsTheLastValidRecordAndNeverReadsOutside) {
  const std::string empty = BuildArchive({});
  struct Row {
    const char* what;
    std::string bytes;
    int64_t offset;  // -1: none
    std::string comment;
  };
  std::string twoRecords = BuildArchive(kTwoEntries);
  const int64_t secondAt = static_cast<int64_t>(twoRecords.size());
  twoRecords += TBytes().u32(0x06054b50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u16(1).raw("z").s;
  std::string commentPastEnd = BuildArchive(kTwoEntries, "abc");
  const int64_t lastAt = static_cast<int64_t>(commentPastEnd.size());
  commentPastEnd += TBytes().u32(0x06054b50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u16(5).raw("ab").s;
  const std::vector<Row> rows = {
      {"empty stream", "", -1, ""},
      {"21 bytes", empty.substr(1), -1, ""},
      {"record at offset 0", empty, 0, ""},
      {"signature in the last three bytes only", std::string(40, 'x') + "PK\x05", -1, ""},
      {"nearest the end wins", twoRecords, secondAt, "z"},
      {"the last record wins with what there is of a comment running past the end", commentPastEnd, lastAt, "ab"},
      {"zero-filled", std::string(70000, '\0'), -1, ""},
  };
  for (const Row& row : rows) {
    TLoaded l(row.bytes);
    TZAZipCentralDirEnd rec;
    int64_t offset = 99;
    EXPECT_EQ(l.m->FindCentralDirEnd(rec, offset, ZipCentralDirEndSignature), row.offset >= 0) << row.what;
    EXPECT_EQ(offset, row.offset) << row.what;
    EXPECT_EQ(l.m->ArchiveComment, row.comment) << row.what;
  }
}

TEST(DirManagerEndSearch, HasCentralDirEndFollowsOpenCorruptedArchives) {
  TLoaded strict(std::string(100, 'q'), false);
  EXPECT_FALSE(strict.m->HasCentralDirEnd());
  TLoaded lenient(std::string(100, 'q'), true);
  EXPECT_TRUE(lenient.m->HasCentralDirEnd());
  EXPECT_EQ(lenient.m->CentralDirEnd.signature, 0u);
}

// ------------------------------------------------------------------ reader

TEST_F(DirManagerPages, RoundTripKeepsEveryField) {
  TTestHost host;
  TMemoryStream s;
  host.archive = &s;
  {
    TZADirManager m(&s, true, host);
    AddEntries(m, s, {{"a.txt", "hello", "first", false}, {"sub/", "", "", false}, {"café/日本.txt", "x", "", false}});
    m.CDir.GetItemPtr(0)->ExtraFields.push_back(TZAExtraFieldDataBlock::Make(0x5455, "\x03\x04\x05\x06\x07", 5));
    m.ArchiveComment = "archive comment";
    m.SaveDir(true);
  }
  TZADirManager r(&s, false, host);
  r.LoadDir();
  ASSERT_EQ(r.CDir.Count(), 3);
  EXPECT_EQ(r.ArchiveComment, "archive comment");
  EXPECT_EQ(r.CentralDirOffset, 40 + 34 + 30 + 16 + 1);
  EXPECT_EQ(r.StubSize, 0);
  const TDirItem& a = *r.CDir.GetItemPtr(0);
  EXPECT_EQ(a.Name, "a.txt");
  EXPECT_EQ(a.Comment(), "first");
  EXPECT_EQ(a.CentralDir.crc32, Crc("hello"));
  EXPECT_EQ(a.CentralDir.compSize, 5u);
  ASSERT_EQ(a.ExtraFields.size(), 1u);
  EXPECT_EQ(a.ExtraFields[0].headerID, 0x5455);
  EXPECT_EQ(std::string(a.ExtraFields[0].data.begin(), a.ExtraFields[0].data.end()), "\x03\x04\x05\x06\x07");
  EXPECT_EQ(r.CDir.GetItemPtr(1)->Name, "sub/");
  // Café fits the OEM page, the Japanese characters do not: UTF-8 with bit 11.
  EXPECT_EQ(r.CDir.GetItemPtr(2)->Name, "café/日本.txt");
  EXPECT_NE(r.CDir.GetItemPtr(2)->CentralDir.genPurposeFlag & FlagUtf8Name, 0);
  EXPECT_EQ(r.CDir.GetItemPtr(2)->CentralDir.relOffsetLH, 30u + 5 + 5 + 30 + 4);
}

// Names with bit 11 clear: valid UTF-8 (as Linux tools write it) reads as UTF-8;
// other bytes in the OEM page (or ANSI without OEMFileNames).
TEST_F(DirManagerPages, StoredNameDecoding) {
  struct Row {
    std::string raw;
    uint16_t flag;
    bool oem;
    std::string name;
  };
  const std::vector<Row> rows = {
      {"caf\xc3\xa9.txt", 0, true, "café.txt"},
      {"caf\x82.txt", 0, true, "café.txt"},
      {"caf\xe9.txt", 0, false, "café.txt"},
      {"caf\xc3\xa9.txt", FlagUtf8Name, true, "café.txt"},
      {"plain.txt", 0, true, "plain.txt"},
  };
  for (const Row& row : rows) {
    std::string b = BuildArchive({{std::string(row.raw.size(), 'q'), "d", "", false}});
    const size_t dir = DirAt(b);
    b.replace(dir + 46, row.raw.size(), row.raw);
    PutU16(b, dir + 8, row.flag);
    TLoaded l(b);
    l.host.oemNames = row.oem;
    l.Load();
    EXPECT_EQ(l.Item(0).Name, row.name) << row.raw;
  }
}

TEST(DirManagerReader, UnicodeNameAndAesBlocks) {
  const std::string nu = TBytes().raw("NUCX").u32(3).u16('x').u16(0x00e9).u16('/').s;
  const std::string aes = TBytes().u16(2).raw("AE").u8(3).u16(8).s;
  struct Row {
    uint16_t extractVersion;
    std::string extra;
    std::string name;
    TZACryptoAlgorithm algorithm;
    uint16_t method;
  };
  const std::vector<Row> rows = {
      {20, TBytes().u16(0x554E).u16(static_cast<uint16_t>(nu.size())).raw(nu).s, "xé/",
       TZACryptoAlgorithm::caPkzipClassic, 99},
      {51, TBytes().u16(0x9901).u16(7).raw(aes).s, "stored", TZACryptoAlgorithm::caAES_256, 8},
      {0x4114, TBytes().u16(0x9901).u16(7).raw(aes).s, "stored", TZACryptoAlgorithm::caPkzipClassic, 99},
      {51, TBytes().u16(0x9901).u16(6).raw(aes.substr(0, 6)).s, "stored", TZACryptoAlgorithm::caPkzipClassic, 99},
      {20, TBytes().u16(0x554E).u16(8).raw("NUCX").u32(9).s, "stored", TZACryptoAlgorithm::caPkzipClassic, 99},
  };
  for (const Row& row : rows) {
    TTestHost host;
    TMemoryStream s;
    host.archive = &s;
    {
      TZADirManager m(&s, true, host);
      AddEntries(m, s, {{"stored", "data", "", false}});
      TDirItem& item = *m.CDir.GetItemPtr(0);
      item.CentralDir.extractVersion = row.extractVersion;
      item.CentralDir.compMethod = 99;
      TZAByteReader reader(row.extra);
      const uint16_t id = reader.GetU16();
      const uint16_t size = reader.GetU16();
      item.ExtraFields.push_back(TZAExtraFieldDataBlock::Make(id, row.extra.data() + 4, size));
      m.SaveDir(true);
    }
    TZADirManager r(&s, false, host);
    r.LoadDir();
    const TDirItem& item = *r.CDir.GetItemPtr(0);
    EXPECT_EQ(item.Name, row.name);
    EXPECT_EQ(item.ZAEncryptionAlgorithm, row.algorithm);
    EXPECT_EQ(item.CompressionMethod, row.method);
    EXPECT_EQ(item.ExtraFields.size(), 1u);
  }
}

// Exactly 65,535 entries need no Zip64 records; 0xFFFF without a locator is that
// count, not damage.
TEST(DirManagerReader, Exactly65535EntriesWithoutZip64Records) {
  TTestHost host;
  TMemoryStream s;
  host.archive = &s;
  {
    TZADirManager m(&s, true, host);
    m.CDir.SetItemCount(65535);
    for (int i = 0; i < 65535; ++i) m.CDir.SetItemName(i, "e" + std::to_string(i));
    m.SaveDir(true);
  }
  // Drop the Zip64 records the writer adds, as Python's zipfile writes the archive.
  TStringStream copy;
  s.SetPosition(0);
  copy.CopyFrom(s, s.Size());
  std::string b = copy.DataString();
  b.erase(b.size() - 98, 76);
  TLoaded l(b, false);
  l.Load();
  EXPECT_FALSE(l.m->FZip64);
  ASSERT_EQ(l.m->CDir.Count(), 65535);
  EXPECT_EQ(l.Item(65534).Name, "e65534");
}

// Data in front of the archive: the real directory start against the stored one
// tells how much, for every layout; the local-header test is the fallback.
TEST(DirManagerReader, DataInFrontOfTheArchive) {
  const std::string stub(1000, 's');
  const std::vector<TEntry> descriptorEntries = {{"d1.txt", "one", "", true}, {"d2.txt", "two", "", true}};
  struct Row {
    const char* what;
    std::string bytes;
    int64_t stubSize;
    int64_t firstOffset;  // item 0's effective offset after loading
    int64_t secondOffset;
    int64_t dirOffset;
  };
  const std::string plain = BuildArchive(kTwoEntries);
  std::string noStoredOffset = plain;
  PutU32(noStoredOffset, EndAt(noStoredOffset) + 16, 0xFFFFFFFF);
  const std::string zip64 = WithZip64Records(plain);
  const int64_t dir = static_cast<int64_t>(DirAt(plain));
  const int64_t dirD = static_cast<int64_t>(DirAt(BuildArchive(descriptorEntries)));
  const std::vector<Row> rows = {
      {"no prefix", plain, 0, 0, 40, dir},
      {"prepended afterwards", stub + plain, 1000, 1000, 1040, 1000 + dir},
      {"self-extractor with offsets counting the stub", BuildArchive(kTwoEntries, "", stub), 1000, 1000, 1040, 1000 + dir},
      {"data descriptors, prepended", stub + BuildArchive(descriptorEntries), 1000, 1000, 1055, 1000 + dirD},
      {"stored offset escaped: local-header test", stub + noStoredOffset, 1000, 1000, 1040, 1000 + dir},
      {"Zip64, prepended (locator's offset is stale)", stub + zip64, 1000, 1000, 1040, 1000 + dir},
      {"empty archive, prepended", stub + BuildArchive({}), 1000, -1, -1, -1},
  };
  for (const Row& row : rows) {
    TLoaded l(row.bytes, false);
    l.Load();
    EXPECT_EQ(l.m->StubSize, row.stubSize) << row.what;
    if (row.firstOffset < 0) {
      EXPECT_EQ(l.m->CDir.Count(), 0) << row.what;
      continue;
    }
    ASSERT_EQ(l.m->CDir.Count(), 2) << row.what;
    EXPECT_EQ(l.Item(0).CentralDir.relOffsetLH, row.firstOffset) << row.what;
    EXPECT_EQ(l.Item(1).CentralDir.relOffsetLH, row.secondOffset) << row.what;
    EXPECT_EQ(l.m->CentralDirOffset, row.dirOffset) << row.what;
  }
}

// Prepended data in front of a stored-offset archive whose records are right:
// the Zip64 end record is found by its stored offset when it is not directly before
// the locator (a record with extensible data).
TEST(DirManagerReader, Zip64EndRecordFoundByStoredOffset) {
  const std::string plain = BuildArchive(kTwoEntries);
  std::string b = WithZip64Records(plain);
  // Insert 8 bytes of extensible data after the Zip64 end record and say so.
  const size_t recordAt = plain.size() - 22;
  b.insert(recordAt + 56, "EXTDATA!");
  PutU32(b, recordAt + 4, 44 + 8);
  TLoaded l(b, false);
  l.Load();
  ASSERT_EQ(l.m->CDir.Count(), 2);
  EXPECT_TRUE(l.m->FZip64);
  EXPECT_EQ(l.Item(1).Name, "dir/b.bin");
}

// ------------------------------------------------------------------ hostile archives

// Every row spoils a sound two-entry archive.  native: the EZAException expected
// (-1: opens); check: what must hold after a successful open.
TEST(DirManagerHostile, CountsSizesAndOffsetsAreCheckedAgainstTheFile) {
  const std::string sound = BuildArchive(kTwoEntries);
  const size_t end = EndAt(sound);
  const size_t dir = DirAt(sound);
  const size_t entry1 = dir + 46 + 5;  // second central header
  struct Row {
    const char* what;
    std::function<std::string()> make;
    bool openCorrupted;
    int native;
    std::function<void(TLoaded&)> check;
  };
  auto spoil = [&](const std::function<void(std::string&)>& f) {
    return [=] {
      std::string b = sound;
      f(b);
      return b;
    };
  };
  // With corrupted archives allowed, a directory that cannot be read is rebuilt
  // from the two local headers; the data end where the second item ends.
  const auto rebuilt = [dir](TLoaded& l) {
    ASSERT_EQ(l.m->CDir.Count(), 2);
    EXPECT_EQ(l.Item(0).Name, "a.txt");
    EXPECT_EQ(l.Item(1).Name, "dir/b.bin");
    EXPECT_EQ(l.Item(1).CentralDir.relOffsetLH, 30u + 5 + 5);
    EXPECT_EQ(l.m->CentralDirOffset, static_cast<int64_t>(dir));
  };
  const std::vector<Row> rows = {
      {"truncated: end record gone", [&] { return sound.substr(0, sound.size() - 5); }, true, -1, rebuilt},
      {"truncated: end record gone, corrupted archives refused", [&] { return sound.substr(0, sound.size() - 5); },
       false, -1, rebuilt},
      {"truncated inside the directory", [&] { return sound.substr(0, dir + 20) + sound.substr(end); }, true, -1,
       rebuilt},
      // The end record no longer fits the bytes before it: none is found.
      {"truncated inside the directory, corrupted archives refused",
       [&] { return sound.substr(0, dir + 20) + sound.substr(end); }, false, -1, rebuilt},
      {"count larger than the directory can hold",
       spoil([&](std::string& b) { PutU16(b, end + 8, 1000); PutU16(b, end + 10, 1000); }), false, 57, nullptr},
      {"65,535 entries claimed in a small directory",
       spoil([&](std::string& b) { PutU16(b, end + 8, 0xFFFF); PutU16(b, end + 10, 0xFFFF); }), true, -1, rebuilt},
      {"65,535 entries claimed in a small directory, corrupted archives refused",
       spoil([&](std::string& b) { PutU16(b, end + 8, 0xFFFF); PutU16(b, end + 10, 0xFFFF); }), false, -1, rebuilt},
      {"directory size beyond the file's start",
       spoil([&](std::string& b) { PutU32(b, end + 12, static_cast<uint32_t>(end + 1)); PutU32(b, end + 16, 0); }), false,
       57, nullptr},
      {"name running past the directory", spoil([&](std::string& b) { PutU16(b, entry1 + 28, 400); }), false, 57, nullptr},
      {"comment running past the directory", spoil([&](std::string& b) { PutU16(b, entry1 + 32, 0xFFFF); }), true, -1,
       rebuilt},
      {"central header without its signature", spoil([&](std::string& b) { b[entry1] = 'X'; }), false, 57, nullptr},
      {"extra length past the directory", spoil([&](std::string& b) { PutU16(b, entry1 + 30, 0xFFF0); }), false, 57, nullptr},
      {"local-header offset beyond the file (fails the item later, not the open)",
       spoil([&](std::string& b) { PutU32(b, dir + 42, 0x7FFFFFF0); }), false, -1,
       [](TLoaded& l) {
         EXPECT_EQ(l.Item(0).CentralDir.relOffsetLH, 0x7FFFFFF0u);
         EXPECT_EQ(l.m->StubSize, 0);
       }},
      {"compressed sizes larger than the file", spoil([&](std::string& b) { PutU32(b, dir + 20, 0x10000000); }), false, 57,
       nullptr},
      {"compressed sizes larger than the file, corrupted archives allowed",
       spoil([&](std::string& b) { PutU32(b, dir + 20, 0x10000000); }), true, -1,
       [](TLoaded& l) { EXPECT_EQ(l.Item(0).CentralDir.compSize, 0x10000000u); }},
      {"disk numbers of a multi-volume archive", spoil([&](std::string& b) { PutU16(b, end + 4, 2); PutU16(b, end + 6, 2); }),
       true, 0, nullptr},
      {"Zip64 locator without its Zip64 end record",
       [&] {
         std::string b = WithZip64Records(sound);
         b[b.size() - 22 - 20 - 56] = 'X';
         return b;
       },
       true, 40, nullptr},
      {"Zip64 locator at the very start",
       [&] {
         return TBytes().u32(Zip64CentralDirEndLocatorSignature).u32(0).u64(0x8000000000000000ull).u32(1).s +
                TBytes().u32(ZipCentralDirEndSignature).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u16(0).s;
       },
       true, 40, nullptr},
      {"Zip64 entry count beyond the directory",
       [&] {
         std::string b = WithZip64Records(sound);
         PutU32(b, b.size() - 98 + 32 + 4, 0x100);  // entriesCentralDir high word
         return b;
       },
       false, 57, nullptr},
      {"Zip64 directory size beyond the file",
       [&] {
         std::string b = WithZip64Records(sound);
         PutU32(b, b.size() - 98 + 40 + 4, 0x80000000);  // centralDirSize high word
         return b;
       },
       false, 57, nullptr},
  };
  for (const Row& row : rows) {
    TLoaded l(row.make(), row.openCorrupted);
    EXPECT_EQ(NativeErrorOf([&] { l.Load(); }), row.native) << row.what;
    if (row.native < 0 && row.check) row.check(l);
  }
}

// A Zip64 end record claiming a million entries over a directory of zeros (a sparse
// file): refused at the first header, and the directory array holds room for what
// was read, not for the count claimed.
TEST(DirManagerHostile, AClaimedEntryCountReservesNothingAheadOfTheHeaders) {
  constexpr uint64_t claimed = 1000000;
  const int64_t dirSize = static_cast<int64_t>(claimed * 46);
  TTestHost host;
  host.openCorrupted = false;
  TSparseStream s(dirSize);
  s.SetPosition(dirSize);
  TBytes records;
  records.u32(Zip64CentralDirEndSignature).u64(44).u16(45).u16(45).u32(0).u32(0).u64(claimed).u64(claimed);
  records.u64(static_cast<uint64_t>(dirSize)).u64(0);
  records.u32(Zip64CentralDirEndLocatorSignature).u32(0).u64(static_cast<uint64_t>(dirSize)).u32(1);
  records.u32(ZipCentralDirEndSignature).u16(0).u16(0).u16(0xFFFF).u16(0xFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(0);
  s.WriteBuffer(records.s.data(), static_cast<int64_t>(records.s.size()));
  host.archive = &s;
  TZADirManager m(&s, false, host);
  EXPECT_EQ(NativeErrorOf([&] { m.LoadDir(); }), 57);
  EXPECT_LE(m.CDir.AllocItemCount(), 10000);
}

// Extra areas: a block that claims more than the area holds is cut to it; a tail too
// short for a block header is dropped; a Zip64 block short of its values yields
// zeros; 64-bit values no stream can hold are refused.
TEST(DirManagerHostile, ExtraAreas) {
  struct Row {
    const char* what;
    uint32_t escapedComp;  // the 32-bit compSize field
    std::string area;
    int native;
    size_t blocks;
    int64_t zip64Comp;
  };
  const std::vector<Row> rows = {
      {"block longer than the area", 5, TBytes().u16(0x7777).u16(100).raw("abc").s, -1, 1, 0},
      // The area left after the size is still long enough for a block header: a
      // reader that took the size as the bytes left before it would fail the read of
      // the data and go round for ever.
      {"block longer than the area, room for a header after it", 5,
       TBytes().u16(0x7777).u16(100).raw("0123456789").s, -1, 1, 0},
      {"tail of 3 bytes", 5, TBytes().u16(0x7777).u16(1).raw("a").raw("\x01\x02\x03").s, -1, 1, 0},
      {"tail of 1 byte only", 5, "\x01", -1, 0, 0},
      {"Zip64 block short of its value", 0xFFFFFFFF, TBytes().u16(1).u16(4).u32(7).s, -1, 1, 0},
      {"Zip64 block without escaped fields", 5, TBytes().u16(1).u16(8).u64(7).s, -1, 1, 0},
      {"Zip64 value above 2^63", 0xFFFFFFFF, TBytes().u16(1).u16(8).u64(0x8000000000000000ull).s, 57, 0, 0},
      {"Zip64 value read", 0xFFFFFFFF, TBytes().u16(1).u16(8).u64(5).s, -1, 1, 5},
  };
  for (const Row& row : rows) {
    std::string b = BuildArchive({{"x", "hello", "", false}});
    const size_t dir = DirAt(b);
    b.insert(dir + 46 + 1, row.area);
    PutU16(b, dir + 30, static_cast<uint16_t>(row.area.size()));
    PutU32(b, dir + 20, row.escapedComp);
    PutU32(b, EndAt(b) + 12, static_cast<uint32_t>(46 + 1 + row.area.size()));
    TLoaded l(b, false);
    EXPECT_EQ(NativeErrorOf([&] { l.Load(); }), row.native) << row.what;
    if (row.native >= 0) continue;
    ASSERT_EQ(l.m->CDir.Count(), 1) << row.what;
    EXPECT_EQ(l.Item(0).ExtraFields.size(), row.blocks) << row.what;
    EXPECT_EQ(l.Item(0).Zip64ExtInfo().compSize, row.zip64Comp) << row.what;
    if (row.blocks > 0 && l.Item(0).ExtraFields[0].headerID == 1) {
      EXPECT_TRUE(l.Item(0).bHugeFile) << row.what;
    }
  }
}

// Archives we write pass the other tools.
TEST(DirManagerPeers, WrittenArchivesPassPeers) {
  if (!peer::Available("unzip") || !peer::Available("python3")) GTEST_SKIP() << "peers missing";
  peer::TTempDir tmp;
  const std::string path = tmp / "w.zip";
  peer::WriteFile(path, BuildArchive({{"a.txt", "hello", "c1", false}, {"d/", "", "", false},
                                      {"d/desc.txt", "descriptor data", "", true}},
                                     "the comment", std::string(300, 'S')));
  EXPECT_EQ(peer::Run({"unzip", "-t", path}).ExitCode, 0);
  const peer::TRunResult py = peer::Run(
      {"python3", "-c",
       "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None;"
       "print(z.comment.decode(), [(i.filename,i.file_size) for i in z.infolist()])",
       path});
  EXPECT_EQ(py.ExitCode, 0) << py.Output;
  EXPECT_EQ(py.Output, "the comment [('a.txt', 5), ('d/', 0), ('d/desc.txt', 15)]\n");
  if (peer::Available("7zz")) {
    EXPECT_EQ(peer::Run({"7zz", "t", path}).ExitCode, 0);
  }
  if (peer::Available("bsdtar")) {
    EXPECT_EQ(peer::Run({"bsdtar", "-tf", path}).ExitCode, 0);
  }
}

}  // namespace

// ------------------------------------------------------------------ windows

namespace {

// Entries enough for a windowed directory, with names, comments and sizes that
// differ from entry to entry.
std::vector<TEntry> ManyEntries() {
  std::vector<TEntry> entries;
  for (int i = 0; i < TZADirManager::WindowedEntriesMin + 700; ++i)
    entries.push_back({"d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt", std::string(i % 7, 'x'),
                       i % 3 == 0 ? "c" + std::to_string(i) : "", false});
  return entries;
}

void ExpectItemsAre(const TZADirArray& dir, const std::vector<TEntry>& entries) {
  ASSERT_EQ(dir.Count(), static_cast<int>(entries.size()));
  dir.VisitItems([&](int i, const TDirItem& item) {
    const TEntry& e = entries[static_cast<size_t>(i)];
    EXPECT_EQ(item.Name, e.name) << i;
    EXPECT_EQ(item.Comment(), e.comment) << i;
    EXPECT_EQ(item.CentralDir.unCompSize, e.data.size()) << i;
  });
}

}  // namespace

// A large directory is read in windows: after the open it holds next to nothing,
// and every item, whether read again block by block, looked up by name, or made
// whole, is the item the archive holds.
TEST(DirManagerWindows, ItemsReadAgainAreTheItemsOfTheArchive) {
  const std::vector<TEntry> entries = ManyEntries();
  TLoaded l(BuildArchive(entries), false);
  l.Load();
  TZADirArray& dir = l.m->CDir;
  ASSERT_TRUE(dir.Windowed());
  EXPECT_LE(dir.HeldBlocks(), 1);
  ExpectItemsAre(dir, entries);
  EXPECT_LE(dir.HeldBlocks(), 1);  // a visit keeps nothing

  const int last = dir.Count() - 1;
  EXPECT_EQ(std::as_const(dir).GetItemPtr(last)->Name, entries.back().name);
  EXPECT_EQ(dir.GetItem(TZADirArray::ItemsPerBlock + 5).Name, entries[TZADirArray::ItemsPerBlock + 5].name);
  int found = -1;
  EXPECT_TRUE(dir.FileExists("D3/F345.TXT", found));
  EXPECT_EQ(found, 345);
  dir.TrimHeldBlocks(-1);
  EXPECT_EQ(dir.HeldBlocks(), 0);
  EXPECT_EQ(std::as_const(dir).GetItemPtr(last)->Comment(), entries.back().comment);

  dir.EndWindow();
  EXPECT_FALSE(dir.Windowed());
  ExpectItemsAre(dir, entries);
}

// What a batch marks (tags, the operation) and what is changed in place survive
// blocks let go of; a change of the directory's shape makes it whole first.
TEST(DirManagerWindows, TagsAndChangesOutliveDroppedBlocks) {
  const std::vector<TEntry> entries = ManyEntries();
  TLoaded l(BuildArchive(entries), false);
  l.Load();
  TZADirArray& dir = l.m->CDir;
  const int far = 3 * TZADirArray::ItemsPerBlock + 1;
  dir.SetTagged(2, true);
  dir.SetTagged(far, true);
  dir.SetOperation(far, poTest);
  dir.GetItemPtr(TZADirArray::ItemsPerBlock)->SetComment("changed");
  dir.TrimHeldBlocks(-1);
  EXPECT_EQ(dir.HeldBlocks(), 1);  // the changed block is held for good
  EXPECT_TRUE(dir.IsTagged(2));
  EXPECT_TRUE(dir.IsTagged(far));
  EXPECT_FALSE(dir.IsTagged(far + 1));
  EXPECT_TRUE(std::as_const(dir).GetItemPtr(far)->Tagged);
  EXPECT_EQ(std::as_const(dir).GetItemPtr(TZADirArray::ItemsPerBlock)->Comment(), "changed");
  dir.ClearTags();
  dir.TrimHeldBlocks(-1);
  EXPECT_FALSE(dir.IsTagged(2));
  EXPECT_FALSE(std::as_const(dir).GetItemPtr(far)->Tagged);

  dir.SetTagged(far, true);
  dir.DeleteItems({0, 1});
  EXPECT_FALSE(dir.Windowed());
  EXPECT_TRUE(dir.IsTagged(far - 2));
  EXPECT_EQ(dir.GetItemPtr(TZADirArray::ItemsPerBlock - 2)->Comment(), "changed");
  std::vector<TEntry> rest(entries.begin() + 2, entries.end());
  rest[TZADirArray::ItemsPerBlock - 2].comment = "changed";
  ExpectItemsAre(dir, rest);
}

// An archive changed under an open archiver cannot slip an item past the open's
// checks: a block whose bytes differ from what the open read is refused.
TEST(DirManagerWindows, ABlockChangedSinceTheOpenIsRefused) {
  const std::vector<TEntry> entries = ManyEntries();
  std::string bytes = BuildArchive(entries);
  TLoaded l(bytes, false);
  l.Load();
  TZADirArray& dir = l.m->CDir;
  const int victim = 2 * TZADirArray::ItemsPerBlock + 7;
  const std::string& name = entries[static_cast<size_t>(victim)].name;
  const size_t at = bytes.find(name, DirAt(bytes));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  l.stream.SetPosition(0);
  l.stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(NativeErrorOf([&] { dir.GetItem(victim); }), 57);
  EXPECT_EQ(NativeErrorOf([&] { dir.GetItem(victim - TZADirArray::ItemsPerBlock); }), -1);
}

// A lookup by name that meets a block failing its re-read fails, and leaves no
// half-built index behind: once the archive reads well again every name is found.
TEST(DirManagerWindows, ANameLookupAfterAFailedReReadFindsEveryName) {
  const std::vector<TEntry> entries = ManyEntries();
  const std::string sound = BuildArchive(entries);
  TLoaded l(sound, false);
  l.Load();
  TZADirArray& dir = l.m->CDir;
  const int victim = 2 * TZADirArray::ItemsPerBlock + 7;
  const int beyond = 4 * TZADirArray::ItemsPerBlock + 3;
  const auto writeArchive = [&](const std::string& bytes) {
    l.stream.SetPosition(0);
    l.stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  };
  std::string spoiled = sound;
  spoiled[spoiled.find(entries[static_cast<size_t>(victim)].name, DirAt(spoiled))] = 'X';
  writeArchive(spoiled);
  int found = -1;
  EXPECT_EQ(NativeErrorOf([&] { dir.FileExists(entries[beyond].name, found); }), 57);
  writeArchive(sound);
  EXPECT_TRUE(dir.FileExists(entries[beyond].name, found));
  EXPECT_EQ(found, beyond);
  EXPECT_TRUE(dir.FileExists(entries[victim].name, found));
  EXPECT_EQ(found, victim);
}

// The open's checks over a windowed directory: records out of directory order
// open, overlapping ones are noted (their items refused when read), sizes past the
// file are refused.
TEST(DirManagerWindows, OpenChecksCoverEveryBlock) {
  const std::vector<TEntry> entries = ManyEntries();
  const std::string sound = BuildArchive(entries);
  const size_t dirAt = DirAt(sound);
  // The central header of entry i, found by its name.
  const auto headerOf = [&](const std::string& b, int i) {
    return b.find(entries[static_cast<size_t>(i)].name, dirAt) - CentralDirRecordSize;
  };
  const int a = 5;
  const int b = TZADirArray::ItemsPerBlock * 3 + 9;
  std::string swapped = sound;  // two records' offsets exchanged: out of order, no overlap
  std::string overlapping = sound;
  std::string oversized = sound;
  const uint32_t offsetA = U32At(sound, headerOf(sound, a) + 42);
  const uint32_t offsetB = U32At(sound, headerOf(sound, b) + 42);
  PutU32(swapped, headerOf(swapped, a) + 42, offsetB);
  PutU32(swapped, headerOf(swapped, b) + 42, offsetA);
  PutU32(overlapping, headerOf(overlapping, b) + 42, offsetA);  // a's record, whose sizes b takes too
  PutU32(overlapping, headerOf(overlapping, b) + 20, U32At(sound, headerOf(sound, a) + 20));
  PutU32(oversized, headerOf(oversized, b) + 20, 0x7FFFFFFF);
  struct Row {
    const char* what;
    const std::string& bytes;
    int native;
  };
  for (const Row& row : {Row{"sound", sound, -1}, Row{"out of order", swapped, -1},
                         Row{"overlapping", overlapping, -1}, Row{"compressed size past the file", oversized, 57}}) {
    TLoaded l(row.bytes, false);
    EXPECT_EQ(NativeErrorOf([&] { l.Load(); }), row.native) << row.what;
    if (row.native < 0) {
      EXPECT_EQ(l.m->CDir.Count(), static_cast<int>(entries.size())) << row.what;
      const bool overlaps = &row.bytes == &overlapping;
      EXPECT_EQ(l.m->RecordOverlapsAnother(offsetA), overlaps) << row.what;
      EXPECT_EQ(l.m->StructureDamage.empty(), !overlaps) << row.what;
    }
  }
}
