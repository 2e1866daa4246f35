// Merging archives other tools made - with data descriptors, Zip64 records, AES
// and traditional encryption, a stub in front - into ours and ours into theirs:
// every result passes the peers' tests and holds each taken record byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge_support.h"

using namespace merge_test;

namespace {

// One tool's archive of the p/ folder. Name is also the test's name, with "-" made "_", and the
// archive's base name.
struct TPeerArchive {
  const char* Name;
  // Run in the folder that holds p/; writes ../<Name>.zip.
  std::vector<std::string> Command;
  // The items' password. It is passed to PeerComplaints, which runs Python's test only while it is
  // empty.
  const char* Password = "";
  // Set for 7-Zip's AES archive, so that PeerComplaints leaves out unzip, which cannot test AES
  // items.
  bool Aes = false;
};

// Each command is run in Tmp/src and writes Tmp/<Name>.zip. "zip-stub" puts 3000 random bytes in
// front of a plain archive, and zip -A then adjusts its offsets to the stub. "python-zip64" forces
// Zip64 records on every file.
std::vector<TPeerArchive> PeerArchives() {
  const std::string py = peer::Python();
  return {
      {"zip", {"zip", "-qr", "../zip.zip", "p"}},
      {"zip-descriptors", {"sh", "-c", "zip -qr - p > ../zip-descriptors.zip"}},
      {"zip-zip64", {"zip", "-qr", "-fz", "../zip-zip64.zip", "p"}},
      {"zip-traditional", {"zip", "-qr", "-P", "secret", "../zip-traditional.zip", "p"}, "secret"},
      {"zip-stub", {"sh", "-c", "zip -qr ../plain.zip p && head -c 3000 /dev/urandom > ../s && cat ../s ../plain.zip "
                                "> ../zip-stub.zip && zip -qA ../zip-stub.zip"}},
      {"7zz", {"7zz", "a", "-tzip", "-bd", "-bso0", "../7zz.zip", "p"}},
      {"7zz-aes", {"7zz", "a", "-tzip", "-bd", "-bso0", "-mem=AES256", "-psecret", "../7zz-aes.zip", "p"}, "secret", true},
      {"bsdtar", {"bsdtar", "-a", "-cf", "../bsdtar.zip", "p"}},
      {"python-zip64",
       {py, "-c",
        "import zipfile,os\n"
        "with zipfile.ZipFile('../python-zip64.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
        "  for root,dirs,files in os.walk('p'):\n"
        "    for f in sorted(files):\n"
        "      with open(os.path.join(root,f),'rb') as src, z.open(os.path.join(root,f),'w',force_zip64=True) as dst:\n"
        "        dst.write(src.read())\n"}},
  };
}

// The parameter is an index into PeerArchives(), so each tool's archive is its own test case.
class MergePeers : public ::testing::TestWithParam<size_t> {
 protected:
  // A missing tool skips the whole case instead of failing it, since the archives can only be made
  // by these tools.
  void SetUp() override {
    if (!peer::Available("zip") || !peer::Available("7zz") || !peer::Available("bsdtar"))
      GTEST_SKIP() << "zip, 7zz and bsdtar are needed";
    // The 20000 repeated bytes compress well, the noise of 30000 bytes hardly at all, and the
    // empty file has no data. So the records differ in method and size.
    peer::PutFile(Tmp / "src", "p/one.txt", std::string(20000, 'x') + "one");
    peer::PutFile(Tmp / "src", "p/dir/two.bin", peer::Noise(30000, 7));
    peer::PutFile(Tmp / "src", "p/empty.txt", "");
    // Our names sit under ours/ and theirs under p/, so no name is in both and a merge takes every
    // record.
    MakeArchive(Ours, {{"ours/x.txt", std::string(5000, 'o')}, {"ours/y.bin", peer::Noise(9000, 8)}});
    OursBefore = peer::ReadFile(Ours);
  }
  // A tool's failure is reported with its output, but the path is returned anyway, and the later
  // checks then fail on it.
  std::string Make(const TPeerArchive& A) {
    const peer::TRunResult r = peer::Run(A.Command, Tmp / "src");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return Tmp / (std::string(A.Name) + ".zip");
  }
  // Opened without a mode, the target is writable, which MergeWith needs.
  static void MergeInto(const std::string& Target, const std::string& Source) {
    TZipArchiver z(nullptr);
    z.SetFileName(Target);
    z.OpenArchive();
    z.MergeWith(Source);
    z.CloseArchive();
  }

  peer::TTempDir Tmp;
  const std::string Ours = Tmp / "ours.zip";
  std::string OursBefore;
};

}  // namespace

TEST_P(MergePeers, TheirArchiveIntoOursAndOursIntoTheirs) {
  const TPeerArchive a = PeerArchives()[GetParam()];
  const std::string theirs = Make(a);
  const auto theirRecords = RawRecords(theirs);
  // The peer archive holds at least the three files, so an empty or unreadable listing fails here
  // and not in the comparisons below.
  ASSERT_GE(theirRecords.size(), 3u);
  auto expected = RawRecords(Ours);
  // map::insert keeps existing keys, but the prefixes ours/ and p/ never clash, so expected is
  // simply the union of both record sets.
  expected.insert(theirRecords.begin(), theirRecords.end());

  MergeInto(Ours, theirs);
  EXPECT_EQ(RawRecords(Ours), expected);
  EXPECT_EQ(PeerComplaints(Ours, a.Password, a.Aes), "");

  // Ours is put back as it was before the first merge, so that the second direction merges the
  // same original records.
  peer::WriteFile(Ours, OursBefore);
  const std::string target = Tmp / "target.zip";
  // A copy of theirs is the target, so the peer's own file stays as it was.
  peer::WriteFile(target, peer::ReadFile(theirs));
  MergeInto(target, Ours);
  EXPECT_EQ(RawRecords(target), expected);
  EXPECT_EQ(PeerComplaints(target, a.Password, a.Aes), "");
}

INSTANTIATE_TEST_SUITE_P(Peers, MergePeers, ::testing::Range<size_t>(0, PeerArchives().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = PeerArchives()[info.param].Name;
                           // gtest accepts only letters, digits and "_" in parameter names, so the
                           // "-" in the tool names is replaced.
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });
