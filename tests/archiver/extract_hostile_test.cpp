// Hostile archives fail cleanly, item by item: nothing is written outside the
// destination, no output passes an item's declared size, and a bad item never
// ends the batch for the others.
#include <sys/stat.h>
#include <unistd.h>

#include "ReaderFixture.h"
#include "peer_tools.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "platform/Streams.h"

using namespace reader_test;

namespace {

// A destination inside an otherwise empty outer folder, so that any write
// outside the destination shows up as a second entry of the outer folder.
struct TSandbox {
  ScratchFolder outer;
  std::string archive = outer / "in.zip";
  std::string dest = outer.MakeDir("dest") + "/";

  std::vector<std::string> OutsideEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(outer.Path())) {
      const std::string name = e.path().filename().string();
      if (name != "dest" && name != "in.zip") names.push_back(name);
    }
    return names;
  }
};

TEntry File(const std::string& name, const std::string& data, uint16_t method = 8) {
  TEntry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}


// True when password passes the one-byte check of the traditional header of the
// archive's first entry (by chance for one wrong password in 256).
bool PassesClassicHeaderCheck(const std::string& archive, const std::string& password) {
  TFileStream in(archive, fmOpenRead);
  uint8_t local[30];
  in.ReadBuffer(local, sizeof local);
  const auto u16 = [&](int at) { return static_cast<uint16_t>(local[at] | local[at + 1] << 8); };
  const uint32_t crc = u16(14) | static_cast<uint32_t>(u16(16)) << 16;
  in.SetPosition(30 + u16(26) + u16(28));
  TZAClassicKeys keys;
  return CheckClassicPassword(in, password, keys, crc, u16(10), u16(6));
}

}  // namespace

TEST(ExtractHostile, TraversalNamesNeverLeaveTheDestination) {
  struct Row {
    const char* name;
    int nativeError;        // reported for the item, 0 for none
    const char* landsAt;    // under dest when extracted
  } rows[] = {
      {"../evil.txt", 19, nullptr},
      {"sub/../../evil.txt", 19, nullptr},
      {"..", 19, nullptr},
      {"/evil-abs.txt", 0, "evil-abs.txt"},
      {"//twice//evil.txt", 0, "twice/evil.txt"},
      {"C:/drive/evil.txt", 0, "drive/evil.txt"},
      {"./dot/./evil.txt", 0, "dot/evil.txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TSandbox box;
    WriteFile(box.archive, BuildZip({File(r.name, "payload"), File("ok.txt", "fine")}));
    TOpenArchive zip(box.archive);
    zip->SetBaseDir(box.dest);
    zip->ExtractFiles("*.*", 0x28BF, "");
    EXPECT_EQ(ReadFile(box.dest + "ok.txt"), "fine");
    EXPECT_TRUE(box.OutsideEntries().empty());
    if (r.nativeError != 0) {
      ASSERT_EQ(zip.Failures.size(), 1u);
      EXPECT_EQ(zip.Failures[0].nativeError, r.nativeError);
      EXPECT_EQ(Tree(box.dest).size(), 1u);
    } else {
      EXPECT_TRUE(zip.Failures.empty());
      EXPECT_EQ(ReadFile(box.dest + r.landsAt), "payload");
    }
  }
}

TEST(ExtractHostile, ALinkAtTheTargetIsReplacedNotFollowed) {
  TSandbox box;
  const std::string outside = box.outer.Write("victim.txt", "precious");
  ASSERT_EQ(::symlink(outside.c_str(), (box.dest + "a.txt").c_str()), 0);
  ASSERT_EQ(::symlink((box.outer / "nowhere").c_str(), (box.dest + "b.txt").c_str()), 0);
  WriteFile(box.archive, BuildZip({File("a.txt", "from archive"), File("b.txt", "dangling")}));
  TOpenArchive zip(box.archive);
  zip->SetBaseDir(box.dest);
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_TRUE(zip.Failures.empty());
  EXPECT_EQ(ReadFile(outside), "precious");
  EXPECT_FALSE(std::filesystem::exists(box.outer / "nowhere"));
  EXPECT_FALSE(std::filesystem::is_symlink(box.dest + "a.txt"));
  EXPECT_EQ(ReadFile(box.dest + "a.txt"), "from archive");
  EXPECT_EQ(ReadFile(box.dest + "b.txt"), "dangling");
}

// A link already standing on an item's way into the destination is never written
// through: the item fails with native 19 and nothing lands where the link points.
TEST(ExtractHostile, ALinkOnTheWayFailsTheItem) {
  struct Row {
    const char* label;
    const char* realFolder;  // made under dest before the link, "" for none
    const char* link;        // the link under dest, pointing outside
    std::vector<std::string> entries;
  };
  const std::vector<Row> rows = {
      {"link as the item's folder", "", "linkdir", {"linkdir/x.txt"}},
      {"folder entry, then a file below it", "", "linkdir", {"linkdir/", "linkdir/sub/x.txt"}},
      {"link deeper on the way", "a", "a/b", {"a/b/inner/x.txt"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    TSandbox box;
    const std::string elsewhere = box.outer.MakeDir("elsewhere");
    if (*r.realFolder != '\0') std::filesystem::create_directories(box.dest + r.realFolder);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (box.dest + r.link).c_str()), 0);
    std::vector<TEntry> entries = {File("ok.txt", "fine")};
    for (const std::string& name : r.entries)
      entries.push_back(name.back() == '/' ? File(name, "", 0) : File(name, "payload"));
    if (r.entries.front().back() == '/') entries[1].externalAttr = 0x10;
    WriteFile(box.archive, BuildZip(entries));
    TOpenArchive zip(box.archive);
    zip->SetBaseDir(box.dest);
    zip->ExtractFiles("*.*", 0x28BF, "");
    ASSERT_EQ(zip.Failures.size(), r.entries.size());
    for (const TFailure& f : zip.Failures) EXPECT_EQ(f.nativeError, 19) << f.name;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(ReadFile(box.dest + "ok.txt"), "fine");
  }
}

// A folder on the way swapped for a link after the folders were walked (here while
// the overwrite question is open) carries nothing out of the destination: the old
// file is replaced, and the new one made, in the folder that was walked.
TEST(ExtractHostile, AFolderSwappedForALinkAfterTheWalkIsNotFollowed) {
  TSandbox box;
  const std::string elsewhere = box.outer.MakeDir("elsewhere");
  const std::string victim = box.outer.Write("elsewhere/a.txt", "precious");
  WriteFile(box.dest + "docs/a.txt", "old");
  WriteFile(box.archive, BuildZip({File("docs/a.txt", "from archive")}));
  TOpenArchive zip(box.archive);
  zip->SetBaseDir(box.dest);
  zip->Options().SetOverwriteMode(omPrompt);
  zip->OnConfirmOverwrite = [&](TZABaseArchiver*, const std::string&, std::string&, bool& confirm) {
    std::filesystem::rename(box.dest + "docs", box.dest + "walked");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (box.dest + "docs").c_str()), 0);
    confirm = true;
  };
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_TRUE(zip.Failures.empty());
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(box.dest + "walked/a.txt"), "from archive");
}

TEST(ExtractHostile, OnlyAnExtractHandlerMayChooseAFullPath) {
  TSandbox box;
  const std::string chosen = box.outer / "chosen/out.txt";
  WriteFile(box.archive, BuildZip({File("x.txt", "x"), File("y.txt", "y")}));
  TOpenArchive zip(box.archive);
  zip->SetBaseDir(box.dest);
  zip->OnExtractFile = [&](TZABaseArchiver*, std::string& name, uint32_t&, const std::string&) {
    if (name == "x.txt") name = chosen;
  };
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_EQ(ReadFile(chosen), "x");
  EXPECT_EQ(ReadFile(box.dest + "y.txt"), "y");
}

TEST(ExtractHostile, DataThatLiesAboutItsSizeOrCheckFailsOnlyThatItem) {
  const std::string big = std::string(20u << 20, 'A');  // 20 MiB packing into ~20 KiB
  struct Row {
    const char* label;
    TEntry entry;
    int nativeError;
  };
  std::vector<Row> rows;
  {
    TEntry bomb = File("bomb.txt", big);
    bomb.unCompSize = 1000;
    rows.push_back({"deflate bomb", bomb, 8});
  }
  {
    TEntry stored = File("stored.txt", "0123456789abcdef", 0);
    stored.unCompSize = 4;
    rows.push_back({"stored data longer than declared", stored, 8});
  }
  {
    TEntry shortData = File("short.txt", "0123456789abcdef", 0);
    shortData.unCompSize = 40;
    rows.push_back({"stored data shorter than declared", shortData, 8});
  }
  {
    TEntry badCrc = File("crc.txt", "checked data");
    badCrc.crc = 0x12345678;
    rows.push_back({"crc mismatch", badCrc, 8});
  }
  {
    TEntry farOffset = File("far.txt", "x");
    farOffset.localOffset = 0x7FFFFFF0;
    rows.push_back({"local header beyond the file", farOffset, 8});
  }
  {
    TEntry intoData = File("into.txt", "x");
    intoData.localOffset = 3;  // inside the first header: no signature there
    rows.push_back({"local header offset without a header", intoData, 8});
  }
  {
    TEntry garbage = File("garbage.txt", "plain");
    garbage.stored = std::string("\xff\xff\xff\xff\xff\xff", 6);
    rows.push_back({"invalid deflate data", garbage, 8});
  }
  {
    TEntry method = File("method12.txt", "x", 12);
    rows.push_back({"unknown method", method, 8});
  }
  {
    TEntry deflate64 = File("d64.txt", "x", 9);
    rows.push_back({"deflate64", deflate64, 55});
  }
  {
    TEntry intoDir = File("reach.txt", "0123456789", 0);
    intoDir.compSize = 5000;  // reaches into the central directory and past the end
    rows.push_back({"compressed size past the data", intoDir, 8});
  }
  for (Row& r : rows) {
    SCOPED_TRACE(r.label);
    TSandbox box;
    WriteFile(box.archive, BuildZip({File("first.txt", "1"), r.entry, File("last.txt", "3")}));
    TOpenArchive zip(box.archive);
    zip->SetBaseDir(box.dest);
    zip->ExtractFiles("*.*", 0x28BF, "");
    ASSERT_EQ(zip.Failures.size(), 1u);
    EXPECT_EQ(zip.Failures[0].name, r.entry.name);
    EXPECT_EQ(zip.Failures[0].nativeError, r.nativeError);
    // The failed item leaves no file; its neighbours are whole.
    EXPECT_EQ(Tree(box.dest), (std::map<std::string, std::string>{{"first.txt", "1"}, {"last.txt", "3"}}));
    zip.Failures.clear();
    zip->TestFiles("*.*", 0x28BF, "");
    ASSERT_EQ(zip.Failures.size(), 1u);
    EXPECT_EQ(zip.Failures[0].nativeError, r.nativeError);
  }
}

// Entries whose records overlap would inflate one stream many times over (a zip
// bomb): each of them is refused on its own, as unzip refuses them, and the archive
// is reported damaged; an item of its own record beside them reads as usual.  An
// update that would copy the shared record once for each entry is rolled back.
TEST(ExtractHostile, OverlappingRecordsAreRefusedItemByItem) {
  struct Row {
    const char* label;
    std::vector<TEntry> entries;
    bool sizesDeferred = false;  // the first local header gives no CRC-32 or sizes
  };
  std::vector<Row> rows;
  {
    std::vector<TEntry> many;
    for (int i = 0; i < 50; ++i) {
      TEntry e = File("bomb" + std::to_string(i) + ".txt", std::string(20000, 'z'));
      e.localOffset = 0;
      many.push_back(e);
    }
    rows.push_back({"many entries on one record", many});
  }
  {
    // The shared record leaves its sizes to a data descriptor, which every entry's
    // size agrees with.
    const std::string data(20000, 'z');
    const std::string deflated = RawDeflate(data);
    std::string descriptor;
    for (const uint32_t v : {0x08074b50u, Crc32(data), static_cast<uint32_t>(deflated.size()),
                             static_cast<uint32_t>(data.size())})
      Put32(descriptor, v);
    std::vector<TEntry> many;
    for (int i = 0; i < 50; ++i) {
      TEntry e = File("streamed" + std::to_string(i) + ".txt", data);
      e.stored = deflated + descriptor;
      e.compSize = static_cast<uint32_t>(deflated.size());
      e.flags = 0x08;
      e.localOffset = 0;
      many.push_back(e);
    }
    rows.push_back({"many entries on one record with a data descriptor", many, true});
  }
  {
    TEntry a = File("a/", "", 0);
    TEntry b = File("b/", "", 0);
    a.externalAttr = b.externalAttr = 0x10;
    b.localOffset = 0;
    rows.push_back({"two empty entries on one header", {a, b}});
  }
  {
    // The outer entry stores a whole record of its own as its data; the inner
    // entry points at that record, inside the outer one's data.
    const std::string inner = BuildZip({File("inner.txt", "inner data", 0)});
    const std::string innerRecord = inner.substr(0, 30 + 9 + 10);
    TEntry outer = File("outer.bin", innerRecord, 0);
    TEntry nested = File("inner.txt", "inner data", 0);
    nested.localOffset = 30 + 9;
    rows.push_back({"an entry inside another's data", {outer, nested}});
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::vector<std::string> refused;
    size_t files = 0;
    for (const TEntry& e : r.entries) {
      refused.push_back(e.name);
      files += e.name.back() == '/' ? 0 : 1;
    }
    std::vector<TEntry> entries = r.entries;
    entries.push_back(File("sound.txt", "sound data"));
    TSandbox box;
    std::string archive = BuildZip(entries);
    if (r.sizesDeferred) archive.replace(14, 12, std::string(12, '\0'));
    WriteFile(box.archive, archive);
    if (peer::Available("unzip")) {
      const peer::TRunResult unzip = peer::Run({"unzip", "-t", box.archive});
      EXPECT_NE(unzip.ExitCode, 0);
      EXPECT_NE(unzip.Output.find("overlapped components"), std::string::npos) << unzip.Output;
    }
    TOpenArchive zip(box.archive);
    EXPECT_NE(zip->StructureDamage(), "");
    zip->TestFiles("*.*", 0x28BF, "");
    std::vector<std::string> failed;
    for (const TFailure& f : zip.ItemFailures()) {
      failed.push_back(f.name);
      EXPECT_EQ(f.nativeError, 8) << f.name;
    }
    EXPECT_EQ(failed, refused);
    EXPECT_EQ(zip.DamageReports(), 1);
    // An extraction reads the files' records (a folder's record holds nothing).
    zip.Failures.clear();
    zip->SetBaseDir(box.dest);
    zip->ExtractFiles("*.*", 0x28BF, "");
    EXPECT_EQ(zip.ItemFailures().size(), files);
    EXPECT_EQ(ReadFile(box.dest + "sound.txt"), "sound data");
    EXPECT_TRUE(box.OutsideEntries().empty());
    // An update that would copy the records (each entry would get a copy of the
    // shared one) is rolled back; one that leaves them in place keeps them refused.
    const std::string before = ReadFile(box.archive);
    const auto handler = zip->OnProcessFileFailure;
    zip->OnProcessFileFailure = nullptr;
    std::string first = r.entries[0].name;
    if (first.back() == '/') first.pop_back();
    EXPECT_EQ(NativeErrorOf([&] { zip->DeleteFiles(first, 0x28BF, ""); }), 57);
    EXPECT_TRUE(ReadFile(box.archive) == before);
    EXPECT_EQ(NativeErrorOf([&] { zip->DeleteFiles("sound.txt", 0x28BF, ""); }), 0);
    zip->OnProcessFileFailure = handler;
    zip.Failures.clear();
    zip->TestFiles("*.*", 0x28BF, "");
    EXPECT_EQ(zip.ItemFailures().size(), refused.size());
    EXPECT_EQ(zip.DamageReports(), 1);
  }
  // The same entries claiming data past the end of the file take no part in the
  // test of records: each fails on its own, before anything is inflated.
  TSandbox box;
  std::vector<TEntry> pastTheEnd = rows[0].entries;
  for (TEntry& e : pastTheEnd) e.compSize = 0x7FFFFFF0;
  WriteFile(box.archive, BuildZip(pastTheEnd));
  TOpenArchive zip(box.archive);
  zip->TestFiles("*.*", 0x28BF, "");
  ASSERT_EQ(zip.Failures.size(), pastTheEnd.size());
  for (const TFailure& f : zip.Failures) EXPECT_EQ(f.nativeError, 8) << f.name;
}

TEST(ExtractHostile, CorruptedItemsMayBeKeptOnRequest) {
  TSandbox box;
  TEntry badCrc = File("crc.txt", "checked data");
  badCrc.crc = 0x12345678;
  WriteFile(box.archive, BuildZip({badCrc}));
  TOpenArchive zip(box.archive);
  zip->SetBaseDir(box.dest);
  zip->SetExtractCorruptedFiles(true);
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_TRUE(zip.Failures.empty());
  EXPECT_EQ(ReadFile(box.dest + "crc.txt"), "checked data");
}

TEST(ExtractHostile, Deflate64MessageHasNoComponentPrefix) {
  TSandbox box;
  WriteFile(box.archive, BuildZip({File("d64.txt", "x", 9)}));
  TOpenArchive zip(box.archive);
  zip->SetName("Zip1");
  std::string text;
  try {
    zip->ExtractToString("d64.txt", text);
    FAIL() << "no exception";
  } catch (const EZAException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Deflate64 compression method is not supported - Native error: 00055");
  }
}

TEST(ExtractHostile, BufferExtractionRefusesWhatTheItemCannotGive) {
  TSandbox box;
  const std::string data = Bytes(2'500'000, 9, true);
  WriteFile(box.archive, BuildZip({File("five.txt", "12345"), File("big.txt", data)}));
  TOpenArchive zip(box.archive);
  char buffer[64] = {};
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToBuffer("five.txt", buffer, -1, 0); }), 16);
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToBuffer("five.txt", buffer, 3, -2); }), 16);
  EXPECT_THROW(zip->ExtractToBuffer("five.txt", buffer, 10, 0), EReadError);
  EXPECT_THROW(zip->ExtractToBuffer("five.txt", buffer, 3, 100), EReadError);
  std::vector<char> large(1'000'000);
  EXPECT_THROW(zip->ExtractToBuffer("big.txt", large.data(), 1'000'000, 2'000'000), EReadError);
  zip->ExtractToBuffer("five.txt", buffer, 3, 2);
  EXPECT_EQ(std::string(buffer, 3), "345");
  zip->ExtractToBuffer("big.txt", buffer, 64, 1'048'570);  // across a chunk boundary
  EXPECT_EQ(std::string(buffer, 64), data.substr(1'048'570, 64));
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToBuffer("missing.txt", buffer, 1, 0); }), 15);
}

TEST(ExtractHostile, PasswordLoopEndsOnARepeatedWrongAnswer) {
  ScratchFolder work, src;
  src.Write("s.txt", "secret data");
  const std::string archive = work / "enc.zip";
  // zip draws a random header each time: make one that no wrong answer below passes
  // by chance (one in 256 each), so that every one is refused at the header.  The
  // skipped item's answer stays the archiver's password for the next call.
  bool found = false;
  for (int attempt = 0; attempt < 100 && !found; ++attempt) {
    ::unlink(archive.c_str());
    ASSERT_EQ(RunCommand("cd " + Quote(src.Path()) + " && zip -q -P right " + Quote(archive) + " s.txt").exitCode, 0);
    found = !PassesClassicHeaderCheck(archive, "") && !PassesClassicHeaderCheck(archive, "wrong") &&
            !PassesClassicHeaderCheck(archive, "ignored");
  }
  ASSERT_TRUE(found) << "no header that refuses every wrong answer in 100 tries";

  TOpenArchive zip(archive);
  int asked = 0;
  zip->OnPassword = [&](TZABaseArchiver*, const std::string&, std::string& password, bool&) {
    ++asked;
    password = "wrong";
  };
  std::string text;
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToString("s.txt", text); }), 67);
  EXPECT_EQ(asked, 2);  // "" failed, "wrong" failed, "wrong" again: stop

  zip->OnPassword = [&](TZABaseArchiver*, const std::string&, std::string& password, bool& skip) {
    skip = true;
    password = "ignored";
  };
  zip->SetPassword("");
  EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToString("s.txt", text); }), 0);

  zip->OnPassword = [&](TZABaseArchiver*, const std::string&, std::string& password, bool&) {
    password = "right";
  };
  zip->ExtractToString("s.txt", text);
  EXPECT_EQ(text, "secret data");
}

TEST(ExtractHostile, ExistingTargetsFollowTheOverwriteRules) {
  TSandbox box;
  WriteFile(box.archive, BuildZip({File("a.txt", "new")}));
  TOpenArchive zip(box.archive);
  zip->SetBaseDir(box.dest);
  const std::string target = box.dest + "a.txt";

  WriteFile(target, "old");
  ::chmod(target.c_str(), 0444);
  zip->Options().SetReplaceReadOnly(false);
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_EQ(ReadFile(target), "old");
  zip->Options().SetReplaceReadOnly(true);
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_EQ(ReadFile(target), "new");

  WriteFile(target, "old");
  zip->Options().SetOverwriteMode(omNever);
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_EQ(ReadFile(target), "old");
  zip->Options().SetOverwriteMode(omPrompt);
  zip->OnConfirmOverwrite = [](TZABaseArchiver*, const std::string&, std::string&, bool& ok) { ok = false; };
  zip->ExtractFiles("*.*", 0x28BF, "");
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(zip.Failures.empty());
}
