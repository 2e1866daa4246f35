// An archive of 65,535 entries or more needs the Zip64 end record and locator
// (the 16-bit entry counts of the end record overflow), even with Zip64Mode
// disabled; every peer must still read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

uint32_t U32At(const std::string& B, size_t Off) {
  return static_cast<uint32_t>(static_cast<uint8_t>(B[Off])) |
         static_cast<uint32_t>(static_cast<uint8_t>(B[Off + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(B[Off + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(B[Off + 3])) << 24;
}

uint16_t U16At(const std::string& B, size_t Off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(B[Off]) | static_cast<uint8_t>(B[Off + 1]) << 8);
}

void WriteArchiveOf(const std::string& Path, int Entries) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(0xFF00);
  // One update for all of them: each AddFromBuffer nests inside it.
  z.BeginUpdate();
  for (int i = 0; i < Entries; ++i) {
    const std::string name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt";
    z.AddFromBuffer(name, name.data(), i % 1000 == 0 ? static_cast<int64_t>(name.size()) : 0);
  }
  z.EndUpdate();
  z.CloseArchive();
}

TEST(WriteZip64End, From65535EntriesTheZip64RecordsAreWrittenAndPeersReadThem) {
  peer::TTempDir tmp;
  struct TRow {
    int Entries;
    bool Zip64;
  };
  // The boundary itself: 65,534 entries still fit the 16-bit counts, so only the
  // larger archive is worth its time here.
  for (const TRow row : {TRow{65535, true}}) {
    const std::string path = tmp / ("n" + std::to_string(row.Entries) + ".zip");
    WriteArchiveOf(path, row.Entries);
    const std::string bytes = peer::ReadFile(path);
    ASSERT_GT(bytes.size(), 22u + 20u + 56u);
    const size_t end = bytes.size() - 22;
    ASSERT_EQ(U32At(bytes, end), 0x06054b50u);
    const size_t locator = end - 20;
    EXPECT_EQ(U32At(bytes, locator) == 0x07064b50u, row.Zip64) << row.Entries;
    if (row.Zip64) {
      EXPECT_EQ(U16At(bytes, end + 10), 0xFFFF);  // entries in the central directory
      EXPECT_EQ(U32At(bytes, end - 20 - 56), 0x06064b50u);
    } else {
      EXPECT_EQ(U16At(bytes, end + 10), row.Entries);
    }

    const std::string count = std::to_string(row.Entries) + " None\n";
    const peer::TRunResult py = peer::Run(
        {peer::Python(), "-c",
         "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), z.testzip())", path});
    EXPECT_EQ(py.Output, count);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"unzip", "-tqq", path}, {"7zz", "t", path}, {"bsdtar", "-tf", path}}) {
      if (!peer::Available(argv[0])) continue;
      const peer::TRunResult r = peer::Run(argv);
      EXPECT_EQ(r.ExitCode, 0) << argv[0] << " " << row.Entries << "\n" << r.Output.substr(0, 2000);
      if (argv[0] == "bsdtar") {
        EXPECT_EQ(std::count(r.Output.begin(), r.Output.end(), '\n'), row.Entries);
      }
    }
  }
}

}  // namespace
