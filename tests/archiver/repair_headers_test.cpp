// A repair copies a record as it lies only when its header is one readers take as
// it lies; an item whose local extra area is not a run of whole blocks, whose
// local flags differ from the directory's where readers compare them, or a folder
// that claims data, is written anew, so that the output passes the peers' tests.  What a header claims that
// cannot be written (a name of separators only, sizes near 2^63) fails its item
// only, in a repair as in a merge.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

using namespace reader_test;

// The item's extra area: one block of id 0xCAFE and four data bytes.
const std::string SoundExtra = std::string("\xFE\xCA\x04\x00", 4) + "abcd";

// Where the local and the central header of the item named name begin.
size_t LocalHeaderOf(const std::string& zip, const std::string& name) { return zip.find(name) - 30; }
size_t CentralHeaderOf(const std::string& zip, const std::string& name) {
  return zip.find(name, zip.find(std::string("PK\x01\x02", 4))) - 46;
}

void Put32At(std::string& zip, size_t at, uint32_t value) {
  std::string bytes;
  Put32(bytes, value);
  zip.replace(at, 4, bytes);
}

struct TCase {
  const char* What;
  std::function<void(std::string&)> Spoil;  // the headers made unsound
  bool CutDirectory;                        // the directory is rebuilt from the local headers
  int Copied;
  int Recovered;
};

// b.txt's local block size (4 is sound); the central header keeps its sound one.
void LocalBlockSize(std::string& zip, uint8_t size) { zip[LocalHeaderOf(zip, "b.txt") + 30 + 5 + 2] = static_cast<char>(size); }
// The folder d/ claims a CRC-32 in both headers.
void FolderClaimsCrc(std::string& zip) {
  Put32At(zip, LocalHeaderOf(zip, "d/") + 14, 0x5800);
  if (zip.find(std::string("PK\x01\x02", 4)) != std::string::npos) Put32At(zip, CentralHeaderOf(zip, "d/") + 16, 0x5800);
}

TEST(RepairHeaders, ARecordIsCopiedAsItLiesOnlyWhenReadersTakeItsHeaderAsItLies) {
  const std::vector<TCase> cases = {
      {"sound headers", [](std::string&) {}, false, 4, 0},
      {"sound headers, directory cut", [](std::string&) {}, true, 4, 0},
      {"a block running past the area", [](std::string& z) { LocalBlockSize(z, 40); }, false, 3, 1},
      {"a block running past the area, directory cut", [](std::string& z) { LocalBlockSize(z, 40); }, true, 3, 1},
      {"a tail too short for a block", [](std::string& z) { LocalBlockSize(z, 2); }, false, 3, 1},
      {"a tail too short for a block, directory cut", [](std::string& z) { LocalBlockSize(z, 2); }, true, 3, 1},
      {"a UTF-8 flag in the local header only",
       [](std::string& z) { z[LocalHeaderOf(z, "b.txt") + 7] |= 0x08; }, false, 3, 1},
      {"a folder claiming a CRC-32", FolderClaimsCrc, false, 3, 1},
      {"a folder claiming a CRC-32, directory cut", FolderClaimsCrc, true, 3, 1},
  };
  const std::string a = Bytes(3000, 1, true);
  const std::string b = Bytes(5000, 2, true);
  const std::string c = Bytes(4000, 3, true);
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    peer::TTempDir dir("za-repair-headers-");
    TEntry withExtra = Item("b.txt", b);
    withExtra.extra = SoundExtra;
    std::string zip = BuildZip({Item("a.txt", a), withExtra, Item("c.txt", c), Item("d/", "", 0x10)});
    if (t.CutDirectory) zip.resize(zip.find(std::string("PK\x01\x02", 4)));
    t.Spoil(zip);
    const std::string path = dir / "broken.zip";
    const std::string out = dir / "out.zip";
    WriteFile(path, zip);

    TZipArchiver zipper(nullptr);
    zipper.SetFileName(path);
    const TZARepairResult result = zipper.RepairArchive(out);
    EXPECT_EQ(result.Copied, t.Copied);
    EXPECT_EQ(result.Recovered, t.Recovered);
    EXPECT_EQ(result.Lost, 0);
    TOpenArchive repaired(out);
    for (const auto& [name, data] : {std::pair{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}) {
      std::string text;
      repaired->ExtractToString(name, text);
      EXPECT_EQ(text, data) << name;
    }
    if (peer::Available("unzip") && peer::Available("7zz")) {
      EXPECT_EQ(PeersComplain(out), "");
    }
  }
}

// A local record alone (no directory follows): deflated data, the sizes in a Zip64
// block when claimedCompSize is set, an extra area of its own otherwise.
std::string LocalRecord(const std::string& name, const std::string& data, std::optional<uint64_t> claimedCompSize,
                        const std::string& extra = "") {
  const std::string stored = RawDeflate(data);
  std::string area = extra;
  if (claimedCompSize) {
    area.clear();
    Put16(area, 1);
    Put16(area, 16);
    Put32(area, static_cast<uint32_t>(data.size()));
    Put32(area, 0);
    Put32(area, static_cast<uint32_t>(*claimedCompSize));
    Put32(area, static_cast<uint32_t>(*claimedCompSize >> 32));
  }
  std::string out;
  Put32(out, 0x04034b50);
  Put16(out, claimedCompSize ? 45 : 20);
  Put16(out, 0);
  Put16(out, data.empty() ? 0 : 8);
  Put16(out, 0x6000);
  Put16(out, 0x5A8E);
  Put32(out, Crc32(data));
  Put32(out, claimedCompSize ? 0xFFFFFFFF : static_cast<uint32_t>(data.empty() ? 0 : stored.size()));
  Put32(out, claimedCompSize ? 0xFFFFFFFF : static_cast<uint32_t>(data.size()));
  Put16(out, static_cast<uint32_t>(name.size()));
  Put16(out, static_cast<uint32_t>(area.size()));
  return out + name + area + (data.empty() ? std::string() : stored);
}

// Every item's failure reported through the handler (Ignore), by name and code.
struct TIgnoring {
  std::vector<TFailure> failures;
  void Attach(TZipArchiver& zip) {
    zip.OnProcessFileFailure = [this](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int native,
                                      int, const std::string&, TZAAction& action) {
      failures.push_back({name, native});
      action = fxaIgnore;
    };
  }
};

// A folder whose name is "/" cannot be written anew (its record must be, its extra
// area being broken): it is reported and lost, the rest repaired.
TEST(RepairHeaders, AFolderNamedBySeparatorsOnlyIsLostAndTheRestRepaired) {
  peer::TTempDir dir("za-repair-headers-");
  const std::string path = dir / "broken.zip";
  const std::string out = dir / "out.zip";
  const std::string sound = Bytes(2000, 1, true);
  WriteFile(path, LocalRecord("b.txt", sound, std::nullopt) +
                      LocalRecord("/", "", std::nullopt, std::string("\xFE\xCA\x28\x00", 4) + "abcd"));
  TZipArchiver zip(nullptr);
  zip.SetFileName(path);
  TIgnoring handler;
  handler.Attach(zip);
  const TZARepairResult result = zip.RepairArchive(out);
  EXPECT_EQ(result.Copied, 1);
  EXPECT_EQ(result.Lost, 1);
  ASSERT_EQ(handler.failures.size(), 1u);
  EXPECT_EQ(handler.failures[0].name, "/");
  EXPECT_EQ(handler.failures[0].nativeError, NativeBlankFileName);
  std::string text;
  TOpenArchive(out)->ExtractToString("b.txt", text);
  EXPECT_EQ(text, sound);
  if (peer::Available("unzip") && peer::Available("7zz")) {
    EXPECT_EQ(PeersComplain(out), "");
  }
}

// Items whose Zip64 blocks claim compressed sizes near 2^63: the work a repair or a
// merge counts from them stays a number, and each item is taken or reported.
TEST(RepairHeaders, SizesClaimedNearTwoToThe63AreCountedWithoutOverflow) {
  peer::TTempDir dir("za-repair-headers-");
  const std::string path = dir / "claims.zip";
  std::string claims;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    claims += LocalRecord(name, Bytes(100, 4, true), uint64_t{0x7FFFFFFFFFFFFFF0});
  WriteFile(path, claims);
  {
    TZipArchiver zip(nullptr);
    zip.SetFileName(path);
    TIgnoring handler;
    handler.Attach(zip);
    const TZARepairResult result = zip.RepairArchive(dir / "out.zip");
    EXPECT_EQ(result.Copied + result.Recovered + result.Lost, 3);
    EXPECT_EQ(handler.failures.size(), static_cast<size_t>(result.Lost));
  }
  const std::string target = dir / "target.zip";
  {
    TZipArchiver zip(nullptr);
    zip.SetFileName(target);
    zip.OpenArchive(fmCreate);
    zip.AddFromString("ours.txt", "ours");
    TIgnoring handler;
    handler.Attach(zip);
    try {
      zip.MergeWith(path);
    } catch (const EZAException& e) {
      ADD_FAILURE() << "items that cannot be taken are reported one by one: " << e.what();
    }
    zip.CloseArchive();
  }
  std::string ours;
  TOpenArchive(target)->ExtractToString("ours.txt", ours);
  EXPECT_EQ(ours, "ours");
  if (peer::Available("unzip") && peer::Available("7zz")) {
    EXPECT_EQ(PeersComplain(target), "");
  }
}

}  // namespace
