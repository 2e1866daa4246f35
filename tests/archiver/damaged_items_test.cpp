// One damaged record fails its own item, never the archive: the other items open,
// list, test and extract as the peers read them.  Each damaged fixture is a few
// bytes changed in an Info-ZIP archive, and the item it fails is the one 7-Zip's
// test flags.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "peer_tools.h"

using namespace reader_test;

namespace {

constexpr size_t kEndRecordSize = 22;

uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

uint32_t Get16(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

void Set32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where the central header of entry index begins (an archive without a comment).
size_t CentralHeaderAt(const std::string& zip, int index) {
  size_t at = Get32(zip, zip.size() - kEndRecordSize + 16);
  for (int i = 0; i < index; ++i) at += 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
  return at;
}

// The central header's fields, at their offsets inside it.
enum TCentralField : size_t { CompressedSize = 20, LocalOffset = 42 };

void PatchCentral(std::string& zip, int index, TCentralField field, uint32_t value) {
  Set32(zip, CentralHeaderAt(zip, index) + field, value);
}

// Info-ZIP's archive of four deflated text files f1.txt ... f4.txt.
struct TFourItems {
  peer::TTempDir folder{"za-damaged-items-"};
  std::vector<std::string> texts;
  std::string zip;

  TFourItems() {
    const std::string src = folder / "src";
    for (int i = 1; i <= 4; ++i) {
      texts.push_back(Bytes(2000u * static_cast<size_t>(i), static_cast<uint32_t>(i), true));
      peer::PutFile(src, Name(i), texts.back());
    }
    const std::string out = folder / "four.zip";
    const peer::TRunResult made = peer::Run({"zip", "-q", out, "f1.txt", "f2.txt", "f3.txt", "f4.txt"}, src);
    EXPECT_EQ(made.ExitCode, 0) << made.Output;
    zip = ReadFile(out);
  }
  static std::string Name(int i) { return "f" + std::to_string(i) + ".txt"; }
};

std::vector<std::string> NamesOf(const std::vector<TFailure>& failures) {
  std::vector<std::string> names;
  for (const TFailure& f : failures) names.push_back(f.name);
  return names;
}

// Whether unzip -t and 7zz t (those installed) find path clean.
void ExpectPeersTest(const std::string& path, bool clean) {
  for (const std::vector<std::string>& peerTest :
       {std::vector<std::string>{"unzip", "-tq", path}, std::vector<std::string>{"7zz", "t", "-bd", path}}) {
    if (!peer::Available(peerTest[0])) continue;
    const peer::TRunResult run = peer::Run(peerTest);
    EXPECT_EQ(run.ExitCode == 0, clean) << peerTest[0] << ": " << run.Output;
  }
}

}  // namespace

// A compressed size that reaches into the next record, and an offset escaped
// without a Zip64 value: the entry concerned fails alone (native 8, by its name),
// the other three read as they are.
TEST(DamagedItems, OneWrongCentralFieldFailsOnlyItsItem) {
  if (!peer::Available("zip")) GTEST_SKIP() << "zip is not installed";
  struct Row {
    const char* what;
    int damaged;  // 1-based, as the names go
    std::function<void(std::string&)> damage;
  };
  const Row rows[] = {
      {"the second's compressed size 40 bytes too large", 2,
       [](std::string& z) { PatchCentral(z, 1, CompressedSize, Get32(z, CentralHeaderAt(z, 1) + CompressedSize) + 40); }},
      {"the fourth's offset 0xFFFFFFFF", 4, [](std::string& z) { PatchCentral(z, 3, LocalOffset, 0xFFFFFFFF); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TFourItems four;
    std::string bytes = four.zip;
    row.damage(bytes);
    const std::string path = four.folder / "damaged.zip";
    WriteFile(path, bytes);
    const std::string damagedName = TFourItems::Name(row.damaged);
    if (peer::Available("7zz")) {
      const peer::TRunResult seven = peer::Run({"7zz", "t", "-bd", path});
      EXPECT_NE(seven.Output.find("Error : " + damagedName), std::string::npos) << seven.Output;
    }

    TOpenArchive zip(path);
    EXPECT_EQ(zip->FileCount(), 4);
    zip->TestFiles("*.*", 0x28BF, "");
    EXPECT_EQ(NamesOf(zip.ItemFailures()), std::vector<std::string>{damagedName});
    for (const TFailure& f : zip.ItemFailures()) EXPECT_EQ(f.nativeError, 8);

    zip.Failures.clear();
    const std::string dest = four.folder / "out";
    zip->SetBaseDir(dest);
    zip->ExtractFiles("*.*", 0x28BF, "");
    EXPECT_EQ(NamesOf(zip.ItemFailures()), std::vector<std::string>{damagedName});
    std::map<std::string, std::string> expected;
    for (int i = 1; i <= 4; ++i)
      if (i != row.damaged) expected[TFourItems::Name(i)] = four.texts[static_cast<size_t>(i - 1)];
    EXPECT_EQ(Tree(dest), expected);
    for (int i = 1; i <= 4; ++i) {
      std::string text;
      const int native = NativeErrorOf([&] { zip->ExtractToString(TFourItems::Name(i), text); });
      EXPECT_EQ(native, i == row.damaged ? 8 : 0) << i;
      if (i != row.damaged) {
        EXPECT_EQ(text, four.texts[static_cast<size_t>(i - 1)]);
      }
    }
  }
}

// A test reads every record's local header, a folder's too: a folder whose header
// is gone, or whose offset leads into another item's data, fails by its name, as
// both peers fail it; the items around it test clean.
TEST(DamagedItems, TestingChecksAFoldersLocalHeader) {
  if (!peer::Available("zip")) GTEST_SKIP() << "zip is not installed";
  peer::TTempDir folder("za-folder-record-");
  const std::string src = folder / "src";
  peer::PutFile(src, "f1.txt", Bytes(3000, 1, true));
  peer::PutFile(src, "sub/in.txt", "inside");
  peer::PutFile(src, "f2.txt", Bytes(3000, 2, true));
  const std::string made = folder / "tree.zip";
  ASSERT_EQ(peer::Run({"zip", "-qr", made, "f1.txt", "sub", "f2.txt"}, src).ExitCode, 0);
  const std::string sound = ReadFile(made);
  // Directory order: f1.txt, sub/, sub/in.txt, f2.txt.
  const size_t folderHeader = CentralHeaderAt(sound, 1);
  ASSERT_EQ(sound.substr(folderHeader + 46, 4), "sub/");
  const uint32_t folderRecord = Get32(sound, folderHeader + LocalOffset);
  const uint32_t firstRecord = Get32(sound, CentralHeaderAt(sound, 0) + LocalOffset);

  struct Row {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Row rows[] = {
      {"its local header's signature destroyed", [&](std::string& z) { z.replace(folderRecord, 4, "XXXX"); }},
      {"its offset inside the first item's data",
       [&](std::string& z) { PatchCentral(z, 1, LocalOffset, firstRecord + 40); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string bytes = sound;
    row.damage(bytes);
    const std::string path = folder / "damaged.zip";
    WriteFile(path, bytes);
    ExpectPeersTest(path, false);
    TOpenArchive zip(path);
    zip->TestFiles("*.*", 0x28BF, "");
    ASSERT_EQ(NamesOf(zip.ItemFailures()), std::vector<std::string>{"sub/"});
    EXPECT_EQ(zip.ItemFailures()[0].nativeError, 8);
    // One at a time, without the workers that read ahead, the same.
    zip.Failures.clear();
    zip->SetThreadCount(1);
    zip->TestFiles("*.*", 0x28BF, "");
    EXPECT_EQ(NamesOf(zip.ItemFailures()), std::vector<std::string>{"sub/"});
  }
}

// A stored item whose local header gives 0xFFFFFFFF for both sizes with no Zip64
// block, alone and with a data descriptor announced in the local header only (none
// follows the data): unzip finds "overlapped components", 7-Zip a "Headers Error".
// A test fails that item by its name, a merge with no handler is rolled back rather
// than copy it, and a repair writes it anew, so that both peers test the output clean.
TEST(DamagedItems, EscapedLocalSizesWithoutZip64FailTheItem) {
  std::vector<TEntry> entries;
  for (int i = 0; i < 3; ++i) {
    entries.push_back(Item("s" + std::to_string(i) + ".txt", Bytes(150, static_cast<uint32_t>(i), true)));
    entries.back().method = 0;
  }
  const std::string sound = BuildZip(entries);
  const size_t record = Get32(sound, CentralHeaderAt(sound, 1) + LocalOffset);
  constexpr size_t kLocalFlags = 6, kLocalCompressedSize = 18, kLocalSize = 22;
  peer::TTempDir folder("za-local-sizes-");
  struct Row {
    const char* what;
    uint16_t localFlags;  // set in the local header only
  };
  for (const Row& row : {Row{"sizes 0xFFFFFFFF", 0}, Row{"and a data descriptor announced", 8}}) {
    SCOPED_TRACE(row.what);
    std::string bytes = sound;
    Set32(bytes, record + kLocalCompressedSize, 0xFFFFFFFF);
    Set32(bytes, record + kLocalSize, 0xFFFFFFFF);
    bytes[record + kLocalFlags] = static_cast<char>(bytes[record + kLocalFlags] | row.localFlags);
    const std::string path = folder / "damaged.zip";
    WriteFile(path, bytes);
    ExpectPeersTest(path, false);
    {
      TOpenArchive zip(path);
      zip->TestFiles("*.*", 0x28BF, "");
      ASSERT_EQ(NamesOf(zip.ItemFailures()), std::vector<std::string>{"s1.txt"});
      EXPECT_EQ(zip.ItemFailures()[0].nativeError, 8);
    }

    const std::string into = folder / "into.zip";
    WriteFile(into, BuildZip({Item("kept.txt", "kept")}));
    const std::string before = ReadFile(into);
    {
      TZipArchiver merger(nullptr);
      merger.SetFileName(into);
      merger.OpenArchive();
      EXPECT_EQ(NativeErrorOf([&] { merger.MergeWith(path); }), 57);
      EXPECT_EQ(merger.FileCount(), 1);
    }
    EXPECT_TRUE(ReadFile(into) == before);

    const std::string repaired = folder / "repaired.zip";
    TZipArchiver repairer(nullptr);
    repairer.SetFileName(path);
    const TZARepairResult result = repairer.RepairArchive(repaired);
    EXPECT_EQ(result.Copied + result.Recovered, 3);
    EXPECT_EQ(result.Lost, 0);
    ExpectPeersTest(repaired, true);
    TOpenArchive out(repaired);
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string text;
      out->ExtractToString(entries[i].name, text);
      EXPECT_EQ(text, entries[i].data) << entries[i].name;
    }
  }
}

namespace {

constexpr uint16_t kMadeOnUnix = 0x0314, kMadeOnFat = 0x0014;

// An entry with its data, made by the host of madeBy with external attributes attr.
TEntry MadeBy(const std::string& name, const std::string& data, uint16_t madeBy, uint32_t attr) {
  TEntry e = Item(name, data, attr);
  e.versionMadeBy = madeBy;
  return e;
}

// Every item of zip tests clean and extracts into dest as the tree expected.
void ExpectTestedAndExtracted(TOpenArchive& zip, const std::string& dest,
                              const std::map<std::string, std::string>& expected) {
  zip->TestFiles("*.*", 0x28BF, "");
  zip->SetBaseDir(dest);
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_TRUE(zip.Failures.empty());
  EXPECT_EQ(Tree(dest), expected);
}

// A test of every item of damaged fails the item name alone, by its name (native 8).
void ExpectTestFailsOnly(TOpenArchive& damaged, const std::string& name) {
  damaged->TestFiles("*.*", 0x28BF, "");
  ASSERT_EQ(NamesOf(damaged.ItemFailures()), std::vector<std::string>{name});
  EXPECT_EQ(damaged.ItemFailures()[0].nativeError, 8);
}

}  // namespace

// An entry made on Unix is what its mode says, whatever DOS bits stand beside it: a
// regular file's mode with the folder bit is a file, tested and extracted as one, and
// a folder's mode makes a folder of a name without "/".  A folder made on FAT and
// stored without "/" is made as a folder.  The tree extracted is 7-Zip's and bsdtar's.
TEST(DamagedItems, AnItemTakesItsKindFromItsUnixMode) {
  const std::string data = Bytes(150, 7, false);
  std::vector<TEntry> entries = {
      MadeBy("unixfile", data, kMadeOnUnix, 0100644u << 16 | 0x10),
      MadeBy("unixdir", "", kMadeOnUnix, 040755u << 16),
      MadeBy("fatdir", "", kMadeOnFat, 0x10),
      MadeBy("plain.txt", data, kMadeOnUnix, 0100644u << 16),
  };
  peer::TTempDir folder("za-unix-kind-");
  const std::string path = folder / "kinds.zip";
  WriteFile(path, BuildZip(entries));
  const std::map<std::string, std::string> expected = {
      {"unixfile", data}, {"unixdir", "<dir>"}, {"fatdir", "<dir>"}, {"plain.txt", data}};
  for (const std::vector<std::string>& peerExtract :
       {std::vector<std::string>{"bsdtar", "-xf", path}, std::vector<std::string>{"7zz", "x", "-bd", path}}) {
    if (!peer::Available(peerExtract[0])) continue;
    const std::string theirs = folder / peerExtract[0];
    std::filesystem::create_directories(theirs);
    ASSERT_EQ(peer::Run(peerExtract, theirs).ExitCode, 0) << peerExtract[0];
    EXPECT_EQ(Tree(theirs), expected) << peerExtract[0];
  }
  {
    TOpenArchive zip(path);
    EXPECT_EQ(zip->FileCount(), 2);
    // A search for files alone finds the two files.
    std::vector<std::string> files;
    TZAArchiveItem found;
    for (bool more = zip->FindFirst("*.*", found, 0x28BF & ~0x10, ""); more; more = zip->FindNext(found))
      files.push_back(found.FileName);
    EXPECT_EQ(files, (std::vector<std::string>{"unixfile", "plain.txt"}));
    ExpectTestedAndExtracted(zip, folder / "ours", expected);
  }
  // The file's data are read: a wrong CRC-32 fails it by its name.
  entries[0].crc = Crc32(data) ^ 1;
  WriteFile(path, BuildZip(entries));
  TOpenArchive damaged(path);
  ExpectTestFailsOnly(damaged, "unixfile");
}

// An entry that holds data is the file its data make it, whatever its attributes
// claim (a FAT folder bit, a Unix folder mode, or both): tested and extracted as a
// file, as unzip does; 7-Zip and bsdtar make an empty folder of it, and its data
// are gone without a word.  Its data are checked like any file's.
TEST(DamagedItems, AnItemThatHoldsDataIsAFileWhateverItsAttributesClaim) {
  const std::string data = Bytes(150, 7, false);
  std::vector<TEntry> entries = {
      MadeBy("fatbit", data, kMadeOnFat, 0x10),
      MadeBy("unixnomode", data, kMadeOnUnix, 0x10),
      MadeBy("unixdirmode", data, kMadeOnUnix, 040755u << 16),
      MadeBy("unixdirboth", data, kMadeOnUnix, 040755u << 16 | 0x10),
      MadeBy("emptydir", "", kMadeOnFat, 0x10),
  };
  peer::TTempDir folder("za-data-kind-");
  const std::string path = folder / "kinds.zip";
  WriteFile(path, BuildZip(entries));
  const std::map<std::string, std::string> expected = {
      {"fatbit", data}, {"unixnomode", data}, {"unixdirmode", data}, {"unixdirboth", data}, {"emptydir", "<dir>"}};
  if (peer::Available("unzip")) {
    const std::string theirs = folder / "unzip";
    std::filesystem::create_directories(theirs);
    ASSERT_EQ(peer::Run({"unzip", "-q", path}, theirs).ExitCode, 0);
    // unzip makes no folder of a name without "/".
    std::map<std::string, std::string> files = expected;
    files.erase("emptydir");
    std::map<std::string, std::string> tree = Tree(theirs);
    tree.erase("emptydir");
    EXPECT_EQ(tree, files);
  }
  {
    TOpenArchive zip(path);
    EXPECT_EQ(zip->FileCount(), 4);
    ExpectTestedAndExtracted(zip, folder / "ours", expected);
    std::string text;
    zip->ExtractToString("unixdirmode", text);
    EXPECT_EQ(text, data);
  }
  // Damaged data fail the item by its name, in a test and in an extraction alike.
  entries[2].crc = Crc32(data) ^ 1;
  WriteFile(path, BuildZip(entries));
  TOpenArchive damaged(path);
  ExpectTestFailsOnly(damaged, "unixdirmode");
  damaged.Failures.clear();
  damaged->SetBaseDir(folder / "damaged");
  damaged->ExtractFiles("unixdirmode", 0x28BF, "");
  ASSERT_EQ(NamesOf(damaged.ItemFailures()), std::vector<std::string>{"unixdirmode"});
}
