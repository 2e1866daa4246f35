// A repair copies a record as it lies only when its header is one readers take as
// it lies; an item whose local extra area is not a run of whole blocks is written
// anew, so that the output passes the peers' tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

using namespace reader_test;

// The item's extra area: one block of id 0xCAFE and four data bytes.
const std::string SoundExtra = std::string("\xFE\xCA\x04\x00", 4) + "abcd";

struct TCase {
  const char* What;
  uint16_t LocalBlockSize;  // the block size the local header declares (4 is sound)
  bool CutDirectory;        // the directory is rebuilt from the local headers
  int Copied;
  int Recovered;
};

TEST(RepairHeaders, ARecordIsCopiedAsItLiesOnlyWhenItsExtraAreaIsWhole) {
  const std::vector<TCase> cases = {
      {"a sound extra area", 4, false, 3, 0},
      {"a sound extra area, directory cut", 4, true, 3, 0},
      {"a block running past the area", 40, false, 2, 1},
      {"a block running past the area, directory cut", 40, true, 2, 1},
      {"a tail too short for a block", 2, false, 2, 1},
      {"a tail too short for a block, directory cut", 2, true, 2, 1},
  };
  const std::string a = Bytes(3000, 1, true);
  const std::string b = Bytes(5000, 2, true);
  const std::string c = Bytes(4000, 3, true);
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    peer::TTempDir dir("za-repair-headers-");
    TEntry withExtra = Item("b.txt", b);
    withExtra.extra = SoundExtra;
    std::string zip = BuildZip({Item("a.txt", a), withExtra, Item("c.txt", c)});
    // The local header's block size; the central header keeps its sound one.
    const size_t localExtra = zip.find("b.txt") + 5;
    zip[localExtra + 2] = static_cast<char>(t.LocalBlockSize);
    if (t.CutDirectory) zip.resize(zip.find(std::string("PK\x01\x02", 4)));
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

}  // namespace
