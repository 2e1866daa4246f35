// Split archives this archiver writes: the volume files it makes, that no header
// straddles two volumes, and that every peer reads the set - 7-Zip tests it from
// its last volume, Info-ZIP joins it (zip -s 0) and tests the joined file - and
// that it extracts here to the same tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"
#include "volume_test_support.h"

namespace {

using voltest::FilesIn;
using voltest::Snapshot;
using voltest::TSplitOptions;
using voltest::WriteSplitSet;

// Extracts the set whose last volume is Archive into Dest with our own reader.
void ExtractHere(const std::string& Archive, const std::string& Dest, const std::string& Password = "") {
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  z.SetPassword(Password);
  z.OpenArchive();
  EXPECT_EQ(z.SpanningMode(), TZASpanningMode::smSplitting);
  z.SetBaseDir(Dest);
  z.ExtractFiles("*.*", AnyItemSearchAttr, "");
  z.CloseArchive();
}

struct TSetCase {
  const char* What;
  void (*Make)(const std::string&);
  TSplitOptions Options;
  // No item crosses more than one volume boundary: Info-ZIP can join the set.
  bool InfoZipJoins;
};

TEST(VolumeWrite, SplitSetsPassEveryPeerAndExtractToTheSameTree) {
  const std::vector<TSetCase> cases = {
      {"mixed tree in 400 KB volumes", voltest::MakeMixedTree, voltest::Split(400 * 1024), false},
      {"small files in 400 KB volumes", voltest::MakeSmallFilesTree, voltest::Split(400 * 1024), true},
      {"one incompressible file in 64 KB volumes", voltest::MakeOneBigFile, voltest::Split(65536), false},
      {"first volume of its own size", voltest::MakeMixedTree, voltest::Split(300 * 1024, 100 * 1024), false},
      {"traditional encryption, items crossing many volumes", voltest::MakeOneBigFile,
       voltest::Split(65536, 0, "secret"), false},
      {"traditional encryption, small files", voltest::MakeSmallFilesTree, voltest::Split(400 * 1024, 0, "secret"),
       true},
      {"AES-256, items crossing many volumes", voltest::MakeOneBigFile,
       voltest::Split(65536, 0, "secret", TZACryptoAlgorithm::caAES_256), false},
      {"AES-256, small files", voltest::MakeSmallFilesTree,
       voltest::Split(400 * 1024, 0, "secret", TZACryptoAlgorithm::caAES_256), true},
  };
  for (const TSetCase& c : cases) {
    SCOPED_TRACE(c.What);
    peer::TTempDir tmp;
    const std::string src = tmp / "src";
    c.Make(src);
    const std::string out = tmp / "out";
    std::filesystem::create_directories(out);
    const std::string archive = out + "/set.zip";
    WriteSplitSet(archive, src, c.Options);

    // Every volume but the last is named .zNN, lower case, and keeps its limit.
    const std::vector<std::string> files = FilesIn(out);
    ASSERT_GE(files.size(), 3u);
    for (size_t i = 0; i + 1 < files.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "set.z%02zu", i + 1);
      EXPECT_EQ(files[i], name);
      const int64_t limit = i == 0 && c.Options.FirstVolumeSize > 0 ? c.Options.FirstVolumeSize : c.Options.VolumeSize;
      EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(out + "/" + files[i])), limit);
    }
    EXPECT_EQ(files.back(), "set.zip");

    if (peer::Available("7zz")) {
      std::vector<std::string> argv = {"7zz", "t", archive};
      if (!c.Options.Password.empty()) argv.push_back("-p" + c.Options.Password);
      const peer::TRunResult r = peer::Run(argv);
      EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
    if (c.InfoZipJoins && peer::Available("zip") && peer::Available("unzip") && peer::Available("7zz")) {
      const std::string joined = tmp / "joined.zip";
      const peer::TRunResult j = peer::Run({"zip", "-s", "0", archive, "--out", joined});
      EXPECT_EQ(j.ExitCode, 0) << j.Output;
      // unzip has no AES: 7-Zip tests the joined AES archive.
      const bool aes = c.Options.Crypto != TZACryptoAlgorithm::caPkzipClassic;
      std::vector<std::string> argv = aes ? std::vector<std::string>{"7zz", "t", "-psecret", joined}
                                          : std::vector<std::string>{"unzip", "-t"};
      if (!aes && !c.Options.Password.empty()) argv.insert(argv.end(), {"-P", c.Options.Password});
      if (!aes) argv.push_back(joined);
      const peer::TRunResult t = peer::Run(argv);
      EXPECT_EQ(t.ExitCode, 0) << t.Output;
    }

    const std::string back = tmp / "back";
    ExtractHere(archive, back, c.Options.Password);
    EXPECT_EQ(Snapshot(back), Snapshot(src));
  }
}

}  // namespace
