// A repair keeps every item whose bytes are there, wherever the directory went
// wrong: items shifted by bytes inserted before them, headers with large extra
// areas, local headers whose sizes, flags or name bytes disagree with the
// directory, a directory that cannot be used at all, a header the directory lost.
// What it cannot keep it names; Copied + Recovered + Lost counts every item.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

using namespace reader_test;

size_t LocalHeaderOf(const std::string& zip, const std::string& name) { return zip.find(name) - 30; }
size_t DirectoryStart(const std::string& zip) { return zip.find(std::string("PK\x01\x02", 4)); }
size_t CentralHeaderOf(const std::string& zip, const std::string& name) {
  return zip.find(name, DirectoryStart(zip)) - 46;
}

void Put16At(std::string& zip, size_t at, uint16_t value) {
  std::string bytes;
  Put16(bytes, value);
  zip.replace(at, 2, bytes);
}
void Put32At(std::string& zip, size_t at, uint32_t value) {
  std::string bytes;
  Put32(bytes, value);
  zip.replace(at, 4, bytes);
}

void CutDirectory(std::string& zip) { zip.resize(DirectoryStart(zip)); }

// The central record of name taken out of the directory, the end record told.
void DropCentralRecord(std::string& zip, const std::string& name) {
  const size_t at = CentralHeaderOf(zip, name);
  zip.erase(at, 46 + name.size());
  const size_t end = zip.size() - 22;
  const uint16_t count = static_cast<uint16_t>(static_cast<uint8_t>(zip[end + 10]) - 1);
  Put16At(zip, end + 8, count);
  Put16At(zip, end + 10, count);
  Put32At(zip, end + 12, static_cast<uint32_t>(end - DirectoryStart(zip)));
}

// One block of id 0xCAFE filling length bytes.
std::string ExtraOfLength(size_t length) {
  std::string extra;
  Put16(extra, 0xCAFE);
  Put16(extra, static_cast<uint32_t>(length - 4));
  return extra + std::string(length - 4, 'e');
}

// The Unicode-path block (0x7075) of a header whose stored name bytes are raw.
std::string UnicodePathExtra(const std::string& raw, const std::string& utf8) {
  std::string data(1, '\x01');
  Put32(data, Crc32(raw));
  data += utf8;
  std::string extra;
  Put16(extra, 0x7075);
  Put16(extra, static_cast<uint32_t>(data.size()));
  return extra + data;
}

using TFiles = std::vector<std::pair<std::string, std::string>>;

struct TCase {
  const char* What;
  std::function<std::string(TFiles&)> Make;  // the damaged archive; fills the items it holds
  int Copied;
  int Recovered;
};

TFiles FilesOf(int count, size_t size) {
  TFiles files;
  for (int i = 0; i < count; ++i)
    files.emplace_back("f" + std::to_string(i) + ".txt", Bytes(size + static_cast<size_t>(i) * 300, i + 1, true));
  return files;
}

std::string ZipOf(const TFiles& files) {
  std::vector<TEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(Item(name, data));
  return BuildZip(entries);
}

// The items as a stream writes them (bsdtar, zip to a pipe): each local header
// leaves the CRC-32 and sizes to a data descriptor behind the data, and the
// directory gives them.
std::string StreamedZipOf(const TFiles& files) {
  std::vector<TEntry> entries;
  for (const auto& [name, data] : files) {
    TEntry e = Item(name, data);
    const std::string deflated = RawDeflate(data);
    std::string descriptor;
    for (const uint32_t v : {0x08074b50u, Crc32(data), static_cast<uint32_t>(deflated.size()),
                             static_cast<uint32_t>(data.size())})
      Put32(descriptor, v);
    e.stored = deflated + descriptor;
    e.flags = 0x08;
    e.crc = e.compSize = e.unCompSize = 0;
    entries.push_back(e);
  }
  std::string zip = BuildZip(entries);
  for (const auto& [name, data] : files) {
    const size_t central = CentralHeaderOf(zip, name);
    Put32At(zip, central + 16, Crc32(data));
    Put32At(zip, central + 20, static_cast<uint32_t>(RawDeflate(data).size()));
    Put32At(zip, central + 24, static_cast<uint32_t>(data.size()));
  }
  return zip;
}

std::string Shifted(TFiles& files, int count, int before, size_t bytes) {
  files = FilesOf(count, 2000);
  std::string zip = ZipOf(files);
  zip.insert(LocalHeaderOf(zip, files[static_cast<size_t>(before)].first), bytes, '\0');
  return zip;
}

std::string LargeExtrasCut(TFiles& files) {
  files = FilesOf(7, 1500);
  std::vector<TEntry> entries;
  const size_t lengths[] = {16, 100, 1000, 5000, 20000, 40000, 60000};
  for (size_t i = 0; i < files.size(); ++i) {
    entries.push_back(Item(files[i].first, files[i].second));
    entries.back().extra = ExtraOfLength(lengths[i]);
  }
  std::string zip = BuildZip(entries);
  CutDirectory(zip);
  return zip;
}

std::string LocalSizeWrong(TFiles& files, bool cut) {
  files = FilesOf(4, 3000);
  std::string zip = ZipOf(files);
  Put32At(zip, LocalHeaderOf(zip, "f1.txt") + 18, 100000);
  if (cut) CutDirectory(zip);
  return zip;
}

// Three small items, f1 stored.
std::string WithF1Stored(TFiles& files) {
  files = FilesOf(3, 150);
  std::vector<TEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(Item(name, data));
  entries[1].method = 0;
  return BuildZip(entries);
}

// f1's local header escapes both sizes and has no Zip64 block.
std::string StoredSizesEscaped(TFiles& files) {
  std::string zip = WithF1Stored(files);
  Put32At(zip, LocalHeaderOf(zip, "f1.txt") + 18, 0xFFFFFFFF);
  Put32At(zip, LocalHeaderOf(zip, "f1.txt") + 22, 0xFFFFFFFF);
  return zip;
}

// Only f1's local header announces a data descriptor.
std::string DescriptorFlagLocalOnly(TFiles& files) {
  std::string zip = WithF1Stored(files);
  zip[LocalHeaderOf(zip, "f1.txt") + 6] |= 0x08;
  return zip;
}

// The directory names the item "é.txt" in UTF-8; its local header stores other
// bytes and a Unicode-path block that gives the same name (the central header's
// block, made for those other bytes, does not count there).
std::string UnicodePathInLocalHeader(TFiles& files) {
  const std::string utf8 = "\xC3\xA9.txt";
  const std::string raw = "__.txt";
  files = {{"a.txt", Bytes(2000, 1, true)}, {utf8, Bytes(2500, 2, true)}, {"c.txt", Bytes(3000, 3, true)}};
  std::vector<TEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(Item(name, data));
  entries[1].flags = 0x800;
  entries[1].extra = UnicodePathExtra(raw, utf8);
  std::string zip = BuildZip(entries);
  const size_t local = LocalHeaderOf(zip, utf8);
  zip.replace(local + 30, raw.size(), raw);
  zip[local + 7] = 0;
  return zip;
}

// f1's central record alone claims encryption: its local header and data are plain.
std::string EncryptionClaimedCentrally(TFiles& files, bool stored) {
  std::string zip = stored ? WithF1Stored(files) : ZipOf(files = FilesOf(4, 3000));
  zip[CentralHeaderOf(zip, "f1.txt") + 8] |= 0x01;
  return zip;
}

// f1 holds data while its central record claims a folder: by the DOS folder bit of
// a FAT-made entry, or by the folder mode of a Unix-made one.
std::string FolderClaimedCentrally(TFiles& files, bool unix) {
  files = FilesOf(3, 2000);
  std::string zip = ZipOf(files);
  const size_t central = CentralHeaderOf(zip, "f1.txt");
  if (unix) {
    Put16At(zip, central + 4, 0x0314);
    Put32At(zip, central + 38, 040755u << 16);
  } else {
    zip[central + 38] |= 0x10;
  }
  return zip;
}

// f1's central compressed size (below 64 KiB) made delta bytes larger; its local
// header has it right.
void ChangeCentralSize(std::string& zip, int delta) {
  const size_t at = CentralHeaderOf(zip, "f1.txt") + 20;
  const int size = static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1]) << 8;
  Put32At(zip, at, static_cast<uint32_t>(size + delta));
}

std::string CentralSizeShort(TFiles& files, bool stored) {
  std::string zip = stored ? WithF1Stored(files) : ZipOf(files = FilesOf(4, 3000));
  ChangeCentralSize(zip, -1);
  return zip;
}

std::string CentralSizeShortStreamed(TFiles& files) {
  std::string zip = StreamedZipOf(files = FilesOf(4, 3000));
  ChangeCentralSize(zip, -1);
  return zip;
}

// f3's central offset set to 0, where f0's streamed record lies.
std::string StreamedOffsetZero(TFiles& files) {
  std::string zip = StreamedZipOf(files = FilesOf(4, 3000));
  Put32At(zip, CentralHeaderOf(zip, "f3.txt") + 42, 0);
  return zip;
}

// Both headers give f1 a compressed size one byte short: the last byte of its
// deflate stream lies outside the record.
std::string BothSizesShort(TFiles& files) {
  std::string zip = ZipOf(files = FilesOf(4, 3000));
  ChangeCentralSize(zip, -1);
  const size_t at = LocalHeaderOf(zip, "f1.txt") + 18;
  Put32At(zip, at, static_cast<uint32_t>(static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1]) << 8) - 1);
  return zip;
}

std::string CentralSizeOverlapping(TFiles& files) {
  std::string zip = ZipOf(files = FilesOf(4, 3000));
  ChangeCentralSize(zip, 40);
  return zip;
}

std::string OffsetEscaped(TFiles& files) {
  files = FilesOf(4, 3000);
  std::string zip = ZipOf(files);
  Put32At(zip, CentralHeaderOf(zip, "f3.txt") + 42, 0xFFFFFFFF);
  return zip;
}

std::string CentralRecordLost(TFiles& files) {
  files = FilesOf(4, 3000);
  std::string zip = ZipOf(files);
  DropCentralRecord(zip, "f2.txt");
  return zip;
}

TEST(RepairKeepsItems, EveryItemWhoseBytesAreThereIsKeptAndEveryItemCounted) {
  const std::vector<TCase> cases = {
      {"3 bytes before the 2nd of 7 local headers", [](TFiles& f) { return Shifted(f, 7, 1, 3); }, 7, 0},
      {"16 bytes before the 3rd of 4 local headers", [](TFiles& f) { return Shifted(f, 4, 2, 16); }, 4, 0},
      {"directory cut, local extra areas of 16 to 60,000 bytes", LargeExtrasCut, 7, 0},
      {"local compressed size 100,000, the directory's right",
       [](TFiles& f) { return LocalSizeWrong(f, false); }, 3, 1},
      {"local compressed size 100,000, directory cut", [](TFiles& f) { return LocalSizeWrong(f, true); }, 3, 1},
      {"stored item, local sizes escaped without a Zip64 block", StoredSizesEscaped, 2, 1},
      {"descriptor flag in the local header only", DescriptorFlagLocalOnly, 2, 1},
      {"a Unicode-path block in the local header names the item", UnicodePathInLocalHeader, 2, 1},
      {"a central compressed size overlapping the next item", CentralSizeOverlapping, 4, 0},
      {"a central compressed size one byte short, deflated", [](TFiles& f) { return CentralSizeShort(f, false); }, 4, 0},
      {"a central compressed size one byte short, stored", [](TFiles& f) { return CentralSizeShort(f, true); }, 3, 0},
      {"a central compressed size one byte short, data descriptors", CentralSizeShortStreamed, 4, 0},
      {"both compressed sizes one byte short", BothSizesShort, 3, 1},
      {"a central offset of 0 leading to another streamed record", StreamedOffsetZero, 4, 0},
      {"a central offset of 0xFFFFFFFF", OffsetEscaped, 4, 0},
      {"a local header the directory lost", CentralRecordLost, 4, 0},
      {"encryption claimed by the central record of a deflated item",
       [](TFiles& f) { return EncryptionClaimedCentrally(f, false); }, 4, 0},
      {"encryption claimed by the central record of a stored item",
       [](TFiles& f) { return EncryptionClaimedCentrally(f, true); }, 3, 0},
      {"a folder bit on an item with data", [](TFiles& f) { return FolderClaimedCentrally(f, false); }, 3, 0},
      {"a Unix folder mode on an item with data", [](TFiles& f) { return FolderClaimedCentrally(f, true); }, 3, 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    peer::TTempDir dir("za-repair-keeps-");
    TFiles files;
    const std::string path = dir / "damaged.zip";
    const std::string out = dir / "repaired.zip";
    WriteFile(path, t.Make(files));
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      TZipArchiver zip(nullptr);
      zip.SetFileName(path);
      zip.SetThreadCount(threads);
      const TZARepairResult result = zip.RepairArchive(out);
      EXPECT_EQ(result.Copied, t.Copied);
      EXPECT_EQ(result.Recovered, t.Recovered);
      EXPECT_EQ(result.Lost, 0);
      EXPECT_TRUE(result.LostNames.empty());
      EXPECT_TRUE(result.DamagedNames.empty());
      EXPECT_EQ(result.Copied + result.Recovered + result.Lost, static_cast<int>(files.size()));
      TOpenArchive repaired(out);
      for (const auto& [name, data] : files) {
        std::string text;
        repaired->ExtractToString(name, text);
        EXPECT_EQ(text, data) << name;
      }
      EXPECT_TRUE(repaired.ItemFailures().empty());
      if (threads == 1 && peer::Available("unzip") && peer::Available("7zz")) {
        EXPECT_EQ(PeersComplain(out), "");
        // Every record says what its data make it: no peer takes a file for a folder
        // or asks for a password it does not need.
        const TCommandResult listing = RunCommand("7zz l -slt " + Quote(out));
        EXPECT_EQ(listing.output.find("Folder = +"), std::string::npos);
        EXPECT_EQ(listing.output.find("Encrypted = +"), std::string::npos);
      }
    }
  }
}

}  // namespace
