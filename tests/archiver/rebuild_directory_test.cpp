// Opening archives whose central directory is lost: the directory rebuilt from the
// local headers, for archives of every peer and for hand-made headers at the edges
// of what the rebuild takes; and updates of a rebuilt archive.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/ZipArchiver.h"
#include "archiver/internal/directory/ZAHeaderScan.h"
#include "peer_tools.h"

namespace {

using namespace reader_test;

// Where the central directory of a sound archive starts (its end record has no comment).
size_t DirectoryStart(const std::string& zip) {
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(end, std::string::npos);
  const auto* p = reinterpret_cast<const unsigned char*>(zip.data() + end + 16);
  const size_t stored = p[0] | p[1] << 8 | p[2] << 16 | static_cast<size_t>(p[3]) << 24;
  // A Zip64 archive escapes the offset; its first central header tells it then.
  if (stored != 0xFFFFFFFF) return stored;
  return zip.find(std::string("PK\x01\x02", 4));
}

std::string WithoutDirectory(const std::string& zip) { return zip.substr(0, DirectoryStart(zip)); }

struct TTree {
  peer::TTempDir dir{"za-rebuild-"};
  std::string src = dir / "src";
  TTree() {
    PutFile("a.txt", Bytes(20000, 1, true));
    PutFile("noise.bin", Bytes(70000, 2, false));
    PutFile("sub/empty.txt", "");
    PutFile("sub/deeper/c.txt", "third file\n");
  }
  void PutFile(const std::string& rel, const std::string& bytes) { peer::PutFile(src, rel, bytes); }
};

// Each peer's archive of one tree, its directory cut off: every file comes back,
// byte for byte, and tests clean.
TEST(RebuildDirectory, ArchivesOfEveryPeerOpenWithoutTheirDirectory) {
  TTree tree;
  const std::string py = peer::Python();
  struct Maker {
    const char* what;
    const char* tool;
    std::function<void(const std::string& zip)> make;
  };
  const std::string src = tree.src;
  const std::vector<Maker> makers = {
      {"zip", "zip", [&](const std::string& z) { RunCommand("cd " + Quote(src) + " && zip -qr " + Quote(z) + " ."); }},
      {"zip, stored", "zip",
       [&](const std::string& z) { RunCommand("cd " + Quote(src) + " && zip -qr0 " + Quote(z) + " ."); }},
      {"7zz", "7zz",
       [&](const std::string& z) { RunCommand("cd " + Quote(src) + " && 7zz a -tzip -bd " + Quote(z) + " ."); }},
      {"bsdtar (data descriptors)", "bsdtar",
       [&](const std::string& z) { RunCommand("cd " + Quote(src) + " && bsdtar --format zip -cf " + Quote(z) + " *"); }},
      {"python, streamed (data descriptors, Zip64)", "python3",
       [&](const std::string& z) {
         RunCommand("cd " + Quote(src) + " && " + py +
                    " -c \"import zipfile,sys,os\nz=zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED)\n"
                    "for r,d,f in sorted(os.walk('.')):\n for n in sorted(f):\n  p=os.path.join(r,n)[2:]\n"
                    "  with z.open(p,'w',force_zip64=True) as o: o.write(open(p,'rb').read())\n"
                    "z.close()\" | cat > " + Quote(z));
       }},
      {"ours", nullptr,
       [&](const std::string& z) {
         TZipArchiver a(nullptr);
         a.SetFileName(z);
         a.OpenArchive(0xFF00);
         a.SetBaseDir(src);
         a.AddFiles("*.*", 0x3F, "");
         a.CloseArchive();
       }},
  };
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.what);
    if (m.tool && !peer::Available(m.tool)) continue;
    const std::string zip = tree.dir / "whole.zip";
    std::remove(zip.c_str());
    m.make(zip);
    const std::string broken = tree.dir / "broken.zip";
    WriteFile(broken, WithoutDirectory(ReadFile(zip)));
    TOpenArchive opened(broken);
    opened->TestFiles("*.*", 0x3F, "");
    // Every item tests clean; the archive itself is reported once, its directory rebuilt.
    EXPECT_TRUE(opened.ItemFailures().empty()) << opened.ItemFailures().front().name;
    EXPECT_EQ(opened.DamageReports(), 1);
    const std::string out = tree.dir / "out";
    std::filesystem::remove_all(out);
    opened->SetBaseDir(out);
    opened->ExtractFiles("*.*", 0x3F, "");
    std::map<std::string, std::string> expected = Tree(src);
    std::map<std::string, std::string> got = Tree(out);
    EXPECT_EQ(got, expected);
  }
}

// A local record by hand: header, name, extra, the stored bytes as given.
std::string LocalRecord(const std::string& name, const std::string& stored, uint16_t flags, uint32_t crc,
                        uint32_t compSize, uint32_t unCompSize, const std::string& extra = "", uint16_t method = 0) {
  std::string out;
  Put32(out, 0x04034b50);
  Put16(out, 20);
  Put16(out, flags);
  Put16(out, method);
  Put16(out, 0x6000);
  Put16(out, 0x5A8E);
  Put32(out, crc);
  Put32(out, compSize);
  Put32(out, unCompSize);
  Put16(out, static_cast<uint32_t>(name.size()));
  Put16(out, static_cast<uint32_t>(extra.size()));
  return out + name + extra + stored;
}

std::string StoredRecord(const std::string& name, const std::string& data, const std::string& extra = "") {
  const auto size = static_cast<uint32_t>(data.size());
  return LocalRecord(name, data, 0, Crc32(data), size, size, extra);
}

std::string ExtraBlock(const std::string& data) {
  std::string extra;
  Put16(extra, 0x7777);
  Put16(extra, static_cast<uint32_t>(data.size()));
  return extra + data;
}

std::string ExtraOfLength(size_t length) { return ExtraBlock(std::string(length - 4, 'e')); }

// Hand-made records without any directory: which headers the rebuild takes.
TEST(RebuildDirectory, WhichHeadersAreTaken) {
  // Without its own directory: an end record in the last 64 KiB would be taken for
  // the archive's.
  const std::string inner = WithoutDirectory(BuildZip({Item("in1.txt", "inner one"), Item("in2.txt", "inner two")}));
  std::string descriptorData = "stored data holding PK\x07\x08 of no descriptor: ";
  descriptorData += std::string("PK\x07\x08", 4) + std::string(12, '\x01') + "and more";
  std::string descriptor;
  Put32(descriptor, 0x08074b50);
  Put32(descriptor, Crc32(descriptorData));
  Put32(descriptor, static_cast<uint32_t>(descriptorData.size()));
  Put32(descriptor, static_cast<uint32_t>(descriptorData.size()));
  const size_t window = 256 << 10;
  // Small records of uneven sizes over several of the blocks the headers are read
  // again in: headers, names and data run across every kind of block edge.
  std::string manySmall;
  std::vector<std::string> manySmallNames;
  for (int i = 0; i < 2500; ++i) {
    manySmallNames.push_back("small/" + std::to_string(i) + ".txt");
    manySmall += StoredRecord(manySmallNames.back(), std::string(static_cast<size_t>(i * 37 % 301), 'a' + i % 26));
  }
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;  // empty: the open fails with native 35
  };
  const std::vector<Row> rows = {
      {"extra areas of 260 bytes and of whole blocks taken, a larger one of noise skipped",
       StoredRecord("ok.txt", "x", ExtraOfLength(0x104)) + StoredRecord("large.txt", "y", ExtraOfLength(60000)) +
           StoredRecord("noise.txt", "n", ExtraOfLength(0x104) + "e") + StoredRecord("last.txt", "z"),
       {"ok.txt", "large.txt", "last.txt"}},
      {"an archive stored inside an item adds its own items after it",
       StoredRecord("outer.zip", inner) + StoredRecord("last.txt", "last"),
       {"outer.zip", "in1.txt", "in2.txt", "last.txt"}},
      {"a record inside the extra area of a header taken is no item",
       StoredRecord("x.txt", "x", ExtraBlock(StoredRecord("fake.txt", "f"))) + StoredRecord("last.txt", "l"),
       {"x.txt", "last.txt"}},
      {"UTF-8 name", LocalRecord("gr\xc3\xbc\xc3\x9f""e.txt", "u", 0x800, Crc32("u"), 1, 1), {"gr\xc3\xbc\xc3\x9f""e.txt"}},
      {"data descriptor behind a stored signature look-alike",
       LocalRecord("desc.txt", descriptorData, 0x8, 0, 0, 0) + descriptor + StoredRecord("after.txt", "z"),
       {"desc.txt", "after.txt"}},
      {"header straddling two scan windows",
       StoredRecord("first.bin", std::string(window - 2 - 30 - 9, 'f')) + StoredRecord("second.txt", "s"),
       {"first.bin", "second.txt"}},
      {"thousands of small records, every one found", manySmall, manySmallNames},
      {"no local header at all", std::string(1000, 'n'), {}},
      {"a signature with fewer than 30 bytes behind it", "junk" + std::string("PK\x03\x04", 4) + std::string(25, 0), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peer::TTempDir dir;
    const std::string path = dir / "broken.zip";
    WriteFile(path, row.bytes);
    if (row.names.empty()) {
      EXPECT_EQ(NativeErrorOf([&] { TOpenArchive opened(path); }), 35);
      continue;
    }
    TOpenArchive opened(path);
    std::vector<std::string> names;
    TZAArchiveItem item;
    for (bool more = opened->FindFirst("*.*", item, 0x3F, ""); more; more = opened->FindNext(item))
      names.push_back(item.StoredPath + item.FileName);
    EXPECT_EQ(names, row.names);
    opened->TestFiles("*.*", 0x3F, "");
    // Every item tests clean; the archive itself is reported once, its directory rebuilt.
    EXPECT_TRUE(opened.ItemFailures().empty()) << opened.ItemFailures().front().name;
    EXPECT_EQ(opened.DamageReports(), 1);
  }
}

// A descriptor may come without its signature (some writers leave it out): it is
// the 12 bytes (20 for Zip64) right before the record that follows or the end of
// what is left.  The item reads back whole, signature look-alikes in its data fool
// nobody, and a repair copies its record, descriptor and all.
TEST(RebuildDirectory, DescriptorsWithoutTheirSignature) {
  static const char kLookAlikes[] = "PK\x01\x02 PK\x03\x04 PK\x05\x06 in the data";
  const std::string text = Bytes(6000, 7, true) + std::string(kLookAlikes, sizeof kLookAlikes - 1);
  const std::string deflated = RawDeflate(text);
  const auto descriptor = [&](bool zip64) {
    std::string d;
    Put32(d, Crc32(text));
    for (const size_t size : {deflated.size(), text.size()}) {
      Put32(d, static_cast<uint32_t>(size));
      if (zip64) Put32(d, 0);
    }
    return d;
  };
  std::string zip64Block;
  Put16(zip64Block, 1);
  Put16(zip64Block, 16);
  zip64Block += std::string(16, '\0');
  const std::string item = LocalRecord("a.txt", deflated, 0x8, 0, 0, 0, "", 8) + descriptor(false);
  const std::string item64 =
      LocalRecord("a.txt", deflated, 0x8, 0, 0xFFFFFFFF, 0xFFFFFFFF, zip64Block, 8) + descriptor(true);
  const std::string after = StoredRecord("after.txt", "after");
  // A record in front that puts the next header right at the start of the second
  // scan window (256 KiB in), the descriptor before it at the end of the first.
  const size_t window = 256 << 10;
  const std::string opensWindow = StoredRecord("pad.bin", std::string(window - item64.size() - 30 - 7, 'p'));
  struct Row {
    const char* what;
    std::string front;
    std::string record;  // the item's, descriptor included
    std::string behind;
    int items;
  };
  const std::vector<Row> rows = {
      {"12 bytes before the next header", "", item, after, 2},
      {"12 bytes at the end of the stream", "", item, "", 1},
      {"12 bytes before a damaged directory", "", item, "PK\x01\x02" + std::string(40, 'd'), 1},
      {"20 bytes before the next header", "", item64, after, 2},
      {"20 bytes at the end of the stream", "", item64, "", 1},
      {"20 bytes before a header that opens a scan window", opensWindow, item64, after, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peer::TTempDir dir;
    const std::string path = dir / "broken.zip";
    WriteFile(path, row.front + row.record + row.behind);
    {
      TOpenArchive opened(path);
      EXPECT_EQ(opened->FileCount(), row.items);
      opened->TestFiles("*.*", 0x3F, "");
      // Every item tests clean; the archive itself is reported once, its directory rebuilt.
    EXPECT_TRUE(opened.ItemFailures().empty()) << opened.ItemFailures().front().name;
    EXPECT_EQ(opened.DamageReports(), 1);
      std::string got;
      opened->ExtractToString("a.txt", got);
      EXPECT_EQ(got, text);
    }
    const std::string repaired = dir / "repaired.zip";
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    const TZARepairResult result = zip.RepairArchive(repaired);
    EXPECT_EQ(result.Copied, row.items);
    EXPECT_NE(ReadFile(repaired).find(row.record), std::string::npos);
    if (peer::Available("unzip") && peer::Available("7zz")) {
      EXPECT_EQ(PeersComplain(repaired), "");
    }
  }
}

// Signatures inside the name of a header taken are no headers: a chain of headers
// each of whose names holds the next 99 gives one item per hundred, not one per
// header (whose names, overlapping, would add up to many times the file).
TEST(RebuildDirectory, HeadersInsideAnotherHeadersNameAreNoItems) {
  const int perName = 99;
  const std::string header = LocalRecord("", "", 0, 0, 0, 0).substr(0, 26);
  std::string unit = header;
  Put16(unit, static_cast<uint32_t>(30 * perName));
  Put16(unit, 0);
  std::string bytes;
  for (int i = 0; i < 100 * (perName + 1); ++i) bytes += unit;
  peer::TTempDir dir;
  const std::string path = dir / "broken.zip";
  WriteFile(path, bytes);
  TOpenArchive opened(path);
  EXPECT_EQ(opened->FileCount(), 100);
}

// The scan keeps what the items a rebuild makes can use, and nothing of signatures
// it rejects: a file of nothing but signatures once had every one noted, and two
// descriptors without their signature filed before each local one, some six times
// the file's size in memory.
TEST(RebuildDirectory, TheScanKeepsNoFindingsForHeadersItRejects) {
  const size_t size = 1 << 20;
  const auto repeated = [size](const std::string& unit) {
    std::string bytes;
    while (bytes.size() < size) bytes += unit;
    return bytes.substr(0, size);
  };
  std::string deferring = LocalRecord("", "", 0x8, 0, 0, 0);
  Put32(deferring, 0x08074b50);
  deferring += std::string(12, '\0');
  struct Row {
    const char* what;
    std::string bytes;
    size_t headers;
    size_t maxFindings;
  };
  const std::vector<Row> rows = {
      {"local signatures only (extra areas of 1,027 bytes)", repeated(std::string("PK\x03\x04", 4)), 0, 0},
      {"descriptor signatures only", repeated(std::string("PK\x07\x08", 4)), 0, 0},
      {"local and descriptor signatures in turn", repeated(std::string("PK\x03\x04PK\x07\x08", 8)), 0, 0},
      // Each a plausible header with a name of 1,027 bytes holding the next 128.
      {"local signatures 8 bytes apart", repeated(std::string("PK\x03\x04\0\0\0\0", 8)), 985, 985},
      // Each a header, its descriptor filed in both forms, and the next header that
      // bounds its data.
      {"empty items that defer their sizes to descriptors", repeated(deferring), size / deferring.size(),
       4 * (size / deferring.size())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TStringStream stream(row.bytes);
    const TZAHeaderScan scan = ScanLocalHeaders(stream, 0x04034b50, 0x02014b50);
    EXPECT_EQ(scan.Headers.size(), row.headers);
    EXPECT_LE(scan.FindingCount(), row.maxFindings);
  }
}

// An item whose descriptor is lost (an archive cut inside it) runs up to the first
// local signature behind its data start, whether a rebuild takes it for a header
// or not, or to the end of the stream.
TEST(RebuildDirectory, AnItemWhoseDescriptorIsLostRunsToTheNextSignature) {
  // Its name and extra area would run past any stream.
  const std::string rejected = std::string("PK\x03\x04", 4) + std::string(26, '\xff');
  struct Row {
    const char* what;
    std::string data;
    std::string behind;
    int64_t size;
  };
  const std::vector<Row> rows = {
      {"the end of the stream", "stored bytes", "", 12},
      {"the next item", "stored bytes", StoredRecord("after.txt", "after"), 12},
      {"a signature the rebuild rejects", "stored bytes", rejected + StoredRecord("after.txt", "after"), 12},
      {"a signature inside its data", "stored" + rejected + "bytes", "", 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    peer::TTempDir dir;
    const std::string path = dir / "broken.zip";
    WriteFile(path, LocalRecord("lost.txt", row.data, 0x8, 0, 0, 0) + row.behind);
    TOpenArchive opened(path);
    TZAArchiveItem item;
    ASSERT_TRUE(opened->FindFirst("*.*", item, 0x3F, ""));
    EXPECT_EQ(item.FileName, "lost.txt");
    EXPECT_EQ(item.CompressedSize, row.size);
    EXPECT_EQ(item.UncompressedSize, row.size);
  }
}

// Sizes of an escaped header come from its Zip64 block.  A header whose compressed
// size runs past the stream's end (here: is the whole stream) is an item of an
// archive cut inside it, listed and failing its test, unless its other fields
// are no item's (an unknown method, a version needed above 6.3, no name).
TEST(RebuildDirectory, SizesFromZip64BlocksAndImpossibleSizes) {
  std::string zip64;
  Put16(zip64, 1);
  Put16(zip64, 16);
  zip64 += std::string("\x05\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0", 16);
  std::string bytes = LocalRecord("big.txt", "12345", 0, Crc32("12345"), 0xFFFFFFFF, 0xFFFFFFFF, zip64);
  for (const std::string& noise : {LocalRecord("method.txt", "", 0, 0, 0x7FFFFFFF, 0, "", 0x4B50),
                                   LocalRecord("", "", 0, 0, 0x7FFFFFFF, 0)}) {
    bytes += noise;
  }
  std::string version = LocalRecord("version.txt", "", 0, 0, 0x7FFFFFFF, 0);
  version[4] = 64;
  bytes += version;
  std::string tooLarge = StoredRecord("cut.txt", "abc");
  bytes += tooLarge;
  const size_t field = bytes.size() - tooLarge.size() + 18;
  const auto total = static_cast<uint32_t>(bytes.size());
  bytes[field] = static_cast<char>(total & 0xFF);
  bytes[field + 1] = static_cast<char>(total >> 8);
  peer::TTempDir dir;
  const std::string path = dir / "broken.zip";
  WriteFile(path, bytes);
  TOpenArchive opened(path);
  TZAArchiveItem item;
  ASSERT_TRUE(opened->FindFirst("*.*", item, 0x3F, ""));
  EXPECT_EQ(item.FileName, "big.txt");
  EXPECT_EQ(item.UncompressedSize, 5);
  ASSERT_TRUE(opened->FindNext(item));
  EXPECT_EQ(item.FileName, "cut.txt");
  EXPECT_FALSE(opened->FindNext(item));
  std::string text;
  opened->ExtractToString("big.txt", text);
  EXPECT_EQ(text, "12345");
  opened->TestFiles("*.*", 0x3F, "");
  ASSERT_FALSE(opened.Failures.empty());
  EXPECT_EQ(opened.Failures.front().name, "cut.txt");
  EXPECT_EQ(opened.Failures.front().nativeError, 8);
}

// A folder is what its name says: an empty file stays a file.
TEST(RebuildDirectory, EmptyFilesStayFiles) {
  peer::TTempDir dir;
  const std::string path = dir / "broken.zip";
  WriteFile(path, StoredRecord("d/", "") + StoredRecord("d/empty.txt", ""));
  TOpenArchive opened(path);
  EXPECT_EQ(opened->FileCount(), 1);
  TZAArchiveItem item;
  ASSERT_TRUE(opened->FindFirst("*.*", item, 0x3F, ""));
  EXPECT_EQ(item.ExternalFileAttributes & 0x10, 0x10u);
  ASSERT_TRUE(opened->FindNext(item));
  EXPECT_EQ(item.ExternalFileAttributes & 0x10, 0u);
}

// An existing file of no bytes is an empty archive that takes items.
TEST(RebuildDirectory, AZeroByteFileOpensAsAnEmptyArchive) {
  peer::TTempDir dir;
  const std::string path = dir / "empty.zip";
  WriteFile(path, "");
  {
    TOpenArchive opened(path);
    EXPECT_EQ(opened->FileCount(), 0);
    opened->AddFromString("new.txt", "new");
  }
  if (peer::Available("unzip")) {
    EXPECT_EQ(PeersComplain(path), "");
  }
}

// An update of a rebuilt archive writes after the last item found: the items stay
// where they were, the damaged rest goes, and peers read the result.
TEST(RebuildDirectory, AnUpdateWritesAfterTheLastItemFound) {
  peer::TTempDir dir;
  const std::string path = dir / "broken.zip";
  const std::string sound = BuildZip({Item("a.txt", Bytes(5000, 3, true)), Item("b.bin", Bytes(3000, 4, false))});
  const std::string items = WithoutDirectory(sound);
  WriteFile(path, items + std::string(500, 'G'));
  {
    TOpenArchive opened(path);
    opened->AddFromString("c.txt", "added");
  }
  const std::string after = ReadFile(path);
  EXPECT_EQ(after.substr(0, items.size()), items);
  EXPECT_EQ(after.find(std::string(500, 'G')), std::string::npos);
  TOpenArchive reopened(path);
  std::vector<std::string> names;
  TZAArchiveItem item;
  for (bool more = reopened->FindFirst("*.*", item, 0x3F, ""); more; more = reopened->FindNext(item))
    names.push_back(item.FileName);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin", "c.txt"}));
  if (peer::Available("unzip") && peer::Available("7zz")) {
    EXPECT_EQ(PeersComplain(path), "");
  }
}

// Records that overlap (a size the damage made larger, reaching over the next
// header), or data claimed past the end of the file (an archive cut inside its last
// item, behind which the new items would lie), would be refused when read again,
// and unzip refuses a whole archive so made: an update of such a rebuilt directory
// is refused, with the file as it was.
struct TClashCase {
  const char* Name;
  std::function<std::string(std::string)> Damage;
  const char* Said;
};

class RebuiltClash : public testing::TestWithParam<TClashCase> {};

TEST_P(RebuiltClash, AnUpdateIsRefusedForARepair) {
  peer::TTempDir dir;
  const std::string path = dir / "broken.zip";
  const std::string items = GetParam().Damage(
      WithoutDirectory(BuildZip({Item("a.txt", Bytes(5000, 3, true)), Item("b.bin", Bytes(3000, 4, false))})));
  WriteFile(path, items);
  int code = 0;
  std::string message;
  {
    TOpenArchive opened(path);
    ASSERT_TRUE(opened->DirectoryRebuilt());
    try {
      opened->AddFromString("c.txt", "added");
    } catch (const EZAException& e) {
      code = e.NativeError();
      message = e.what();
    }
  }
  EXPECT_EQ(code, NativeArchiveDamaged);
  EXPECT_TRUE(ReadFile(path) == items) << "the file changed";
  for (const std::string& part : {path, std::string(GetParam().Said), std::string("RepairArchive")})
    EXPECT_NE(message.find(part), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Rebuilt, RebuiltClash,
    testing::Values(TClashCase{"SizeOverTheNextHeader",
                               [](std::string items) {
                                 // a.txt's compressed size (its local header's bytes 18 to 21) grows by 100.
                                 const int low = static_cast<unsigned char>(items.at(18)) + 100;
                                 items.at(18) = static_cast<char>(low & 0xFF);
                                 if (low > 0xFF) items.at(19) = static_cast<char>(items.at(19) + 1);
                                 return items;
                               },
                               "overlap"},
                    TClashCase{"CutInsideTheLastItem",
                               [](std::string items) { return items.substr(0, items.size() - 1000); },
                               "past the end of the file"}),
    [](const testing::TestParamInfo<TClashCase>& info) { return std::string(info.param.Name); });

}  // namespace
