// An archive whose structure is damaged never tests clean: the open reads past the
// damage (or rebuilds the directory) so that its items can still be tested and
// extracted, and the test then reports the archive itself once, after its items,
// through OnProcessFileFailure with native 57.  Sound archives of every peer, with
// data in front of them or without, keep testing clean.
//
// Each damaged fixture is first shown to be rejected by both unzip -t and 7zz t, so
// that only what the peers call damage is called damage here.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "peer_tools.h"

using namespace reader_test;

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;

uint32_t Read32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

void Patch16(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void Patch32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The fields of the end record, at their offsets inside it.
enum TEndField : size_t { EntriesOnDisk = 8, Entries = 10, DirSize = 12, DirOffset = 16, CommentLength = 20 };

size_t EndAt(const std::string& zip) { return zip.size() - kEndRecordSize; }

std::string PatchEnd32(std::string zip, TEndField field, int64_t delta) {
  Patch32(zip, EndAt(zip) + field, static_cast<uint32_t>(Read32(zip, EndAt(zip) + field) + delta));
  return zip;
}

std::string PatchCount(std::string zip, int delta) {
  const uint32_t count = Read32(zip, EndAt(zip) + Entries) & 0xFFFF;
  Patch16(zip, EndAt(zip) + EntriesOnDisk, count + static_cast<uint32_t>(delta));
  Patch16(zip, EndAt(zip) + Entries, count + static_cast<uint32_t>(delta));
  return zip;
}

// Info-ZIP's archive of a small tree of 7 items (text files, an empty one, a
// folder), written in folder; Zip64 records on every item with force64.
std::string ZipOfTree(const peer::TTempDir& folder, bool force64) {
  const std::string src = folder / "src";
  for (int i = 1; i <= 4; ++i) peer::PutFile(src, "f" + std::to_string(i) + ".txt", Bytes(3000u * i, i, true));
  peer::PutFile(src, "sub/empty.txt", "");
  peer::PutFile(src, "sub/g.txt", Bytes(700, 9, true));
  const std::string out = folder / (force64 ? "tree64.zip" : "tree.zip");
  const peer::TRunResult zip = peer::Run({"zip", "-qr", force64 ? "-fz" : "-q", out, "."}, src);
  EXPECT_EQ(zip.ExitCode, 0) << zip.Output;
  return ReadFile(out);
}

// Info-ZIP's archive of four files.
std::string ZipOfFour(const peer::TTempDir& folder) {
  const std::string src = folder / "four";
  for (int i = 1; i <= 4; ++i) peer::PutFile(src, "item" + std::to_string(i), Bytes(1500u * i, 10 + i, true));
  const std::string out = folder / "four.zip";
  const peer::TRunResult zip = peer::Run({"zip", "-qr", out, "."}, src);
  EXPECT_EQ(zip.ExitCode, 0) << zip.Output;
  return ReadFile(out);
}

// Where the central headers of a (sound) archive lie, in directory order.
std::vector<size_t> CentralHeaderOffsets(const std::string& zip) {
  std::vector<size_t> offsets;
  size_t at = Read32(zip, EndAt(zip) + DirOffset);
  for (uint32_t n = Read32(zip, EndAt(zip) + Entries) & 0xFFFF; n > 0; --n) {
    offsets.push_back(at);
    at += 46 + (Read32(zip, at + 28) & 0xFFFF) + (Read32(zip, at + 30) & 0xFFFF) + (Read32(zip, at + 32) & 0xFFFF);
  }
  return offsets;
}

// The stored local-header offsets of a (sound) archive, in directory order.
std::vector<size_t> LocalHeaderOffsets(const std::string& zip) {
  std::vector<size_t> offsets;
  for (const size_t at : CentralHeaderOffsets(zip)) offsets.push_back(Read32(zip, at + 42));
  return offsets;
}

// count bytes put in before the local header of item index: that item and every
// later one, the directory included, lie count bytes past their stored offsets.
std::string InsertBeforeItem(const std::string& zip, size_t index, size_t count) {
  const size_t at = LocalHeaderOffsets(zip).at(index);
  return zip.substr(0, at) + std::string(count, 'X') + zip.substr(at);
}

// Two end records one after the other, each with a directory of one item: the
// first ("file") inside the comment of the second's only entry ("FILE"), the second
// with a comment said to run past the end of the file.  The peers take the last.
std::string TwoEndRecords() {
  const auto local = [](std::string& out, const std::string& name, const std::string& data) {
    Put32(out, 0x04034b50);
    for (const uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) Put16(out, v);
    Put32(out, Crc32(data));
    Put32(out, static_cast<uint32_t>(data.size()));
    Put32(out, static_cast<uint32_t>(data.size()));
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, 0);
    out += name + data;
  };
  const auto central = [](const std::string& name, const std::string& data, size_t offset, size_t commentLength) {
    std::string out;
    Put32(out, 0x02014b50);
    for (const uint32_t v : {20u, 20u, 0u, 0u, 0u, 0x21u}) Put16(out, v);
    Put32(out, Crc32(data));
    Put32(out, static_cast<uint32_t>(data.size()));
    Put32(out, static_cast<uint32_t>(data.size()));
    for (const size_t v : {name.size(), size_t{0}, commentLength, size_t{0}, size_t{0}}) Put16(out, static_cast<uint32_t>(v));
    Put32(out, 0x20);
    Put32(out, static_cast<uint32_t>(offset));
    return out + name;
  };
  const auto end = [](std::string& out, size_t dirSize, size_t dirOffset, uint32_t commentLength) {
    Put32(out, 0x06054b50);
    for (const uint32_t v : {0u, 0u, 1u, 1u}) Put16(out, v);
    Put32(out, static_cast<uint32_t>(dirSize));
    Put32(out, static_cast<uint32_t>(dirOffset));
    Put16(out, commentLength);
  };
  const std::string lower = "lower case file\n", upper = "UPPER CASE FILE\n";
  std::string zip;
  local(zip, "file", lower);
  const size_t upperAt = zip.size();
  local(zip, "FILE", upper);
  const size_t outerAt = zip.size();
  const std::string inner = central("file", lower, 0, 0);
  zip += central("FILE", upper, upperAt, inner.size() + kEndRecordSize);
  const size_t innerAt = zip.size();
  zip += inner;
  end(zip, inner.size(), innerAt, 0);
  end(zip, zip.size() - outerAt, outerAt, 40);
  return zip;
}

enum class TBase { Tree, Tree64, Four, None };

constexpr const char* kTwoEndRecords = "two end records, the last one's comment running past the end";
// The central header at index with an extra length 4 bytes too large: its extra
// area then reaches over the next header's signature (or, the last, past the
// directory into the end record).
std::string CentralExtraFourTooLong(std::string zip, size_t index) {
  const size_t at = CentralHeaderOffsets(zip).at(index);
  Patch16(zip, at + 30, (Read32(zip, at + 30) & 0xFFFF) + 4);
  return zip;
}

// The one damage that leaves an item where the directory does not place it.
constexpr const char* kStrayHeader = "the directory's offset is too small, and a local header's signature is damaged";
constexpr const char* kCutShort = "the file is cut short";

struct TDamage {
  std::string what;
  TBase base;  // the archive the damage is made on
  std::function<std::string(const std::string&)> damage;
  bool rebuilt;
};

const std::vector<TDamage>& Damages() {
  static const std::vector<TDamage> damages = {
      {"the directory's offset is too small", TBase::Tree,
       [](const std::string& z) { return PatchEnd32(z, DirOffset, -100); }, false},
      {"the directory's offset is too large", TBase::Tree,
       [](const std::string& z) { return PatchEnd32(z, DirOffset, 100); }, true},
      {"the directory's size is too small", TBase::Tree,
       [](const std::string& z) { return PatchEnd32(z, DirSize, -10); }, false},
      {"the directory's size is too large", TBase::Tree,
       [](const std::string& z) { return PatchEnd32(z, DirSize, 46); }, true},
      {"a central header's signature is damaged", TBase::Tree,
       [](std::string z) {
         z[Read32(z, EndAt(z) + DirOffset) + 3] = 7;
         return z;
       },
       true},
      {"the end record's signature is damaged", TBase::Tree,
       [](std::string z) {
         z[EndAt(z) + 3] = 7;
         return z;
       },
       true},
      {"the entry count is too high", TBase::Tree, [](const std::string& z) { return PatchCount(z, 1); }, false},
      {"the entry count is too low", TBase::Tree, [](const std::string& z) { return PatchCount(z, -1); }, false},
      {"a gap before the end record", TBase::Tree,
       [](const std::string& z) { return z.substr(0, EndAt(z)) + std::string(50, '\0') + z.substr(EndAt(z)); },
       false},
      {"the comment's length runs past the end", TBase::Tree,
       [](std::string z) {
         Patch16(z, EndAt(z) + CommentLength, 40);
         return z + "hello";
       },
       false},
      {"the Zip64 end record's directory offset is damaged", TBase::Tree64,
       [](std::string z) {
         const size_t zip64End = EndAt(z) - kZip64LocatorSize - kZip64EndSize;
         Patch32(z, zip64End + 48, Read32(z, zip64End + 48) + 1000);
         return z;
       },
       false},
      {"the Zip64 locator's signature is damaged", TBase::Tree64,
       [](std::string z) {
         z[EndAt(z) - kZip64LocatorSize + 3] = 9;
         return z;
       },
       true},
      {kCutShort, TBase::Tree, [](const std::string& z) { return z.substr(0, z.size() * 3 / 4); }, true},
      {"the end record is cut short", TBase::Tree, [](const std::string& z) { return z.substr(0, z.size() - 5); }, true},
      {"the items' offsets miss the bytes in front that the directory's offset counts", TBase::Tree,
       [](const std::string& z) {
         std::string shifted = "JUNKJUN" + z;
         Patch32(shifted, EndAt(shifted) + DirOffset, Read32(shifted, EndAt(shifted) + DirOffset) + 7);
         return shifted;
       },
       false},
      {"3 bytes put in before the second of 7 local headers", TBase::Tree,
       [](const std::string& z) { return InsertBeforeItem(z, 1, 3); }, false},
      {"16 bytes put in before the third of 4 local headers", TBase::Four,
       [](const std::string& z) { return InsertBeforeItem(z, 2, 16); }, false},
      {kTwoEndRecords, TBase::None, [](const std::string&) { return TwoEndRecords(); }, false},
      {"the end record places the directory at 0xFFFFFFFF", TBase::Tree,
       [](std::string z) {
         Patch32(z, EndAt(z) + DirOffset, 0xFFFFFFFF);
         return z;
       },
       false},
      {"the Zip64 locator points past the end of the file", TBase::Tree64,
       [](std::string z) {
         Patch32(z, EndAt(z) - kZip64LocatorSize + 8, static_cast<uint32_t>(z.size() + 1000));
         return z;
       },
       false},
      {"the end record counts no entries, the Zip64 end record all of them", TBase::Tree64,
       [](const std::string& z) { return PatchCount(z, -static_cast<int>(Read32(z, EndAt(z) + Entries) & 0xFFFF)); },
       false},
      {"the second central header's extra length is 4 too large", TBase::Tree,
       [](const std::string& z) { return CentralExtraFourTooLong(z, 1); }, false},
      {"the last central header's extra length is 4 too large", TBase::Tree,
       [](const std::string& z) { return CentralExtraFourTooLong(z, CentralHeaderOffsets(z).size() - 1); }, false},
      {kStrayHeader, TBase::Tree,
       [](std::string z) {
         z[LocalHeaderOffsets(z).at(2) + 3] = 9;
         return PatchEnd32(z, DirOffset, -100);
       },
       false},
  };
  return damages;
}

// Both unzip and 7zz fail the archive or warn about it (a truncated comment is only
// a caution to unzip, offsets that count missing bytes only a warning to 7zz).
bool PeersReject(const std::string& path) {
  const TCommandResult unzip = RunCommand("unzip -t " + Quote(path));
  const TCommandResult sevenZip = RunCommand("7zz t -bd " + Quote(path));
  return (unzip.exitCode != 0 || unzip.output.find("caution") != std::string::npos) &&
         (sevenZip.exitCode != 0 || sevenZip.output.find("Warning") != std::string::npos);
}

// The sound archives the damages are made on.
class TBases {
 public:
  explicit TBases(const peer::TTempDir& folder)
      : FTree(ZipOfTree(folder, false)), FTree64(ZipOfTree(folder, true)), FFour(ZipOfFour(folder)) {}
  std::string Damaged(const TDamage& d) const {
    return d.damage(d.base == TBase::Tree     ? FTree
                    : d.base == TBase::Tree64 ? FTree64
                    : d.base == TBase::Four   ? FFour
                                              : std::string());
  }

 private:
  std::string FTree, FTree64, FFour;
};

bool PeersAvailable() { return peer::Available("zip") && peer::Available("unzip") && peer::Available("7zz"); }

// What unzip reads of the archive at path: the bytes of every item that unzip -t
// passes, by name.
std::map<std::string, std::string> UnzipReads(const std::string& path) {
  std::map<std::string, std::string> items;
  const TCommandResult test = RunCommand("unzip -t " + Quote(path) + " </dev/null", false);
  peer::TTempDir out;
  RunCommand("unzip -qq -o " + Quote(path) + " -d " + Quote(out.Path()) + " </dev/null");
  const std::string marker = "testing: ";
  for (size_t at = test.output.find(marker); at != std::string::npos; at = test.output.find(marker, at)) {
    at += marker.size();
    const size_t eol = test.output.find('\n', at);
    const std::string line = test.output.substr(at, eol - at);
    const size_t ok = line.rfind(" OK");
    if (ok == std::string::npos || ok + 3 != line.size()) continue;
    std::string name = line.substr(0, ok);
    name.erase(name.find_last_not_of(' ') + 1);
    items[name] = name.back() == '/' ? std::string() : ReadFile(out / name);
  }
  return items;
}

}  // namespace

TEST(StructureDamage, ATestReportsTheArchiveOnceAfterItsItems) {
  if (!PeersAvailable()) GTEST_SKIP() << "zip, unzip or 7zz not installed";
  peer::TTempDir folder;
  const TBases bases(folder);
  for (const TDamage& d : Damages()) {
    SCOPED_TRACE(d.what);
    const std::string path = folder / "damaged.zip";
    WriteFile(path, bases.Damaged(d));
    ASSERT_TRUE(PeersReject(path));

    TOpenArchive zip(path);
    EXPECT_EQ(zip->DirectoryRebuilt(), d.rebuilt);
    EXPECT_FALSE(zip->StructureDamage().empty());
    zip->TestFiles("*.*", AnyItemSearchAttr, "");
    // Every item was tested first; the archive's own report comes last, once.
    ASSERT_FALSE(zip.Failures.empty());
    EXPECT_EQ(zip.Failures.back().name, path);
    EXPECT_EQ(zip.Failures.back().nativeError, NativeArchiveDamaged);
    int reports = 0;
    for (const TFailure& f : zip.Failures) reports += f.name == path ? 1 : 0;
    EXPECT_EQ(reports, 1);
  }
}

// Bytes put in between two local records move every later record and the
// directory by as much, which the end record shows: each item is read where its
// local header lies, at its offset or that far past it, as unzip reads it, and the
// next update writes the offsets as they are.
TEST(StructureDamage, ItemsMovedByBytesPutInBetweenReadWhereUnzipFindsThem) {
  if (!PeersAvailable()) GTEST_SKIP() << "zip, unzip or 7zz not installed";
  peer::TTempDir folder;
  const TBases bases(folder);
  for (const TDamage& d : Damages()) {
    if (d.what.find("bytes put in before") == std::string::npos) continue;
    SCOPED_TRACE(d.what);
    const std::string path = folder / "moved.zip";
    WriteFile(path, bases.Damaged(d));
    const std::map<std::string, std::string> before = UnzipReads(path);
    ASSERT_GE(before.size(), 4u);
    {
      TOpenArchive zip(path);
      EXPECT_NE(zip->StructureDamage(), "");
      for (const auto& [name, bytes] : before) {
        if (name.back() == '/') continue;
        std::string text;
        EXPECT_EQ(NativeErrorOf([&] { zip->ExtractToString(name, text); }), 0) << name;
        EXPECT_EQ(text, bytes) << name;
      }
      zip->AddFromString("added.txt", "added");
      EXPECT_EQ(zip->StructureDamage(), "");
    }
    EXPECT_EQ(RunCommand("unzip -tq " + Quote(path)).exitCode, 0);
    std::map<std::string, std::string> after = UnzipReads(path);
    EXPECT_EQ(after["added.txt"], "added");
    after.erase("added.txt");
    EXPECT_EQ(after, before);
  }
}

TEST(StructureDamage, OfTwoEndRecordsTheLastIsReadAsThePeersReadIt) {
  if (!peer::Available("bsdtar")) GTEST_SKIP() << "bsdtar not installed";
  ScratchFolder folder;
  const std::string path = folder / "two-ends.zip";
  WriteFile(path, TwoEndRecords());
  EXPECT_EQ(peer::Run({peer::Python(), "-c", "import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).namelist())", path}).Output,
            "['FILE']\n");
  EXPECT_EQ(peer::Run({"bsdtar", "-tf", path}).Output, "FILE\n");
  TOpenArchive zip(path);
  TZAArchiveItem item;
  ASSERT_TRUE(zip->FindFirst("*.*", item, AnyItemSearchAttr, ""));
  EXPECT_EQ(item.FileName, "FILE");
  EXPECT_FALSE(zip->FindNext(item));
  std::string text;
  zip->ExtractToString("FILE", text);
  EXPECT_EQ(text, "UPPER CASE FILE\n");
  EXPECT_NE(zip->StructureDamage().find("comment runs"), std::string::npos) << zip->StructureDamage();
}

// Each changing operation, and what it leaves of the items read before: the
// item it works on (an item unzip read) is given, and the names read before that
// must read alike after, with what each must hold (a renamed item under its new
// name, a deleted one not at all).
struct TUpdate {
  std::string what;
  std::function<void(TZipArchiver&, const std::string& item, const std::string& other)> run;
  std::function<void(std::map<std::string, std::string>&, const std::string& item)> expect;
};

// After update u of item, unzip reads at path every item it read before (before)
// with the same bytes, under its name after u.
void ExpectUnzipReadsAsBefore(const std::string& path, const std::map<std::string, std::string>& before,
                              const TUpdate& u, const std::string& item) {
  std::map<std::string, std::string> expected = before;
  u.expect(expected, item);
  const std::map<std::string, std::string> after = UnzipReads(path);
  for (const auto& [name, bytes] : expected) {
    const auto found = after.find(name);
    EXPECT_TRUE(found != after.end() && found->second == bytes) << name << " no longer reads as before";
  }
}

const std::vector<TUpdate>& Updates() {
  const auto same = [](std::map<std::string, std::string>&, const std::string&) {};
  static const std::vector<TUpdate> updates = {
      {"add", [](TZipArchiver& z, const std::string&, const std::string&) { z.AddFromString("added.txt", "added"); },
       same},
      {"delete",
       [](TZipArchiver& z, const std::string& item, const std::string&) { z.DeleteFiles(item, AnyItemSearchAttr, ""); },
       [](std::map<std::string, std::string>& m, const std::string& item) { m.erase(item); }},
      {"rename", [](TZipArchiver& z, const std::string& item, const std::string&) { z.RenameFile(item, "renamed"); },
       [](std::map<std::string, std::string>& m, const std::string& item) {
         m["renamed"] = m[item];
         m.erase(item);
       }},
      {"comment", [](TZipArchiver& z, const std::string&, const std::string&) { z.SetComment("new comment"); }, same},
      {"merge", [](TZipArchiver& z, const std::string&, const std::string& other) { z.MergeWith(other); }, same},
      {"attributes", [](TZipArchiver& z, const std::string& item, const std::string&) { z.ChangeFilesAttr(item, 0x21); },
       same},
  };
  return updates;
}

// An update of a damaged archive either keeps every item that unzip read before
// with the same bytes, or is refused with the archive as it was: refused exactly
// where an item's local header is not where the directory places it, or where a
// cut file's last item claims data past its end, with a message that names the
// archive and the damage and points to a repair.  Any other directory rebuilt
// from the local headers is updated as any other.
TEST(StructureDamage, AnUpdateKeepsEveryItemUnzipReadOrIsRefusedForARepair) {
  if (!PeersAvailable()) GTEST_SKIP() << "zip, unzip or 7zz not installed";
  peer::TTempDir folder;
  const TBases bases(folder);
  const std::string other = folder / "other.zip";
  WriteFile(other, BuildZip({Item("merged.txt", "merged")}));
  for (const TDamage& d : Damages()) {
    const std::string damaged = bases.Damaged(d);
    const std::string path = folder / "damaged.zip";
    WriteFile(path, damaged);
    const std::map<std::string, std::string> before = UnzipReads(path);
    std::string item;
    for (const auto& [name, bytes] : before)
      if (item.empty() && name.back() != '/') item = name;
    // A cut file's last item claims data past its end, where the new items would lie.
    const bool refused = d.what == kStrayHeader || d.what == kCutShort;
    const std::string said = d.what == kStrayHeader ? "local header of" : "past the end of the file";
    for (const TUpdate& u : Updates()) {
      SCOPED_TRACE(d.what + ", " + u.what);
      if (item.empty() && (u.what == "delete" || u.what == "rename" || u.what == "attributes")) continue;
      WriteFile(path, damaged);
      std::string message;
      int code = 0;
      {
        TOpenArchive zip(path);
        try {
          u.run(*zip, item, other);
        } catch (const EZAException& e) {
          code = e.NativeError();
          message = e.what();
        }
      }
      if (code != 0) {
        EXPECT_TRUE(refused) << message;
        EXPECT_EQ(ReadFile(path), damaged);
        EXPECT_EQ(code, NativeArchiveDamaged);
        for (const std::string& part : {path, said, std::string("RepairArchive")})
          EXPECT_NE(message.find(part), std::string::npos) << message;
        continue;
      }
      EXPECT_FALSE(refused);
      ExpectUnzipReadsAsBefore(path, before, u, item);
    }
  }
}

namespace {

// Info-ZIP's archive of four files and "sub/grüße.txt" (its name stored as UTF-8
// bytes, which unzip takes so from a Unix entry), deflated, stored (-0) or written
// to a pipe (every item with a data descriptor).
enum class TZipMade { Deflated, Stored, Streamed };

std::string ZipWithUtf8Name(const peer::TTempDir& folder, TZipMade made) {
  const std::string src = folder / "named";
  for (int i = 1; i <= 4; ++i) peer::PutFile(src, "f" + std::to_string(i) + ".txt", Bytes(2000u * i, 20 + i, true));
  peer::PutFile(src, "sub/gr\xC3\xBC\xC3\x9F" "e.txt", Bytes(900, 30, true));
  const std::string out = folder / "named.zip";
  const std::string options = made == TZipMade::Stored ? "-qr0 " : "-qr ";
  const std::string target = made == TZipMade::Streamed ? "- . > " + Quote(out) : Quote(out) + " .";
  RunCommand("rm -f " + Quote(out) + " && cd " + Quote(src) + " && zip " + options + target);
  return ReadFile(out);
}

// The central header of the file whose record lies last in the archive: a delete
// or rename of the first copies it.
size_t LastFileEntry(const std::string& zip) {
  size_t last = 0, lastOffset = 0;
  for (const size_t at : CentralHeaderOffsets(zip))
    if (Read32(zip, at + 20) > 0 && Read32(zip, at + 42) >= lastOffset) {
      last = at;
      lastOffset = Read32(zip, at + 42);
    }
  return last;
}

// The name of the item whose record lies first.
std::string FirstRecordName(const std::string& zip) {
  for (const size_t at : CentralHeaderOffsets(zip))
    if (Read32(zip, at + 42) == 0) return zip.substr(at + 46, Read32(zip, at + 28) & 0xFFFF);
  return {};
}

struct TUpdateDamage {
  std::string what;
  TZipMade made;
  std::function<std::string(std::string)> damage;
};

std::string CentralSizeOneTooSmall(std::string z) {
  const size_t entry = LastFileEntry(z);
  Patch32(z, entry + 20, Read32(z, entry + 20) - 1);
  return z;
}

const std::vector<TUpdateDamage>& UpdateDamages() {
  static const std::vector<TUpdateDamage> damages = {
      {"a central compressed size 1 too small, deflated", TZipMade::Deflated, CentralSizeOneTooSmall},
      {"a central compressed size 1 too small, stored", TZipMade::Stored, CentralSizeOneTooSmall},
      {"a central compressed size 1 too small, with data descriptors", TZipMade::Streamed, CentralSizeOneTooSmall},
      {"a central compressed size 1 too small, and the local one 5 too large", TZipMade::Deflated,
       [](const std::string& z) {
         std::string both = CentralSizeOneTooSmall(z);
         const size_t local = Read32(both, LastFileEntry(both) + 42);
         Patch32(both, local + 18, Read32(both, local + 18) + 5);
         return both;
       }},
      {"the entry count is one too high", TZipMade::Deflated, [](const std::string& z) { return PatchCount(z, 1); }},
      {"the entry count is one too low", TZipMade::Deflated, [](const std::string& z) { return PatchCount(z, -1); }},
      {"the entry count is 0", TZipMade::Deflated,
       [](const std::string& z) { return PatchCount(z, -static_cast<int>(Read32(z, EndAt(z) + Entries) & 0xFFFF)); }},
      {"the total count differs from the disk's", TZipMade::Deflated,
       [](std::string z) {
         Patch16(z, EndAt(z) + Entries, (Read32(z, EndAt(z) + Entries) & 0xFFFF) + 2);
         return z;
       }},
  };
  return damages;
}

}  // namespace

// A record the commit copies with a size its local header does not give, or a
// directory rebuilt because the end record miscounts it, cost items unzip read.
// After each update either every item unzip read before reads alike, or the update
// was refused for a repair with the archive as it was.
TEST(StructureDamage, AnUpdateOverAWrongSizeOrCountKeepsWhatUnzipRead) {
  if (!PeersAvailable()) GTEST_SKIP() << "zip, unzip or 7zz not installed";
  peer::TTempDir folder;
  const std::string other = folder / "other.zip";
  WriteFile(other, BuildZip({Item("merged.txt", "merged")}));
  std::map<TZipMade, std::string> bases;
  for (const TZipMade made : {TZipMade::Deflated, TZipMade::Stored, TZipMade::Streamed})
    bases[made] = ZipWithUtf8Name(folder, made);
  for (const TUpdateDamage& d : UpdateDamages()) {
    const std::string damaged = d.damage(bases.at(d.made));
    const std::string path = folder / "damaged.zip";
    WriteFile(path, damaged);
    const std::map<std::string, std::string> before = UnzipReads(path);
    ASSERT_EQ(before.size(), 6u) << d.what;
    const std::string item = FirstRecordName(bases.at(d.made));
    for (const TUpdate& u : Updates()) {
      SCOPED_TRACE(d.what + ", " + u.what);
      WriteFile(path, damaged);
      std::string message;
      {
        TOpenArchive zip(path);
        try {
          u.run(*zip, item, other);
        } catch (const EZAException& e) {
          EXPECT_EQ(e.NativeError(), NativeArchiveDamaged);
          message = e.what();
        }
      }
      if (!message.empty()) {
        EXPECT_EQ(ReadFile(path), damaged);
        for (const std::string& part : {path, std::string("RepairArchive")})
          EXPECT_NE(message.find(part), std::string::npos) << message;
        continue;
      }
      ExpectUnzipReadsAsBefore(path, before, u, item);
    }
  }
}

namespace {

// The system that made each entry (high byte of versionMadeBy) and its external
// attributes, by stored name.
std::map<std::string, std::pair<uint32_t, uint32_t>> MadeByAndAttributes(const std::string& zip) {
  std::map<std::string, std::pair<uint32_t, uint32_t>> entries;
  for (const size_t at : CentralHeaderOffsets(zip))
    entries[zip.substr(at + 46, Read32(zip, at + 28) & 0xFFFF)] = {(Read32(zip, at + 4) >> 8) & 0xFF, Read32(zip, at + 38)};
  return entries;
}

}  // namespace

// A directory rebuilt from the local headers is written back by the next update.
// Each record then says what the old central header said where one was read
// (made on Unix, with its mode), and is otherwise one that unzip reads as this
// reader read the local header: from a record "made on FAT", unzip would decode
// a Linux tool's UTF-8 name in the OEM page.
TEST(StructureDamage, ARebuiltDirectoryIsWrittenBackAsTheOldOneWasRead) {
  if (!PeersAvailable()) GTEST_SKIP() << "zip, unzip or 7zz not installed";
  peer::TTempDir folder;
  const std::string src = folder / "src";
  const std::string utf8Name = "sub/gr\xC3\xBC\xC3\x9F" "e.txt";
  const std::map<std::string, std::string> files = {
      {utf8Name, Bytes(900, 30, true)}, {"f1.txt", Bytes(2000, 21, true)}, {"f2.txt", Bytes(4000, 22, true)}};
  for (const auto& [name, bytes] : files) peer::PutFile(src, name, bytes);
  const std::string base = folder / "base.zip";
  RunCommand("cd " + Quote(src) + " && zip -qD " + Quote(base) + " " + Quote(utf8Name) + " f1.txt f2.txt");
  const std::string sound = ReadFile(base);
  const std::vector<size_t> central = CentralHeaderOffsets(sound);
  ASSERT_EQ(central.size(), 3u);
  std::string noSecondSignature = sound;
  noSecondSignature[central[1] + 3] = 7;
  // The UTF-8 name's local header (the first) with bit 11 set, as Python and 7-Zip write it.
  std::string flaggedUtf8 = sound;
  flaggedUtf8[7] = static_cast<char>(flaggedUtf8[7] | 0x08);
  const struct {
    std::string what;
    std::string damaged;
    bool headerOfUtf8NameRead;
  } cases[] = {{"the second central header lost its signature", noSecondSignature, true},
               {"the directory is cut off", sound.substr(0, central[0]), false},
               {"the directory is cut off, the name flagged as UTF-8", flaggedUtf8.substr(0, central[0]), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder / "damaged.zip";
    WriteFile(path, c.damaged);
    {
      TOpenArchive zip(path);
      ASSERT_TRUE(zip->DirectoryRebuilt());
      zip->AddFromString("added.txt", "added");
    }
    const std::map<std::string, std::string> after = UnzipReads(path);
    for (const auto& [name, bytes] : files) {
      const auto found = after.find(name);
      EXPECT_TRUE(found != after.end() && found->second == bytes) << name << " does not read whole under its name";
    }
    const auto written = MadeByAndAttributes(ReadFile(path)).at(utf8Name);
    if (c.headerOfUtf8NameRead)
      EXPECT_EQ(written, MadeByAndAttributes(sound).at(utf8Name));
    else
      EXPECT_EQ(written.first, 3u);
  }
}

TEST(StructureDamage, WithoutAHandlerTheTestRaisesAndSaysWhatIsDamaged) {
  ScratchFolder folder;
  const std::string path = folder / "gap.zip";
  const std::string sound = BuildZip({Item("a.txt", "alpha"), Item("b.txt", "beta")});
  WriteFile(path, sound.substr(0, EndAt(sound)) + std::string(50, '\0') + sound.substr(EndAt(sound)));
  TZipArchiver zip(nullptr);
  zip.SetFileName(path);
  zip.OpenArchive();
  EXPECT_FALSE(zip.DirectoryRebuilt());
  try {
    zip.TestFiles("*.*", AnyItemSearchAttr, "");
    ADD_FAILURE() << "a damaged archive tested clean";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), NativeArchiveDamaged);
    EXPECT_NE(std::string(e.what()).find("50 bytes"), std::string::npos) << e.what();
  }
  // A new directory written by an update is sound: the archive tests clean again.
  zip.AddFromString("c.txt", "gamma");
  EXPECT_TRUE(zip.StructureDamage().empty());
  zip.TestFiles("*.*", AnyItemSearchAttr, "");
  zip.CloseArchive();
  if (peer::Available("unzip")) {
    EXPECT_EQ(RunCommand("unzip -tq " + Quote(path)).exitCode, 0);
  }
}

// Whatever a peer writes (Zip64 records, data descriptors, comments), and with a
// program put in front of it (offsets counting it or not), tests clean.
TEST(StructureDamage, SoundArchivesOfEveryPeerTestClean) {
  for (const char* tool : {"zip", "7zz", "bsdtar"})
    if (!peer::Available(tool)) GTEST_SKIP() << tool << " not installed";
  peer::TTempDir folder;
  const std::string src = folder / "src";
  for (int i = 1; i <= 3; ++i) peer::PutFile(src, "f" + std::to_string(i) + ".txt", Bytes(20000u * i, i, true));
  peer::PutFile(src, "empty.txt", "");
  peer::PutFile(src, "sub/x.bin", Bytes(5000, 9, false));
  const std::string py = peer::Python();
  const std::string pyWrite = R"(
import io, sys, zipfile, os
os.chdir(sys.argv[1])
names = ['f1.txt', 'f2.txt', 'empty.txt', 'sub/x.bin']
with zipfile.ZipFile('../py.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in names: z.write(n)
    z.comment = b'written by Python'
with zipfile.ZipFile('../py64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in names:
        with z.open(n, 'w', force_zip64=True) as o: o.write(open(n, 'rb').read())
class Unseekable(io.RawIOBase):
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def write(self, b): self.data += b; return len(b)
out = Unseekable()
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for n in names: z.write(n)
open('../pystream.zip', 'wb').write(bytes(out.data))
)";
  const std::vector<std::vector<std::string>> writers = {
      {"zip", "-qr", "../zip.zip", "."},
      {"zip", "-qr", "-fz", "../zip64.zip", "."},
      {"sh", "-c", "zip -qr - . > ../zipdescriptors.zip"},
      {"sh", "-c", "zip -qr ../zipcomment.zip . && echo 'a comment' | zip -qz ../zipcomment.zip"},
      {"7zz", "a", "-tzip", "-bd", "../7zz.zip", "."},
      {"bsdtar", "--format", "zip", "-cf", "../bsdtar.zip", "."},
      {py, "-c", pyWrite, "."},
  };
  for (const auto& argv : writers) {
    const peer::TRunResult made = peer::Run(argv, src);
    ASSERT_EQ(made.ExitCode, 0) << argv[0] << ": " << made.Output;
  }
  const std::string stub = Bytes(4096, 5, false);
  std::vector<std::string> archives;
  for (const char* name : {"zip", "zip64", "zipdescriptors", "zipcomment", "7zz", "bsdtar", "py", "py64", "pystream"}) {
    const std::string path = folder / (std::string(name) + ".zip");
    archives.push_back(path);
    // The same archive behind a stub its offsets do not count.
    const std::string prefixed = folder / (std::string(name) + "-prefixed.zip");
    WriteFile(prefixed, stub + ReadFile(path));
    archives.push_back(prefixed);
  }
  // And behind a stub its offsets count (zip -A).
  const std::string adjusted = folder / "zip-adjusted.zip";
  WriteFile(adjusted, stub + ReadFile(folder / "zip.zip"));
  ASSERT_EQ(peer::Run({"zip", "-qA", adjusted}).ExitCode, 0);
  archives.push_back(adjusted);

  for (const std::string& path : archives) {
    SCOPED_TRACE(path);
    TOpenArchive zip(path);
    EXPECT_GT(zip->FileCount(), 0);
    EXPECT_EQ(zip->StructureDamage(), "");
    EXPECT_FALSE(zip->DirectoryRebuilt());
    zip->TestFiles("*.*", AnyItemSearchAttr, "");
    EXPECT_TRUE(zip.Failures.empty());
  }
}
