// Updates of archives whose records are not laid out the way we write them: local
// records in another order than the directory, two entries of one name, refreshed
// items whose stored name is not in our normal form.  Whatever the layout, an
// update keeps every byte of every item it does not change.
#include <gtest/gtest.h>

#include <string>

#include "archiver/ZipArchiver.h"
#include "peer_tools.h"

namespace {

// Every entry in directory order as "name=content", and testzip()'s verdict.
std::string PythonListing(const std::string& Archive) {
  const char* script = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print("%s=%s" % (i.filename, z.read(i).decode()))
print("TESTZIP %s" % z.testzip())
)PY";
  const peer::TRunResult r = peer::Run({peer::Python(), "-c", script, Archive});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  return r.Output;
}

void Python(const std::string& Script, const std::string& Archive) {
  const peer::TRunResult r = peer::Run({peer::Python(), "-c", Script, Archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

void ExpectUnzipPasses(const std::string& Archive) {
  if (!peer::Available("unzip")) return;
  const peer::TRunResult r = peer::Run({"unzip", "-tq", Archive});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

TEST(UpdateRecords, DeletingFromAnArchiveWhoseRecordsLieInAnotherOrderKeepsTheRest) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  // Local records B, C, A; the directory lists A, B, C.
  Python(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w")
z.writestr("B.txt", "bee " * 10)
z.writestr("C.txt", "sea " * 10)
z.writestr("A.txt", "ay " * 10)
z.filelist.sort(key=lambda i: i.filename)
z.close()
)PY",
         archive);
  for (const char* victim : {"B.txt", "A.txt"}) {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    z.DeleteFiles(victim, 0x28BF, "");
    z.CloseArchive();
  }
  std::string sea;
  for (int i = 0; i < 10; ++i) sea += "sea ";
  EXPECT_EQ(PythonListing(archive), "C.txt=" + sea + "\nTESTZIP None\n");
  ExpectUnzipPasses(archive);
}

TEST(UpdateRecords, TwoEntriesOfOneNameKeepTheirOwnDataThroughAnUpdate) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  Python(R"PY(
import sys, zipfile, warnings
warnings.simplefilter("ignore")
z = zipfile.ZipFile(sys.argv[1], "w")
z.writestr("other.txt", "other")
z.writestr("x.txt", "version one")
z.writestr("x.txt", "version two")
z.close()
)PY",
         archive);
  {
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    z.DeleteFiles("other.txt", 0x28BF, "");
    z.CloseArchive();
  }
  EXPECT_EQ(PythonListing(archive), "x.txt=version one\nx.txt=version two\nTESTZIP None\n");
  ExpectUnzipPasses(archive);
}

TEST(UpdateRecords, RefreshedItemWhoseSourceFailsKeepsItsOldEntryEvenUnderAnotherStoredName) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const std::string folder = tmp / "src";
  // bsdtar stores "./a.txt"; refreshing it from disk names it "a.txt".
  Python(R"PY(
import sys, zipfile, time
z = zipfile.ZipFile(sys.argv[1], "w")
z.writestr(zipfile.ZipInfo("./a.txt", (2001, 1, 1, 0, 0, 0)), "old data")
z.writestr("b.txt", "bee")
z.close()
)PY",
         archive);
  peer::PutFile(folder, "a.txt", "new data");
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  z.SetBaseDir(folder);
  z.Options().SetOverwriteMode(omAlways);
  // The source goes away once the commit has begun: its item fails and is ignored.
  z.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase Phase, bool&) {
    if (Phase == ppStart) std::remove((folder + "/a.txt").c_str());
  };
  int failures = 0;
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                               const std::string&, TZAAction& Action) {
    ++failures;
    Action = fxaIgnore;
  };
  z.UpdateFiles("*.*", 0x28BF, "");
  z.CloseArchive();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(PythonListing(archive), "./a.txt=old data\nb.txt=bee\nTESTZIP None\n");
}

}  // namespace
