// The Info-ZIP Unicode Path extra field (0x7075) as written and read here.
//
// Written: every name stored as UTF-8 (bit 11) carries the block in its local and
// central header, with the same bytes, so Info-ZIP unzip 6.0 (which otherwise runs
// bit-11 names of DOS-made entries through its OEM table) extracts the right names.
// A rename to another UTF-8 name renews the block; a rename to a code-page name
// drops it.  Read: a block on an entry without bit 11 names the entry when its
// CRC matches the stored bytes, and is ignored when it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/internal/directory/ZADirArray.h"
#include "archiver/internal/format/ZAUnicodePathExtra.h"
#include "archiver/ZipArchiver.h"
#include "archiver/internal/item/ZAItemExtras.h"
#include "peer_tools.h"
#include "platform/CodePages.h"

namespace {

namespace fs = std::filesystem;

// Per entry: name (as Python reads it), the number of 0x7075 blocks in the central
// header, whether the local header holds the very same blocks, whether each
// block's CRC matches the stored name bytes, and the block's name.
const char* const kPythonBlocks = R"PY(
import struct, sys, zipfile, zlib
def blocks(extra):
    out, i = [], 0
    while i + 4 <= len(extra):
        hid, size = struct.unpack('<HH', extra[i:i + 4])
        if hid == 0x7075:
            out.append(extra[i + 4:i + 4 + size])
        i += 4 + size
    return out
z = zipfile.ZipFile(sys.argv[1])
raw = open(sys.argv[1], 'rb').read()
for i in z.infolist():
    h = i.header_offset
    n, e = struct.unpack('<HH', raw[h + 26:h + 30])
    stored = raw[h + 30:h + 30 + n]
    local = blocks(raw[h + 30 + n:h + 30 + n + e])
    central = blocks(i.extra)
    crc_ok = all(b[0] == 1 and struct.unpack('<I', b[1:5])[0] == zlib.crc32(stored) for b in central)
    up = central[0][5:].decode('utf-8') if central else ''
    print('%s|%d|%s|%s|%s' % (i.filename, len(central), local == central, crc_ok, up))
)PY";

// Writes entries with a Unicode Path block on names stored without bit 11.
// argv: archive, then triples of (stored name with "X" standing for the byte
// 0x82, block name, "good" or "bad" CRC).
const char* const kPythonWriteBlocks = R"PY(
import struct, sys, zipfile, zlib
path, rows = sys.argv[1], sys.argv[2:]
with zipfile.ZipFile(path, 'w') as z:
    for k in range(0, len(rows), 3):
        stored, uname, crc = rows[k].encode('ascii'), rows[k + 1].encode('utf-8'), rows[k + 2]
        real = stored.replace(b'X', b'\x82')
        value = zlib.crc32(real) ^ (0 if crc == 'good' else 1)
        info = zipfile.ZipInfo(rows[k])
        info.extra = struct.pack('<HHBI', 0x7075, 5 + len(uname), 1, value) + uname
        z.writestr(info, 'data %d' % k)
data = open(path, 'rb').read()
# The X bytes become 0x82 (OEM 437 "e acute") in every header; the lengths stay.
for k in range(0, len(rows), 3):
    data = data.replace(rows[k].encode('ascii'), rows[k].encode('ascii').replace(b'X', b'\x82'))
open(path, 'wb').write(data)
)PY";

std::set<std::string> FilesUnder(const std::string& Root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(Root))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), Root).string());
  return names;
}

std::set<std::string> ListedHere(const std::string& Archive) {
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  z.OpenArchive();
  std::set<std::string> names;
  TZAArchiveItem f;
  for (bool more = z.FindFirst("*.*", f, 0x28BF, ""); more; more = z.FindNext(f))
    names.insert(f.StoredPath + f.FileName);
  z.CloseArchive();
  return names;
}

// Python's per-entry report (see kPythonBlocks), one line each.
std::vector<std::string> BlockReport(const std::string& Archive) {
  const peer::TRunResult r = peer::Run({peer::Python(), "-c", kPythonBlocks, Archive});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::vector<std::string> lines;
  std::istringstream in(r.Output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kCjk = "\xE4\xB8\xAD\xE6\x96\x87";      // 中文
const std::string kFile = "\xE6\x96\x87\xE4\xBB\xB6";     // 文件
const std::string kEuro = "\xE2\x82\xAC";                 // €
const std::string kLatin = "caf\xC3\xA9 \xC3\x9C" "ber";   // café Über, held by OEM 437
const std::string kKana = "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB";  // ファイル

std::string Contents(const std::string& Name) { return "bytes of " + std::to_string(Name.size()) + "\n"; }

class UnicodePathExtra : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "7zz"})
      if (!peer::Available(tool)) GTEST_SKIP() << tool << " not installed";
    // OEM 437 holds only the Latin names: those are stored in it, the rest as UTF-8
    // with bit 11; every name that is not plain ASCII carries the block.
    platform::SetCodePages(1252, 437);
  }
  void TearDown() override { platform::SetCodePages(0, 0); }

  void Make(const std::string& Archive, const std::vector<std::string>& Names) {
    TZipArchiver z(nullptr);
    z.SetFileName(Archive);
    z.OpenArchive(0xFF00);
    // Plain ASCII contents: AddFromString stores text in the ANSI page.
    for (const std::string& name : Names) z.AddFromString(name, Contents(name));
    z.CloseArchive();
  }

  peer::TTempDir Tmp{"za-unicode-path-"};
};

// Names we write reach the disk exactly through every peer and read back here.
TEST_F(UnicodePathExtra, UnicodeNamesWrittenHereExtractEverywhere) {
  const std::vector<std::vector<std::string>> table = {
      {kCjk + ".txt"},
      {kEuro + "uro.txt"},
      {kCjk + "/" + kFile + ".txt", "ascii.txt", kKana + "/" + kEuro + ".dat"},
      {"mixed " + kEuro + " " + kCjk + " name.txt"},
      {kLatin + ".txt", "sub/" + kLatin + "/a.txt"},
  };
  int row = 0;
  for (const std::vector<std::string>& names : table) {
    SCOPED_TRACE(names.front());
    const std::string archive = Tmp / ("x" + std::to_string(row) + ".zip");
    const std::string dir = Tmp / ("out" + std::to_string(row++));
    Make(archive, names);
    fs::create_directories(dir);
    const std::set<std::string> want(names.begin(), names.end());

    for (const std::string& line : BlockReport(archive)) {
      const std::string name = line.substr(0, line.find('|'));
      const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
      EXPECT_EQ(line, ascii ? name + "|0|True|True|" : name + "|1|True|True|" + name);
    }

    const std::vector<std::vector<std::string>> extractors = {
        {"env", "LC_ALL=C.UTF-8", "unzip", "-o", "-q", archive, "-d", dir + "/unzip"},
        {"7zz", "x", "-y", "-bd", "-bso0", "-o" + dir + "/7zz", archive},
        {peer::Python(), "-c", "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", archive,
         dir + "/python"},
    };
    for (const std::vector<std::string>& argv : extractors) {
      const std::string peerName = argv[0] == "env" ? "unzip" : argv[0] == "7zz" ? "7zz" : "python";
      const peer::TRunResult r = peer::Run(argv);
      ASSERT_EQ(r.ExitCode, 0) << peerName << ": " << r.Output;
      EXPECT_EQ(FilesUnder(dir + "/" + peerName), want) << peerName;
      for (const std::string& name : names)
        EXPECT_EQ(peer::ReadFile(dir + "/" + peerName + "/" + name), Contents(name)) << peerName;
    }
    EXPECT_EQ(ListedHere(archive), want);
  }
}

// A rename renews the block for the new bytes (local and central alike), or drops
// it when the new name is plain ASCII; a change elsewhere leaves it as it was.
TEST_F(UnicodePathExtra, RenamesRenewOrDropTheBlock) {
  const std::string archive = Tmp / "renamed.zip";
  Make(archive, {kCjk + ".txt", kEuro + ".txt", kKana + ".txt"});
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    z.RenameFile(kCjk + ".txt", kFile + ".txt");
    z.RenameFile(kEuro + ".txt", "plain.txt");
    z.SetComment("changed");
    z.CloseArchive();
  }
  std::set<std::string> report;
  for (const std::string& line : BlockReport(archive)) report.insert(line);
  EXPECT_EQ(report, (std::set<std::string>{kFile + ".txt|1|True|True|" + kFile + ".txt", "plain.txt|0|True|True|",
                                           kKana + ".txt|1|True|True|" + kKana + ".txt"}));

  const std::string dir = Tmp / "out";
  const peer::TRunResult r = peer::Run({"env", "LC_ALL=C.UTF-8", "unzip", "-o", "-q", archive, "-d", dir});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(FilesUnder(dir), (std::set<std::string>{kFile + ".txt", "plain.txt", kKana + ".txt"}));
  const peer::TRunResult t = peer::Run({"unzip", "-tq", archive});
  EXPECT_EQ(t.ExitCode, 0) << t.Output;
}

// A peer's block on an entry stored without bit 11 names the entry here when its
// CRC fits the stored bytes; a block with a wrong CRC is stale and ignored.
TEST_F(UnicodePathExtra, BlocksOnCodePageNamesAreReadWhenTheirCrcFits) {
  struct TRow {
    std::string Stored;  // "X" is the byte 0x82, OEM 437 "é"
    std::string BlockName;
    const char* Crc;
    std::string Expected;
  };
  const std::vector<TRow> rows = {
      {"old-name.txt", kCjk + ".txt", "good", kCjk + ".txt"},
      {"cafX.txt", "caf\xC3\xA9-" + kEuro + ".txt", "good", "caf\xC3\xA9-" + kEuro + ".txt"},
      {"stale.txt", kKana + ".txt", "bad", "stale.txt"},
      {"cafX2.txt", kFile + ".txt", "bad", "caf\xC3\xA9" "2.txt"},
  };
  const std::string archive = Tmp / "python.zip";
  std::vector<std::string> argv = {peer::Python(), "-c", kPythonWriteBlocks, archive};
  std::set<std::string> want;
  for (const TRow& row : rows) {
    argv.insert(argv.end(), {row.Stored, row.BlockName, row.Crc});
    want.insert(row.Expected);
  }
  const peer::TRunResult made = peer::Run(argv);
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  EXPECT_EQ(ListedHere(archive), want);

  // A change here keeps the peer's bytes and blocks: the peers still agree.
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    z.SetComment("kept");
    z.CloseArchive();
  }
  EXPECT_EQ(ListedHere(archive), want);
  const peer::TRunResult t = peer::Run({"unzip", "-tq", archive});
  EXPECT_EQ(t.ExitCode, 0) << t.Output;
  const std::string dir = Tmp / "out";
  const peer::TRunResult x = peer::Run({"7zz", "x", "-y", "-bd", "-bso0", "-o" + dir, archive});
  ASSERT_EQ(x.ExitCode, 0) << x.Output;
  EXPECT_TRUE(fs::exists(dir + "/" + kCjk + ".txt"));
  EXPECT_TRUE(fs::exists(dir + "/caf\xC3\xA9-" + kEuro + ".txt"));
}

// The block's own checks, on bytes an archive may hold: only a whole version-1
// block whose CRC fits and whose name is real UTF-8 names anything.
TEST(UnicodePathExtraBlock, OnlySoundBlocksGiveAName) {
  const std::string stored = "caf\x82.txt";
  const std::string good = MakeUnicodePathExtraData(stored, "caf\xC3\xA9.txt");
  ASSERT_EQ(good.size(), 5u + 9u);
  auto read = [&](std::string data) {
    return ReadUnicodePathExtra(reinterpret_cast<const uint8_t*>(data.data()), data.size(), stored);
  };
  EXPECT_EQ(read(good), std::optional<std::string>("caf\xC3\xA9.txt"));
  struct TRow {
    const char* Label;
    std::string Data;
  };
  const std::vector<TRow> refused = {
      {"empty", ""},
      {"header only", good.substr(0, 5)},
      {"cut in the CRC", good.substr(0, 3)},
      {"version 2", "\x02" + good.substr(1)},
      {"CRC off by one bit", good.substr(0, 1) + static_cast<char>(good[1] ^ 1) + good.substr(2)},
      {"invalid UTF-8", good.substr(0, 5) + "caf\xC3.txt"},
      {"NUL inside", good.substr(0, 5) + std::string("a\0b", 3)},
  };
  for (const TRow& row : refused) EXPECT_EQ(read(row.Data), std::nullopt) << row.Label;
  // Another stored name: the block is stale.
  EXPECT_EQ(ReadUnicodePathExtra(reinterpret_cast<const uint8_t*>(good.data()), good.size(), "cafe.txt"),
            std::nullopt);

  // A block that would overflow the 16-bit extra area is left out, never cut.
  TDirItem item;
  EXPECT_TRUE(AddUnicodePathBlock(item, kCjk, kCjk));
  ASSERT_EQ(item.ExtraFields.size(), 1u);
  EXPECT_EQ(item.ExtraFields[0].headerID, UnicodePathExtraID);
  TDirItem huge;
  std::string longName;
  while (longName.size() < 0xFFFF - 40) longName += kCjk;
  EXPECT_FALSE(AddUnicodePathBlock(huge, longName, longName));
  EXPECT_TRUE(huge.ExtraFields.empty());
  EXPECT_EQ(MakeUnicodePathExtraData(longName + longName, longName + longName), "");
}

}  // namespace
