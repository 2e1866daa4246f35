// RepairArchive and its damaged items: each is kept as far as its data go or
// counted lost, reported through OnProcessFileFailure, and the repair goes on
// (with no handler too); the result names every damaged and every lost item.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "failing_file_system.h"
#include "archiver/ZipArchiver.h"
#include "archiver/internal/codec/ZAInflateEngine.h"
#include "peer_tools.h"
#include "scripted_dialog_provider.h"
#include "zlib_reference.h"

namespace {

using namespace reader_test;

uint32_t U16At(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

// Where the data of the item named name begin, by its local header.
size_t DataOf(const std::string& zip, const std::string& name) {
  for (size_t at = zip.find(std::string("PK\x03\x04", 4)); at != std::string::npos;
       at = zip.find(std::string("PK\x03\x04", 4), at + 4)) {
    if (U16At(zip, at + 26) == name.size() && zip.compare(at + 30, name.size(), name) == 0)
      return at + 30 + U16At(zip, at + 26) + U16At(zip, at + 28);
  }
  ADD_FAILURE() << name << " not found";
  return 0;
}

// Whether kept is what inflates from data cut short, expected being zlib's share of
// them: zlib decodes every symbol whose bits are all there, ISA-L stops a symbol or
// two before the cut, where it wants bits beyond the longest code to decode one.
bool KeptAsFarAsTheCut(const std::string& kept, const std::string& expected) {
  if (InflateLibraryInUse() == TZAInflateLibrary::Zlib) return kept == expected;
  constexpr size_t kLastSymbols = 1024;
  return kept.size() <= expected.size() && kept.size() + kLastSymbols >= expected.size() &&
         expected.compare(0, kept.size(), kept) == 0;
}

size_t CommonPrefix(const std::string& a, const std::string& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<long>(std::min(a.size(), b.size())), b.begin()).first -
                             a.begin());
}

std::string Extract(const std::string& zip, const std::string& name, const std::string& password = "") {
  TOpenArchive archive(zip);
  archive->SetPassword(password);
  TStringStream bytes;
  archive->ExtractToStream(name, &bytes);
  return bytes.DataString();
}

// A repairer that records what OnProcessFileFailure reports and answers with answer.
struct TWatchedRepair {
  TZipArchiver zip{nullptr};
  std::vector<std::string> reported;
  explicit TWatchedRepair(const std::string& path, TZAAction answer = fxaIgnore) {
    zip.SetFileName(path);
    zip.OnProcessFileFailure = [this, answer](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int,
                                              int, const std::string&, TZAAction& action) {
      reported.push_back(name);
      action = answer;
    };
  }
};

// An archiver whose subclass hears failures in its own override, with no handler.
class TOverridingArchiver : public TZipArchiver {
 public:
  TOverridingArchiver() : TZipArchiver(nullptr) {}
  std::vector<std::string> heard;

 protected:
  void DoProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation, int NativeError,
                            int ErrorCode, const std::string& ErrorMessage, TZAAction& Action) override {
    heard.push_back(FileName);
    TZipArchiver::DoProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
  }
};

// A small tree, by us, with 30 bytes smashed inside one item's data: with no handler
// and no dialog to ask, the repair goes on, keeps every other item and names the
// damaged one; a dialog provider is not asked either, and a subclass's override of
// the event method hears of the item as a handler would.  A handler hears of the
// item, and its Abort alone stops the repair, leaving the archive as it was.
TEST(RepairDamagedItems, ADamagedItemDoesNotStopARepair) {
  peer::TTempDir dir("za-repair-items-");
  const std::string src = dir / "src";
  for (int i = 0; i < 20; ++i) peer::PutFile(src, "f" + std::to_string(i) + ".txt", Bytes(2000 + i * 100, i, true));
  peer::PutFile(src, "sub/victim.txt", Bytes(40000, 99, true));
  const std::string path = dir / "tree.zip";
  {
    TZipArchiver a(nullptr);
    a.SetFileName(path);
    a.OpenArchive(0xFF00);
    a.SetBaseDir(src);
    a.AddFiles("*.*", 0x3F, "");
    a.CloseArchive();
  }
  std::string bytes = ReadFile(path);
  const size_t victim = DataOf(bytes, "sub/victim.txt") + 2000;
  for (size_t i = 0; i < 30; ++i) bytes[victim + i] = static_cast<char>(0x5A ^ (i * 7));
  WriteFile(path, bytes);

  {
    TWatchedRepair aborting(path, fxaAbort);
    EXPECT_EQ(NativeErrorOf([&] { aborting.zip.RepairArchive(dir / "aborted.zip"); }), 8);
    EXPECT_EQ(aborting.reported, std::vector<std::string>{"sub/victim.txt"});
    EXPECT_FALSE(std::filesystem::exists(dir / "aborted.zip"));
    EXPECT_EQ(ReadFile(path), bytes);
  }
  for (const bool withProvider : {false, true}) {
    SCOPED_TRACE(withProvider);
    std::unique_ptr<TScriptedDialogProvider> dialogs;
    if (withProvider) dialogs = std::make_unique<TScriptedDialogProvider>();
    const std::string out = dir / ("out" + std::to_string(withProvider) + ".zip");
    TOverridingArchiver zip;
    zip.SetFileName(path);
    TZARepairResult result;
    ASSERT_EQ(NativeErrorOf([&] { result = zip.RepairArchive(out); }), 0);
    if (dialogs) {
      EXPECT_TRUE(dialogs->Texts.empty());
    }
    // 20 files and the folder copied.
    EXPECT_EQ(result.Copied, 21);
    EXPECT_EQ(result.Recovered, 1);
    EXPECT_EQ(result.Lost, 0);
    EXPECT_EQ(result.DamagedNames, std::vector<std::string>{"sub/victim.txt"});
    EXPECT_EQ(zip.heard, std::vector<std::string>{"sub/victim.txt"});
    EXPECT_TRUE(result.LostNames.empty());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Extract(out, "f" + std::to_string(i) + ".txt"), Bytes(2000 + i * 100, i, true));
    const std::string original = Bytes(40000, 99, true);
    EXPECT_GE(CommonPrefix(Extract(out, "sub/victim.txt"), original), 1000u);
    if (peer::Available("unzip") && peer::Available("7zz")) {
      EXPECT_EQ(PeersComplain(out), "");
    }
  }
}

// 16 bytes damaged in the middle of a large text item's deflate stream: what
// inflates before the damage is kept, plain and encrypted alike (traditional and
// AES), in a repair on one thread and on several, and in an extraction with
// ExtractCorruptedFiles; the item is reported and named damaged.
TEST(RepairDamagedItems, WhatInflatesBeforeTheDamageIsKept) {
  peer::TTempDir dir("za-repair-items-");
  const std::string original = Bytes(348894, 7, true);
  struct Row {
    const char* what;
    TZACryptoAlgorithm method;
    std::string password;
    size_t cipherHeader;  // the bytes in front of the deflate stream
  };
  // Plain first: its stream tells where the middle is and what lies before it.
  const std::vector<Row> rows = {{"plain", TZACryptoAlgorithm::caPkzipClassic, "", 0},
                                 {"traditional", TZACryptoAlgorithm::caPkzipClassic, "secret", 12},
                                 {"AES-256", TZACryptoAlgorithm::caAES_256, "secret", 18}};
  size_t middle = 0;
  std::string beforeDamage;  // what the stream's bytes up to the damage inflate to
  std::string plainKept;     // what zlib makes of the plain item, damage and all
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir / (std::string(row.what) + ".zip");
    {
      TZipArchiver a(nullptr);
      a.SetFileName(path);
      a.OpenArchive(0xFF00);
      a.SetPassword(row.password);
      a.SetEncryptionMethod(row.method);
      a.AddFromString("big.txt", original, 0x20, 1600000000);
      a.AddFromString("after.txt", "after", 0x20, 1600000000);
      a.CloseArchive();
    }
    std::string bytes = ReadFile(path);
    const size_t stream = DataOf(bytes, "big.txt") + row.cipherHeader;
    if (row.password.empty()) {
      const std::string raw = bytes.substr(stream, bytes.find("after.txt") - 30 - stream);
      middle = raw.size() / 2;
      beforeDamage = ZlibInflatedBeforeTheEnd(raw.substr(0, middle));
    }
    for (size_t i = 0; i < 16; ++i) bytes[stream + middle + i] = static_cast<char>(~bytes[stream + middle + i]);
    WriteFile(path, bytes);
    if (row.password.empty()) plainKept = ZlibInflatedBeforeTheEnd(bytes.substr(stream, bytes.find("after.txt") - 30 - stream));
    ASSERT_EQ(CommonPrefix(beforeDamage, original), beforeDamage.size());
    ASSERT_GT(beforeDamage.size(), original.size() / 3);

    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      const std::string out = dir / (std::string(row.what) + std::to_string(threads) + ".out.zip");
      TWatchedRepair r(path);
      r.zip.SetPassword(row.password);
      r.zip.SetThreadCount(threads);
      const TZARepairResult result = r.zip.RepairArchive(out);
      EXPECT_EQ(result.Copied, 1);
      EXPECT_EQ(result.Recovered, 1);
      EXPECT_EQ(result.Lost, 0);
      EXPECT_EQ(result.DamagedNames, std::vector<std::string>{"big.txt"});
      EXPECT_EQ(r.reported, std::vector<std::string>{"big.txt"});
      const std::string kept = Extract(out, "big.txt", row.password);
      EXPECT_GE(CommonPrefix(kept, original), beforeDamage.size());
      if (row.password.empty()) {
        EXPECT_EQ(kept, plainKept);
      }
    }
    TOpenArchive damaged(path);
    damaged->SetPassword(row.password);
    damaged->SetExtractCorruptedFiles(true);
    TStringStream extracted;
    damaged->ExtractToStream("big.txt", &extracted);
    EXPECT_GE(CommonPrefix(extracted.DataString(), original), beforeDamage.size());
  }
}

// An item whose data end before their header says: an archive cut inside it (whose
// local header states its sizes, as Info-ZIP writes them), whether the size it
// claims is larger than the whole file or not, deflated or stored; or a declared
// size smaller than what its data inflate to.  Each is kept as far as it goes and
// named damaged.
TEST(RepairDamagedItems, AnItemCutShortIsKeptAsFarAsItGoes) {
  peer::TTempDir dir("za-repair-items-");
  const std::string text = Bytes(900000, 3, true);
  TEntry stored = Item("cut.bin", Bytes(300000, 4, false));
  stored.method = 0;
  TEntry overrun = Item("overrun.txt", text);
  overrun.unCompSize = 600000;
  struct Row {
    const char* what;
    TEntry item;
    std::optional<size_t> cutAfter;  // bytes of its data left, when the archive is cut
  };
  const std::vector<Row> rows = {{"deflated, claiming more than the file", Item("cut.txt", text), 20000},
                                 {"deflated, claiming less than the file", Item("cut.txt", text), 150000},
                                 {"stored, claiming more than the file", stored, 50000},
                                 {"declaring less than it inflates to", overrun, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string whole = BuildZip({Item("first.txt", Bytes(70000, 1, false)), row.item});
    const size_t data = DataOf(whole, row.item.name);
    const std::string path = dir / "damaged.zip";
    WriteFile(path, row.cutAfter ? whole.substr(0, data + *row.cutAfter) : whole);
    std::string expected = row.item.data.substr(0, row.item.unCompSize.value_or(row.item.data.size()));
    if (row.cutAfter) {
      const std::string part = whole.substr(data, *row.cutAfter);
      expected = row.item.method == 0 ? part : ZlibInflatedBeforeTheEnd(part);
      EXPECT_GT(expected.size(), part.size() / 2);
    }
    TWatchedRepair r(path);
    const TZARepairResult result = r.zip.RepairArchive(dir / "out.zip");
    EXPECT_EQ(result.Copied, 1);
    EXPECT_EQ(result.Recovered, 1);
    EXPECT_EQ(result.Lost, 0);
    EXPECT_EQ(result.DamagedNames, std::vector<std::string>{row.item.name});
    EXPECT_EQ(r.reported, std::vector<std::string>{row.item.name});
    const std::string kept = Extract(dir / "out.zip", row.item.name);
    if (row.cutAfter && row.item.method != 0) {
      EXPECT_TRUE(KeptAsFarAsTheCut(kept, expected));
    } else {
      EXPECT_TRUE(kept == expected);
    }
    EXPECT_TRUE(Extract(dir / "out.zip", "first.txt") == Bytes(70000, 1, false));
  }
  // Cut right behind its only header: the item is reported, and the archive is not
  // replaced by an empty one.
  const std::string whole = BuildZip({Item("only.txt", text)});
  const std::string headerOnly = whole.substr(0, DataOf(whole, "only.txt"));
  const std::string path = dir / "header-only.zip";
  WriteFile(path, headerOnly);
  TWatchedRepair r(path);
  EXPECT_EQ(NativeErrorOf([&] { r.zip.RepairArchive(""); }), 35);
  EXPECT_EQ(r.reported, std::vector<std::string>{"only.txt"});
  EXPECT_EQ(ReadFile(path), headerOnly);
}

// An item whose record the output cannot take (a write fails, Ignore) is lost too:
// whichever write fails, every item of the archive is in the output or named lost,
// and the items named damaged are in the output.
TEST(RepairDamagedItems, EveryItemIsWrittenOrNamedLost) {
  peer::TTempDir dir("za-repair-items-");
  std::vector<TEntry> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(Item("f" + std::to_string(i) + ".txt", Bytes(20000 + i, i, true)));
  std::string bytes = BuildZip(entries);
  for (const int damaged : {1, 4}) {
    const size_t at = DataOf(bytes, entries[static_cast<size_t>(damaged)].name) + 500;
    for (size_t i = 0; i < 16; ++i) bytes[at + i] = static_cast<char>(~bytes[at + i]);
  }
  const std::string path = dir / "damaged.zip";
  WriteFile(path, bytes);
  const std::string out = dir / "out.zip";
  const auto names = [&out] {
    std::vector<std::string> found;
    TOpenArchive archive(out);
    TZAArchiveItem item;
    for (bool more = archive->FindFirst("*.*", item, 0x3F, ""); more; more = archive->FindNext(item))
      found.push_back(item.FileName);
    return found;
  };
  int changes = 0;
  {
    TFailingFileSystem fs;
    TWatchedRepair r(path);
    r.zip.SetFileSystem(&fs);
    const TZARepairResult result = r.zip.RepairArchive(out);
    EXPECT_EQ(result.DamagedNames, (std::vector<std::string>{"f1.txt", "f4.txt"}));
    changes = fs.Changes();
  }
  int dropped = 0;
  for (const int threads : {1, 4}) {
    for (int k = 1; k <= changes; ++k) {
      SCOPED_TRACE(std::to_string(threads) + " threads, change " + std::to_string(k));
      TFailingFileSystem fs;
      fs.FailAtChange(k);
      TWatchedRepair r(path);
      r.zip.SetFileSystem(&fs);
      r.zip.SetThreadCount(threads);
      TZARepairResult result;
      if (NativeErrorOf([&] { result = r.zip.RepairArchive(out); }) != 0) continue;
      const std::vector<std::string> written = names();
      EXPECT_EQ(result.Copied + result.Recovered, static_cast<int>(written.size()));
      EXPECT_EQ(result.Lost, static_cast<int>(result.LostNames.size()));
      std::vector<std::string> all = written;
      all.insert(all.end(), result.LostNames.begin(), result.LostNames.end());
      std::sort(all.begin(), all.end());
      EXPECT_EQ(all, (std::vector<std::string>{"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}));
      for (const std::string& name : result.DamagedNames)
        EXPECT_NE(std::find(written.begin(), written.end(), name), written.end()) << name;
      dropped += result.Lost;
    }
  }
  EXPECT_GT(dropped, 0);
}

}  // namespace
