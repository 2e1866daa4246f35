// Reading split archives: Info-ZIP's (which begin with the spanning signature
// 0x08074b50 and start the directory on the volume before the last), sets whose
// names are upper case, and items whose encryption header or authentication code
// is cut by a volume boundary - extracting, testing and the password test follow
// the data into the next volume - and 7-Zip's plain cuts (x.zip.001, ...).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"
#include "volume_test_support.h"

namespace {

namespace fs = std::filesystem;
using voltest::Snapshot;

struct TOpened {
  explicit TOpened(const std::string& Archive, const std::string& Password = "") : z(nullptr) {
    z.SetFileName(Archive);
    z.SetPassword(Password);
    z.OpenArchive();
  }
  TZipArchiver z;
};

// Tests every item, then extracts all into Dest: no item may fail.
void ExpectTestAndExtractClean(TZipArchiver& z, const std::string& Dest) {
  int failures = 0;
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                               const std::string&, TZAAction& Action) {
    ++failures;
    Action = fxaIgnore;
  };
  z.TestFiles("*.*", AnyItemSearchAttr, "");
  EXPECT_EQ(failures, 0) << "testing";
  z.SetBaseDir(Dest);
  z.ExtractFiles("*.*", AnyItemSearchAttr, "");
  EXPECT_EQ(failures, 0) << "extracting";
  z.OnProcessFileFailure = nullptr;
}

// Info-ZIP's split sets of a tree, with and without its traditional encryption,
// also with the volume names in upper case: they open as split sets, test clean
// and extract to the same tree.
TEST(VolumeRead, InfoZipSplitSetsOpenTestAndExtract) {
  if (!peer::Available("zip")) GTEST_SKIP() << "zip is not installed";
  struct TCase {
    const char* What;
    std::string Password;
    bool UpperCase;
  };
  const std::vector<TCase> cases = {
      {"plain", "", false}, {"traditional encryption", "pw", false}, {"upper-case volume names", "", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    peer::TTempDir tmp;
    voltest::MakeMixedTree(tmp / "tree");
    std::vector<std::string> argv = {"zip", "-qr", "-s", "100k"};
    if (!c.Password.empty()) argv.insert(argv.end(), {"-P", c.Password});
    argv.insert(argv.end(), {"set.zip", "tree"});
    const peer::TRunResult made = peer::Run(argv, tmp.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // Info-ZIP's first volume begins with the spanning signature.
    ASSERT_EQ(peer::ReadFile(tmp / "set.z01").substr(0, 4), std::string("PK\x07\x08", 4));
    if (c.UpperCase)
      for (const std::string& name : voltest::FilesIn(tmp.Path()))
        if (name.rfind("set.z", 0) == 0 && name != "set.zip") fs::rename(tmp / name, tmp / ("set.Z" + name.substr(5)));

    TOpened o(tmp / "set.zip", c.Password);
    EXPECT_EQ(o.z.SpanningMode(), TZASpanningMode::smSplitting);
    EXPECT_EQ(o.z.FileCount(), 16);
    EXPECT_TRUE(o.z.IsFilePasswordValid("*noise-big.bin", c.Password));
    if (!c.Password.empty()) {
      EXPECT_FALSE(o.z.IsFilePasswordValid("*noise-big.bin", "wrong"));
    }
    ExpectTestAndExtractClean(o.z, tmp / "back");
    EXPECT_EQ(Snapshot(tmp / "back/tree"), Snapshot(tmp / "tree"));
  }
}

// Our own self-extracting split sets (setup.exe with the stub and the first items,
// setup.z02, ..., setup.zip; or only setup.exe and setup.zip): each opens, tests and
// extracts whole by its last volume and by its .exe, as 7-Zip reads it.
TEST(VolumeRead, SelfExtractingSplitSetsOpenByTheirLastVolumeAndByTheirExe) {
  const int64_t stubSize = static_cast<int64_t>(fs::file_size(ZA_SFX_STUB));
  struct TCase {
    const char* What;
    int64_t VolumeSize;
    size_t Volumes;  // 0: three or more
  };
  for (const TCase& c : {TCase{"several volumes", 300 * 1024, 0}, TCase{"two volumes", 8 << 20, 2}}) {
    SCOPED_TRACE(c.What);
    peer::TTempDir tmp;
    voltest::MakeMixedTree(tmp / "tree");
    {
      TZipArchiver z(nullptr);
      z.SetFileName(tmp / "setup.exe");
      z.SetSFXStub(ZA_SFX_STUB);
      z.SetSpanningMode(TZASpanningMode::smSplitting);
      z.SpanningOptions().SetVolumeSize(vsCustom);
      z.SpanningOptions().SetCustomVolumeSize(c.VolumeSize);
      z.SpanningOptions().SetFirstVolumeSize(stubSize + 1000000);
      z.OpenArchive(fmCreate);
      z.SetBaseDir(tmp / "tree");
      z.Options().SetStorePath(spRelativePath);
      z.AddFiles("*.*", AnyItemSearchAttr, "");
      z.CloseArchive();
    }
    std::vector<std::string> volumes;
    for (const std::string& name : voltest::FilesIn(tmp.Path()))
      if (name.rfind("setup.", 0) == 0) volumes.push_back(name);
    ASSERT_GE(volumes.size(), 2u);
    EXPECT_EQ(volumes.front(), "setup.exe");
    // Its first volume is the program, with the stub's permissions.
    EXPECT_EQ(fs::status(tmp / "setup.exe").permissions(), fs::status(ZA_SFX_STUB).permissions());
    EXPECT_EQ(volumes.back(), "setup.zip");
    if (c.Volumes == 2) {
      EXPECT_EQ(volumes.size(), 2u);
    } else {
      ASSERT_GE(volumes.size(), 3u);
      EXPECT_EQ(volumes[1], "setup.z02");
    }
    if (peer::Available("7zz")) {
      const peer::TRunResult r = peer::Run({"7zz", "t", "-bd", tmp / "setup.zip"});
      EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
    for (const char* name : {"setup.zip", "setup.exe"}) {
      SCOPED_TRACE(name);
      TOpened o(tmp / name);
      EXPECT_EQ(o.z.SpanningMode(), TZASpanningMode::smSplitting);
      EXPECT_EQ(o.z.FileCount(), 16);
      const std::string back = tmp / (std::string("back-") + name);
      ExpectTestAndExtractClean(o.z, back);
      EXPECT_TRUE(Snapshot(back) == Snapshot(tmp / "tree"));
    }
  }
}

// Our own sets where a volume boundary falls inside an item's encryption header
// (traditional 12 bytes, AES salt and verifier) or its AES authentication code: a
// stored filler item puts the boundary exactly there.
TEST(VolumeRead, EncryptionHeadersAndCodesCutByAVolumeBoundary) {
  constexpr int64_t kVolume = 65536;
  constexpr int64_t kRecord = 30 + 1;  // local header and a one-letter name
  constexpr int64_t kAesExtra = 11;
  constexpr int64_t kSecretSize = 3000;
  struct TCase {
    const char* What;
    TZACryptoAlgorithm Crypto;
    int64_t BytesLeftForSecret;  // what the first volume holds of the secret item's data
  };
  const std::vector<TCase> cases = {
      {"traditional header cut after 5 bytes", TZACryptoAlgorithm::caPkzipClassic, 5},
      {"AES salt cut after 7 bytes", TZACryptoAlgorithm::caAES_256, 7},
      {"AES verifier cut after its first byte", TZACryptoAlgorithm::caAES_256, 17},
      {"AES code cut after 4 bytes", TZACryptoAlgorithm::caAES_256, 18 + kSecretSize + 4},
  };
  const std::string secret = peer::Noise(static_cast<size_t>(kSecretSize), 11);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    peer::TTempDir tmp;
    const std::string archive = tmp / "set.zip";
    const bool aes = c.Crypto != TZACryptoAlgorithm::caPkzipClassic;
    const int64_t secretRecord = kRecord + (aes ? kAesExtra : 0);
    const int64_t filler = kVolume - kRecord - secretRecord - c.BytesLeftForSecret;
    {
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      z.SetSpanningMode(TZASpanningMode::smSplitting);
      z.SpanningOptions().SetVolumeSize(vsCustom);
      z.SpanningOptions().SetCustomVolumeSize(kVolume);
      z.SetCompressionLevel(clNone);
      z.SetEncryptionMethod(c.Crypto);
      z.OpenArchive(0xFF00);
      z.BeginUpdate();
      const std::string fill = peer::Noise(static_cast<size_t>(filler), 5);
      z.AddFromBuffer("a", fill.data(), filler);
      z.SetPassword("pw");
      z.AddFromBuffer("s", secret.data(), kSecretSize);
      z.EndUpdate();
      z.CloseArchive();
    }
    ASSERT_EQ(fs::file_size(tmp / "set.z01"), static_cast<uintmax_t>(kVolume));

    TOpened o(archive, "pw");
    EXPECT_TRUE(o.z.IsFilePasswordValid("s", "pw"));
    EXPECT_FALSE(o.z.IsFilePasswordValid("s", "wrong"));
    std::string back(static_cast<size_t>(kSecretSize), '\0');
    o.z.ExtractToBuffer("s", back.data(), kSecretSize, 0);
    EXPECT_EQ(back, secret);
    o.z.TestFiles("*.*", AnyItemSearchAttr, "");
    if (peer::Available("7zz")) {
      const peer::TRunResult r = peer::Run({"7zz", "t", "-ppw", archive});
      EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
  }
}

// 7-Zip's volumes are one archive cut at fixed sizes (set.zip.001, .002 ...), not
// a zip split set: opened by its first piece, the pieces are read back to back -
// plain and AES-256 - and the archive is read-only (no piece could grow).
TEST(VolumeRead, SevenZipPlainCutsOpenByTheirFirstPiece) {
  if (!peer::Available("7zz")) GTEST_SKIP() << "7zz is not installed";
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "AES-256");
    peer::TTempDir tmp;
    voltest::MakeMixedTree(tmp / "tree");
    std::vector<std::string> argv = {"7zz", "a", "-tzip", "-v100k"};
    if (!password.empty()) argv.insert(argv.end(), {"-mem=AES256", "-p" + password});
    argv.insert(argv.end(), {"set.zip", "tree"});
    const peer::TRunResult made = peer::Run(argv, tmp.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    ASSERT_TRUE(fs::exists(tmp / "set.zip.003"));

    TOpened o(tmp / "set.zip.001", password);
    EXPECT_EQ(o.z.SpanningMode(), TZASpanningMode::smNone);
    EXPECT_EQ(o.z.FileCount(), 16);
    if (!password.empty()) {
      EXPECT_TRUE(o.z.IsFilePasswordValid("*noise-big.bin", password));
      EXPECT_FALSE(o.z.IsFilePasswordValid("*noise-big.bin", "wrong"));
    }
    ExpectTestAndExtractClean(o.z, tmp / "back");
    EXPECT_EQ(Snapshot(tmp / "back/tree"), Snapshot(tmp / "tree"));
    try {
      o.z.AddFromString("more.txt", "more");
      ADD_FAILURE() << "a cut archive was changed";
    } catch (const EZAException& e) {
      EXPECT_EQ(e.NativeError(), NativeReadOnlyArchive) << e.what();
    }
  }
}

}  // namespace
