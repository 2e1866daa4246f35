// RepairArchive: the damaged archive is never lost, whatever fails; nothing is
// dropped in silence; sound items keep what they were; and IsValidArchiveFile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/ZipArchiver.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

using namespace reader_test;

size_t DirectoryStart(const std::string& zip) { return zip.find(std::string("PK\x01\x02", 4)); }

std::string WithoutDirectoryOf(const std::string& zip) { return zip.substr(0, DirectoryStart(zip)); }

size_t Count(const std::string& bytes, const std::string& what) {
  size_t n = 0;
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
  return n;
}

// Three files and a folder, by us, the directory cut off.
std::string DamagedArchive(const std::string& folder) {
  const std::string whole = folder + "/whole.zip";
  {
    TZipArchiver a(nullptr);
    a.SetFileName(whole);
    a.OpenArchive(0xFF00);
    a.AddFromString("a.txt", Bytes(3000, 1, true), 0x20, 1700000000);
    a.AddFromString("dir/", "", 0x10, 1700000000);
    a.AddFromString("dir/b.txt", Bytes(5000, 2, true), 0x21, 1600000000);
    const std::string noise = Bytes(4000, 3, false);
    a.AddFromBuffer("c.bin", noise.data(), static_cast<int64_t>(noise.size()), 0x20, 1500000000);
    a.CloseArchive();
  }
  const std::string bytes = ReadFile(whole);
  std::filesystem::remove(whole);
  return bytes.substr(0, DirectoryStart(bytes));
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

struct TRepairer {
  TZipArchiver zip{nullptr};
  std::vector<TFailure> failures;
  TZAAction answer = fxaIgnore;
  explicit TRepairer(const std::string& path) {
    zip.SetFileName(path);
    zip.OnProcessFileFailure = [this](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int native,
                                      int, const std::string&, TZAAction& action) {
      failures.push_back({name, native});
      action = answer;
    };
  }
};

using TFiles = std::vector<std::pair<std::string, std::string>>;

// A repair of path into out on Threads threads.
TZARepairResult RepairOn(const std::string& path, const std::string& out, int threads) {
  TRepairer r(path);
  r.zip.SetThreadCount(threads);
  return r.zip.RepairArchive(out);
}

// Each of files reads back from the archive at path as it was written.
void ExpectContents(const std::string& path, const TFiles& files, const std::string& password = "") {
  TOpenArchive archive(path);
  archive->SetPassword(password);
  for (const auto& [name, data] : files) {
    std::string text;
    archive->ExtractToString(name, text);
    EXPECT_EQ(text, data) << name;
  }
}

// Repairs path on one thread and on several: each gives Copied and Recovered items,
// loses none, and its output holds files (read with password) and, without a
// password, passes the peers' tests.
void ExpectRepairedAlike(const std::string& path, const TFiles& files, int copied, int recovered,
                         const std::string& password = "") {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::string out = path + "." + std::to_string(threads) + ".zip";
    const TZARepairResult result = RepairOn(path, out, threads);
    EXPECT_EQ(result.Copied, copied);
    EXPECT_EQ(result.Recovered, recovered);
    EXPECT_EQ(result.Lost, 0);
    ExpectContents(out, files, password);
    if (password.empty() && peer::Available("unzip") && peer::Available("7zz")) {
      EXPECT_EQ(PeersComplain(out), "");
    }
  }
}

// The first record (at the start) made to claim every byte up to the header of the
// item named last: one flipped bit of a size can do as much.
void ClaimUpTo(std::string& bytes, const std::string& last) {
  const size_t nameAndExtra = (static_cast<uint8_t>(bytes[26]) | static_cast<uint8_t>(bytes[27]) << 8) +
                              (static_cast<uint8_t>(bytes[28]) | static_cast<uint8_t>(bytes[29]) << 8);
  std::string claimed;
  Put32(claimed, static_cast<uint32_t>(bytes.find(last) - 30 - (30 + nameAndExtra)));
  bytes.replace(18, 4, claimed);
}

// Whichever write fails, the damaged archive stays byte for byte what it was and
// no file is left beside it; a repair that succeeds replaces it with a sound one.
TEST(Repair, AFailureAtAnyWriteLosesNothing) {
  peer::TTempDir dir("za-repair-");
  const std::string path = dir / "broken.zip";
  const std::string damaged = DamagedArchive(dir.Path());
  int changes = 0;
  {
    WriteFile(path, damaged);
    TFailingFileSystem fs;
    TRepairer r(path);
    r.zip.SetFileSystem(&fs);
    r.zip.SetTempDir(dir.Path());
    const TZARepairResult result = r.zip.RepairArchive("");
    EXPECT_EQ(result.Copied, 4);
    changes = fs.Changes();
  }
  ASSERT_GT(changes, 0);
  for (int k = 1; k <= changes; ++k) {
    SCOPED_TRACE(k);
    WriteFile(path, damaged);
    TFailingFileSystem fs;
    fs.FailAtChange(k);
    TRepairer r(path);
    r.zip.SetFileSystem(&fs);
    r.zip.SetTempDir(dir.Path());
    r.answer = fxaAbort;
    const int native = NativeErrorOf([&] { r.zip.RepairArchive(""); });
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"broken.zip"});
    if (native != 0) {
      EXPECT_EQ(ReadFile(path), damaged);
    } else if (peer::Available("unzip")) {
      EXPECT_EQ(PeersComplain(path), "");
    }
  }
}

// The output's place: an empty name and the archive's own name (however spelt)
// replace the archive; an existing output is replaced only by a repair that
// succeeds; an open archiver refuses.
TEST(Repair, WhereTheOutputGoes) {
  peer::TTempDir dir("za-repair-");
  const std::string path = dir / "broken.zip";
  const std::string damaged = DamagedArchive(dir.Path());
  for (const std::string& name : {std::string(), dir / "./broken.zip", dir / "../" + std::filesystem::path(dir.Path()).filename().string() + "/broken.zip"}) {
    SCOPED_TRACE(name);
    WriteFile(path, damaged);
    TRepairer r(path);
    r.zip.RepairArchive(name);
    EXPECT_NE(ReadFile(path), damaged);
    if (peer::Available("unzip")) {
      EXPECT_EQ(PeersComplain(path), "");
    }
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"broken.zip"});
  }

  const std::string out = dir / "out.zip";
  WriteFile(path, "no archive at all");
  WriteFile(out, "old output");
  TRepairer none(path);
  EXPECT_EQ(NativeErrorOf([&] { none.zip.RepairArchive(out); }), 35);
  EXPECT_EQ(ReadFile(out), "old output");

  WriteFile(path, damaged);
  TFailingFileSystem fs;
  fs.FailTempFiles(true);
  TRepairer noTemp(path);
  noTemp.zip.SetFileSystem(&fs);
  EXPECT_EQ(NativeErrorOf([&] { noTemp.zip.RepairArchive(out); }), 36);
  EXPECT_EQ(ReadFile(out), "old output");
  EXPECT_EQ(ReadFile(path), damaged);

  TRepairer good(path);
  good.zip.RepairArchive(out);
  EXPECT_EQ(ReadFile(path), damaged);
  EXPECT_NE(ReadFile(out), "old output");

  TOpenArchive open(path);
  EXPECT_EQ(NativeErrorOf([&] { open->RepairArchive(out); }), 37);
}

// An item that yields nothing is reported, and counted; Abort ends the repair with
// nothing replaced.
TEST(Repair, NothingIsDroppedInSilence) {
  peer::TTempDir dir("za-repair-");
  const std::string path = dir / "broken.zip";
  std::string sound = BuildZip({Item("a.txt", Bytes(3000, 1, true)), Item("b.txt", Bytes(3000, 2, true)),
                                Item("c.txt", Bytes(3000, 3, true))});
  // b.txt's local header is gone; the directory still names it.
  sound.replace(sound.find("b.txt") - 30, 4, "XXXX");
  WriteFile(path, sound);
  {
    TRepairer r(path);
    r.answer = fxaAbort;
    EXPECT_EQ(NativeErrorOf([&] { r.zip.RepairArchive(""); }), 8);
    EXPECT_EQ(ReadFile(path), sound);
  }
  TRepairer r(path);
  const TZARepairResult result = r.zip.RepairArchive("");
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].name, "b.txt");
  EXPECT_EQ(result.Copied, 2);
  EXPECT_EQ(result.Recovered, 0);
  EXPECT_EQ(result.Lost, 1);
  EXPECT_EQ(result.LostNames, std::vector<std::string>{"b.txt"});
}

// Sound items are their records, copied: time, method, encryption (AES, with a
// password the repairer does not know), name and attributes; two items of one name
// both stay; folders have local headers of their own; the directory is written once.
TEST(Repair, SoundItemsKeepWhatTheyWere) {
  peer::TTempDir dir("za-repair-");
  const std::string path = dir / "broken.zip";
  {
    TZipArchiver a(nullptr);
    a.SetFileName(path);
    a.OpenArchive(0xFF00);
    a.AddFromString("plain.txt", "plain text", 0x21, 1600000000);
    a.AddFromString("folder/", "", 0x10, 1600000000);
    a.SetPassword("theirs");
    a.SetEncryptionMethod(TZACryptoAlgorithm::caAES_256);
    a.AddFromString("folder/aes.txt", Bytes(2000, 5, true), 0x20, 1500000000);
    a.CloseArchive();
  }
  std::string bytes = ReadFile(path);
  // The same record twice: two items of one name.
  const std::string items = bytes.substr(0, DirectoryStart(bytes));
  const std::string first = items.substr(0, items.find(std::string("PK\x03\x04", 4), 4));
  WriteFile(path, items + first);
  // Each item's name, time and encryption, in directory order.
  const auto describe = [&path] {
    std::vector<std::string> lines;
    TOpenArchive open(path);
    TZAArchiveItem item;
    for (bool more = open->FindFirst("*.*", item, 0x3F, ""); more; more = open->FindNext(item))
      lines.push_back(item.StoredPath + item.FileName + " " + std::to_string(item.LastModFileDate) + " " +
                      std::to_string(item.LastModFileTime) + " " + std::to_string(item.Encrypted));
    return lines;
  };
  const std::vector<std::string> before = describe();
  TRepairer r(path);
  r.zip.SetPassword("ours");
  const TZARepairResult result = r.zip.RepairArchive("");
  EXPECT_EQ(result.Copied, 4);
  EXPECT_TRUE(r.failures.empty());
  const std::string repaired = ReadFile(path);
  EXPECT_EQ(Count(repaired, std::string("PK\x05\x06", 4)), 1u);
  EXPECT_EQ(Count(repaired, std::string("PK\x01\x02", 4)), 4u);
  EXPECT_EQ(Count(repaired, std::string("PK\x03\x04", 4)), 4u);
  EXPECT_EQ(describe(), before);
  if (peer::Available("7zz")) {
    EXPECT_EQ(RunCommand("7zz t -bd -ptheirs " + Quote(path)).exitCode, 0);
  }
  if (peer::Available("python3")) {
    // Each central entry points at a local header of its own name.
    const TCommandResult py = RunCommand(
        peer::Python() + " -c \"import zipfile,sys,struct\nz=zipfile.ZipFile(sys.argv[1]);f=open(sys.argv[1],'rb')\n"
                         "for i in z.infolist():\n f.seek(i.header_offset);h=f.read(30)\n"
                         " n=struct.unpack('<H',h[26:28])[0]\n assert h[:4]==b'PK\\\\x03\\\\x04' and f.read(n)==i.orig_filename.encode(), i.filename\n"
                         "print(len(z.infolist()))\" " + Quote(path));
    EXPECT_EQ(py.output, "4\n");
  }
}

// Items' data are checked on worker threads when there are CPUs for them: the
// output, the counts and the failures reported are those of one thread, for sound,
// damaged and lost items of every size, more of them than the workers take at
// once, and an archive stored inside an item.
TEST(Repair, OnAllCoresAsOnOne) {
  peer::TTempDir dir("za-repair-");
  TEntry inner = Item("inner.zip", WithoutDirectoryOf(BuildZip({Item("in1.txt", Bytes(90000, 4, true)),
                                                                Item("in2.txt", "inner two")})));
  inner.method = 0;
  std::vector<TEntry> entries = {Item("big1.txt", Bytes(300000, 1, true)), Item("small.txt", "small"),
                                 Item("damaged.bin", Bytes(200000, 2, false)), inner,
                                 Item("big2.bin", Bytes(150000, 3, false)), Item("lost.txt", Bytes(100000, 5, true))};
  for (int i = 0; i < 40; ++i) entries.push_back(Item("many/" + std::to_string(i) + ".txt", Bytes(70000 + i, 10 + i, i % 2)));
  entries.push_back(Item("unreadable-small.bin", Bytes(1500, 6, false)));
  entries.push_back(Item("damaged-small.bin", Bytes(1500, 7, false)));
  const int smallItems = 1500;
  for (int i = 0; i < smallItems; ++i)
    entries.push_back(Item("small/" + std::to_string(i) + ".txt", Bytes(static_cast<size_t>(50 + i * 7 % 4000), 100 + i, i % 2)));
  std::string bytes = WithoutDirectoryOf(BuildZip(entries));
  // Two items damaged inside their data: each is recovered as far as it goes.
  for (const auto& [name, into] : {std::pair<std::string, size_t>{"damaged.bin", 5000}, {"damaged-small.bin", 700}}) {
    const size_t damaged = bytes.find(name) + name.size() + into;
    for (size_t i = 0; i < 64; ++i) bytes[damaged + i] = static_cast<char>(0xA5 ^ i);
  }
  // A deflate block of the type that does not exist: not one byte comes out.
  bytes[bytes.find("unreadable-small.bin") + 20] = '\x07';
  // lost.txt's local header is smashed: without a directory nothing finds it.
  bytes.replace(bytes.find("lost.txt") - 30, 4, "XXXX");
  const std::string path = dir / "broken.zip";
  WriteFile(path, bytes);

  struct TRun {
    TZARepairResult result;
    std::vector<std::string> failures;
    std::string output;
  };
  const auto repair = [&](int threads) {
    TRun run;
    TRepairer r(path);
    r.zip.SetThreadCount(threads);
    const std::string out = dir / ("out" + std::to_string(threads) + ".zip");
    run.result = r.zip.RepairArchive(out);
    for (const TFailure& f : r.failures) run.failures.push_back(f.name);
    run.output = ReadFile(out);
    return run;
  };
  const TRun one = repair(1);
  const TRun many = repair(4);
  EXPECT_EQ(one.result.Copied, 1 + 1 + 1 + 1 + 40 + smallItems);
  EXPECT_EQ(one.result.Recovered, 2);
  EXPECT_EQ(one.result.Lost, 1);
  EXPECT_EQ(one.result.DamagedNames, (std::vector<std::string>{"damaged.bin", "damaged-small.bin"}));
  EXPECT_EQ(one.result.LostNames, std::vector<std::string>{"unreadable-small.bin"});
  EXPECT_EQ(many.result.DamagedNames, one.result.DamagedNames);
  EXPECT_EQ(many.result.LostNames, one.result.LostNames);
  EXPECT_EQ(many.result.Copied, one.result.Copied);
  EXPECT_EQ(many.result.Recovered, one.result.Recovered);
  EXPECT_EQ(many.result.Lost, one.result.Lost);
  EXPECT_EQ(many.failures, one.failures);
  EXPECT_TRUE(many.output == one.output);
  if (peer::Available("unzip") && peer::Available("7zz")) {
    EXPECT_EQ(PeersComplain(dir / "out4.zip"), "");
  }
}

// A header whose compressed size claims more bytes than its deflate stream uses (a
// flipped bit of a size) passes its CRC all the same; its record, copied whole,
// would carry the items lying in those bytes out of the directory.  The item is
// written anew from its own data instead, and the items behind it are taken on
// their own, on one thread as on several.
TEST(Repair, ARecordClaimingTheNextItemsLosesNoneOfThem) {
  peer::TTempDir dir("za-repair-");
  const TFiles files = {{"a.txt", Bytes(3000, 1, true)}, {"b.txt", Bytes(3000, 2, true)}, {"c.txt", Bytes(4000, 3, true)}};
  std::vector<TEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(Item(name, data));
  std::string bytes = WithoutDirectoryOf(BuildZip(entries));
  ClaimUpTo(bytes, "c.txt");
  const std::string path = dir / "broken.zip";
  WriteFile(path, bytes);
  ExpectRepairedAlike(path, files, 2, 1);
}

// The same claim on a record that cannot be checked here (encrypted with a password
// the repairer does not have): the record is copied as it is, and the items in the
// bytes it claims are taken on their own, not passed by as its own bytes.
TEST(Repair, AnUncheckedRecordClaimingTheNextItemsLosesNoneOfThem) {
  peer::TTempDir dir("za-repair-");
  const std::string whole = dir / "whole.zip";
  const TFiles files = {{"a.txt", Bytes(3000, 1, true)}, {"b.txt", Bytes(3000, 2, true)}, {"c.txt", Bytes(4000, 3, true)}};
  {
    TZipArchiver a(nullptr);
    a.SetFileName(whole);
    a.OpenArchive(0xFF00);
    a.SetPassword("theirs");
    a.SetEncryptionMethod(TZACryptoAlgorithm::caAES_256);
    for (const auto& [name, data] : files) a.AddFromString(name, data, 0x20, 1600000000);
    a.CloseArchive();
  }
  std::string bytes = WithoutDirectoryOf(ReadFile(whole));
  ClaimUpTo(bytes, "c.txt");
  const std::string path = dir / "broken.zip";
  WriteFile(path, bytes);
  ExpectRepairedAlike(path, {files[1], files[2]}, 3, 0, "theirs");
}

// A last item whose sizes (in both headers) claim bytes of the directory: its
// record is not copied with them, its data are written anew.
TEST(Repair, ARecordClaimingBytesOfTheDirectoryIsWrittenAnew) {
  peer::TTempDir dir("za-repair-");
  const TFiles files = {{"a.txt", Bytes(3000, 1, true)}, {"t.txt", Bytes(3000, 2, true)}};
  std::vector<TEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(Item(name, data));
  const std::string sound = BuildZip(entries);
  const size_t t = sound.find("t.txt") - 30;
  entries[1].compSize = (static_cast<uint8_t>(sound[t + 18]) | static_cast<uint8_t>(sound[t + 19]) << 8) + 20;
  const std::string path = dir / "broken.zip";
  WriteFile(path, BuildZip(entries));
  ExpectRepairedAlike(path, files, 1, 1);
}

// One local header's CRC-32 damaged while the directory is whole: the item's data
// are sound, and the item is written anew from them, not lost.
TEST(Repair, ALocalHeaderCrcDamagedLosesNothing) {
  peer::TTempDir dir("za-repair-");
  const std::string data = Bytes(3000, 2, true);
  std::string bytes = BuildZip({Item("a.txt", Bytes(3000, 1, true)), Item("b.txt", data), Item("c.txt", "c")});
  bytes[bytes.find("b.txt") - 30 + 14] ^= 1;
  const std::string path = dir / "broken.zip";
  WriteFile(path, bytes);
  TRepairer r(path);
  const TZARepairResult result = r.zip.RepairArchive("");
  EXPECT_EQ(result.Copied, 2);
  EXPECT_EQ(result.Recovered, 1);
  EXPECT_EQ(result.Lost, 0);
  EXPECT_TRUE(r.failures.empty());
  TOpenArchive repaired(path);
  std::string text;
  repaired->ExtractToString("b.txt", text);
  EXPECT_EQ(text, data);
}

// Valid: open, or an end record, or a directory that can be rebuilt and tests clean.
TEST(Repair, IsValidArchiveFile) {
  peer::TTempDir dir("za-repair-");
  const std::string damaged = DamagedArchive(dir.Path());
  struct Row {
    const char* what;
    std::string bytes;
    bool exists;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"missing", "", false, false},
      {"end record only", BuildZip({}), true, true},
      {"directory cut off", damaged, true, true},
      {"no local header", std::string(500, 'x'), true, false},
      {"empty file", "", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir / "v.zip";
    std::filesystem::remove(path);
    if (row.exists) WriteFile(path, row.bytes);
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    EXPECT_EQ(zip.IsValidArchiveFile(), row.valid);
    EXPECT_FALSE(zip.Active());
    EXPECT_TRUE(zip.OpenCorruptedArchives());
    if (row.exists) {
      EXPECT_EQ(ReadFile(path), row.bytes);
    }
  }
  const std::string path = dir / "v.zip";
  WriteFile(path, damaged);
  TOpenArchive open(path);
  EXPECT_TRUE(open->IsValidArchiveFile());
}

}  // namespace
