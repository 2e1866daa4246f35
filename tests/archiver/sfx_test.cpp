// Self-extracting archives: MakeSFX from an open, a closed and an in-memory
// archive, a stub set before creation, and the made file run as the program it is.
// Nothing that exists is emptied or changed when MakeSFX refuses, fails or is
// cancelled.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "child_process.h"
#include "failing_file_system.h"
#include "merge_support.h"

using namespace merge_test;
using reader_test::NativeErrorOf;

namespace {

const TFiles Files = {{"top.txt", "top of the tree"},
                      {"docs/readme.txt", std::string(30000, 'r')},
                      {"docs/deep/noise.bin", peer::Noise(200000, 5)},
                      {"empty.txt", ""}};

// The tree a run of the file left in Folder: relative path -> content.
std::map<std::string, std::string> FilesIn(const std::string& Folder) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Folder))
    if (e.is_regular_file()) tree[std::filesystem::relative(e.path(), Folder).string()] = peer::ReadFile(e.path());
  return tree;
}

std::map<std::string, std::string> Expected() { return {Files.begin(), Files.end()}; }

// The names in Folder, sorted.
std::vector<std::string> Entries(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Python's view of the offsets: every entry's local-header offset, then the
// directory's.
std::string Offsets(const std::string& Path) {
  return peer::Run({peer::Python(), "-c",
                    "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                    "print([i.header_offset for i in z.infolist()], z.start_dir)",
                    Path})
      .Output;
}

class Sfx : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeArchive(Archive, Files);
    ArchiveBefore = peer::ReadFile(Archive);
  }
  // Runs Sfx in an empty folder; the tree it made.
  std::map<std::string, std::string> Run(const std::string& Sfx) {
    std::filesystem::permissions(Sfx, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    const std::string folder = Tmp / ("run" + std::to_string(++FRuns));
    std::filesystem::create_directory(folder);
    const peer::TRunResult r = peer::Run({Sfx}, folder);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return FilesIn(folder);
  }
  // What zip -A makes of the stub and the archive joined.
  std::string ZipAdjusted() {
    const std::string joined = Tmp / "joined.zip";
    peer::WriteFile(joined, peer::ReadFile(ZA_SFX_STUB) + ArchiveBefore);
    const peer::TRunResult r = peer::Run({"zip", "-qA", joined});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return joined;
  }
  // How many changes to the disk a self-extracting copy of the archive over Stub
  // takes (made once under another name, then removed).
  int ChangesOfACopy(const std::string& Stub) {
    TFailingFileSystem counter;
    TZipArchiver z(nullptr);
    z.SetFileSystem(&counter);
    z.SetSFXStub(Stub);
    z.SetFileName(Archive);
    z.MakeSFX(Tmp / "probe");
    std::filesystem::remove(Tmp / "probe");
    return counter.Changes();
  }

  peer::TTempDir Tmp;
  const std::string Archive = Tmp / "a.zip";
  const std::string Made = Tmp / "a-sfx";
  std::string ArchiveBefore;
  int FRuns = 0;
};

}  // namespace

// The sanitizer build's stub program is tens of megabytes of instrumented code:
// peers do not look that far for an archive behind a stub, so the tests that run
// the stub and hand its result to peers are left to the plain build.
#ifdef ZA_SANITIZED_BUILD
#define SKIP_WHERE_THE_STUB_IS_INSTRUMENTED() GTEST_SKIP() << "instrumented stub too large for peers"
#else
#define SKIP_WHERE_THE_STUB_IS_INSTRUMENTED() (void)0
#endif

TEST_F(Sfx, MadeFromAnOpenAClosedOrAnInMemoryArchiveItRunsAndExtractsItsTree) {
  SKIP_WHERE_THE_STUB_IS_INSTRUMENTED();
  struct TCase {
    const char* What;
    int Kind;  // 0 closed, 1 open, 2 in memory
  };
  for (const TCase c : {TCase{"closed", 0}, TCase{"open", 1}, TCase{"in memory", 2}}) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(Made);
    TZipArchiver z(nullptr);
    if (c.Kind == 2) {
      z.SetInMemory(true);
      z.OpenArchive();
      AddTexts(z, Files);
    } else {
      z.SetFileName(Archive);
      if (c.Kind == 1) z.OpenArchive();
    }
    // Set only now: a stub set before an archive is created goes in front of it.
    z.SetSFXStub(ZA_SFX_STUB);
    z.MakeSFX(Made);
    z.CloseArchive();
    EXPECT_EQ(peer::ReadFile(Archive), ArchiveBefore);
    EXPECT_EQ(Run(Made), Expected());
    EXPECT_EQ(PeerComplaints(Made), "");
    if (c.Kind != 2 && peer::Available("zip")) {
      EXPECT_EQ(Offsets(Made), Offsets(ZipAdjusted()));
    }
    // The made file takes the stub's permission to run.
    EXPECT_NE(std::filesystem::status(Made).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
  }
}

TEST_F(Sfx, AnArchiveWhoseRecordsDeferTheirCrcToADescriptorGetsTheRightOffsets) {
  SKIP_WHERE_THE_STUB_IS_INSTRUMENTED();
  if (!peer::Available("zip")) GTEST_SKIP() << "zip is needed";
  for (const auto& [name, text] : Files) peer::PutFile(Tmp / "tree", name, text);
  ASSERT_EQ(peer::Run({"sh", "-c", "zip -qr - . > ../streamed.zip"}, Tmp / "tree").ExitCode, 0);
  TZipArchiver z(nullptr);
  z.SetSFXStub(ZA_SFX_STUB);
  z.SetFileName(Tmp / "streamed.zip");
  z.MakeSFX(Made);
  EXPECT_EQ(Run(Made), Expected());
  EXPECT_EQ(PeerComplaints(Made), "");
}

TEST_F(Sfx, AStubSetBeforeCreationMakesASelfExtractingArchiveThatOpensAgain) {
  SKIP_WHERE_THE_STUB_IS_INSTRUMENTED();
  const std::string exe = Tmp / "setup.exe";
  TZipArchiver z(nullptr);
  z.SetSFXStub(ZA_SFX_STUB);
  z.SetFileName(exe);
  z.OpenArchive(fmCreate);
  AddTexts(z, Files);
  z.CloseArchive();
  const std::string stub = peer::ReadFile(ZA_SFX_STUB);
  EXPECT_EQ(peer::ReadFile(exe).substr(0, stub.size()), stub);
  // It is a program from the start, with the stub's permissions.
  EXPECT_EQ(std::filesystem::status(exe).permissions(), std::filesystem::status(ZA_SFX_STUB).permissions());
  EXPECT_EQ(Run(exe), Expected());
  EXPECT_EQ(PeerComplaints(exe), "");

  // Opened again, it is an archive with data in front: MakeSFX refuses it.
  TZipArchiver again(nullptr);
  again.SetFileName(exe);
  again.OpenArchive();
  EXPECT_EQ(again.FileCount(), 4);
  TStringStream bytes;
  again.ExtractToStream("docs/deep/noise.bin", &bytes);
  EXPECT_EQ(bytes.DataString(), Files[2].second);
  again.SetSFXStub(ZA_SFX_STUB);
  EXPECT_EQ(NativeErrorOf([&] { again.MakeSFX(Made); }), NativeAlreadyHasSFX);
  EXPECT_FALSE(std::filesystem::exists(Made));

  // A stub that cannot be read fails the creation before the old file is emptied.
  again.CloseArchive();
  const std::string before = peer::ReadFile(exe);
  again.SetSFXStub(Tmp / "no-such-stub");
  EXPECT_THROW(again.OpenArchive(fmCreate), EStreamError);
  EXPECT_EQ(peer::ReadFile(exe), before);
}

// An archive without items behind a stub: peers find its empty directory as they
// find it in the stub and the archive joined by cat, and items added to it later
// run out of the program.
TEST_F(Sfx, AnEmptyArchiveMadeSelfExtractingOpensEverywhereAndTakesItems) {
  SKIP_WHERE_THE_STUB_IS_INSTRUMENTED();
  const std::string empty = Tmp / "empty.zip";
  MakeArchive(empty, {});
  const std::string joined = Tmp / "joined.exe";
  peer::WriteFile(joined, peer::ReadFile(ZA_SFX_STUB) + peer::ReadFile(empty));
  const std::string created = Tmp / "created.exe";
  {
    TZipArchiver z(nullptr);
    z.SetFileName(empty);
    z.SetSFXStub(ZA_SFX_STUB);
    z.MakeSFX(Made);
    // A stub set before an empty archive is created goes in front of it the same way.
    z.SetFileName(created);
    z.OpenArchive(fmCreate);
    z.CloseArchive();
  }
  const auto exitCode = [](const std::vector<std::string>& Argv) { return peer::Run(Argv).ExitCode; };
  for (const std::string& file : {Made, created}) {
    SCOPED_TRACE(file);
    if (peer::Available("7zz")) {
      EXPECT_EQ(exitCode({"7zz", "t", "-bd", file}), 0);
    }
    // unzip calls an empty archive a warning (1), a directory it cannot find an error.
    if (peer::Available("unzip")) {
      EXPECT_EQ(exitCode({"unzip", "-tq", file}), exitCode({"unzip", "-tq", joined}));
    }
    EXPECT_EQ(exitCode({peer::Python(), "-c", "import zipfile,sys\nzipfile.ZipFile(sys.argv[1])", file}), 0);

    TZipArchiver z(nullptr);
    z.SetFileName(file);
    z.OpenArchive();
    EXPECT_EQ(z.FileCount(), 0);
    AddTexts(z, Files);
    z.CloseArchive();
    EXPECT_EQ(PeerComplaints(file), "");
    EXPECT_EQ(Run(file), Expected());
  }
}

TEST_F(Sfx, RefusalsComeBeforeAnyFileIsMadeOrEmptied) {
  peer::WriteFile(Made, "what was here before");
  std::filesystem::create_symlink(Archive, Tmp / "link.zip");
  std::filesystem::create_hard_link(ZA_SFX_STUB, Tmp / "stub-link");
  TZipArchiver z(nullptr);
  z.SetFileName(Archive);
  EXPECT_EQ(NativeErrorOf([&] { z.MakeSFX(Made); }), NativeNoSFXStub);
  z.SetSFXStub(Tmp / "missing-stub");
  EXPECT_EQ(NativeErrorOf([&] { z.MakeSFX(Made); }), NativeSFXStubNotFound);
  z.SetSFXStub(ZA_SFX_STUB);
  for (const std::string& target : {Archive, Tmp / "link.zip", Tmp / "stub-link"})
    EXPECT_EQ(NativeErrorOf([&] { z.MakeSFX(target); }), NativeCannotCreateFile) << target;
  z.OpenArchive();
  EXPECT_EQ(NativeErrorOf([&] { z.MakeSFX(Archive); }), NativeCannotCreateFile);
  z.CloseArchive();
  z.SetSpanningMode(TZASpanningMode::smSplitting);
  EXPECT_EQ(NativeErrorOf([&] { z.MakeSFX(Made); }), NativeSFXOnVolumes);
  // A split set, closed or open, by its last volume.
  const std::string split = Tmp / "split.zip";
  {
    TZipArchiver w(nullptr);
    w.SetFileName(split);
    w.SetSpanningMode(TZASpanningMode::smSplitting);
    w.SpanningOptions().SetVolumeSize(vsCustom);
    w.SpanningOptions().SetCustomVolumeSize(100000);
    w.OpenArchive(fmCreate);
    AddTexts(w, Files);
    w.CloseArchive();
  }
  ASSERT_TRUE(std::filesystem::exists(Tmp / "split.z01"));
  TZipArchiver v(nullptr);
  v.SetSFXStub(ZA_SFX_STUB);
  v.SetFileName(split);
  EXPECT_EQ(NativeErrorOf([&] { v.MakeSFX(Made); }), NativeSFXOnVolumes);
  v.OpenArchive();
  EXPECT_EQ(NativeErrorOf([&] { v.MakeSFX(Made); }), NativeSFXOnVolumes);
  v.CloseArchive();

  EXPECT_EQ(peer::ReadFile(Archive), ArchiveBefore);
  EXPECT_EQ(peer::ReadFile(Made), "what was here before");
  EXPECT_EQ(peer::ReadFile(Tmp / "stub-link"), peer::ReadFile(ZA_SFX_STUB));
}

// A process killed while it makes the file leaves nothing beside the old one: the
// copy has no name until it is complete.
TEST_F(Sfx, AKillAtAnyWriteLeavesNoNewFileAndTheOldOneAsItWas) {
  // A stand-in for the stub program: a kill at every write of a real one (tens of
  // megabytes in a sanitizer build) makes the test slower, not stronger.
  const std::string stub = Tmp / "stub.bin";
  peer::WriteFile(stub, peer::Noise(70000, 5));
  peer::WriteFile(Made, "what was here before");
  const std::vector<std::string> before = Entries(Tmp.Path());
  const int changes = ChangesOfACopy(stub);
  ASSERT_GT(changes, 2);
  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    const int status = ExitStatusOfChild([&] {
      TFailingFileSystem fs;
      fs.CallAtChange(n, [] { ::_exit(0); });
      TZipArchiver z(nullptr);
      z.SetFileSystem(&fs);
      z.SetSFXStub(stub);
      z.SetFileName(Archive);
      z.MakeSFX(Made);
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Entries(Tmp.Path()), before);
    EXPECT_EQ(peer::ReadFile(Made), "what was here before");
  }
}

TEST_F(Sfx, AFailedOrCancelledCopyLeavesNoNewFileAndTheOldOneAsItWas) {
  peer::WriteFile(Made, "what was here before");
  const std::vector<std::string> before = Entries(Tmp.Path());

  // Every write and flush of the new file, failed in turn.
  const int changes = ChangesOfACopy(ZA_SFX_STUB);
  ASSERT_GT(changes, 2);
  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE(n);
    TFailingFileSystem fs;
    fs.FailAtChange(n);
    TZipArchiver z(nullptr);
    z.SetFileSystem(&fs);
    z.SetSFXStub(ZA_SFX_STUB);
    z.SetFileName(Archive);
    EXPECT_THROW(z.MakeSFX(Made), std::exception);
    EXPECT_EQ(Entries(Tmp.Path()), before);
    EXPECT_EQ(peer::ReadFile(Made), "what was here before");
  }

  // A cancel while appending returns, and leaves nothing either.
  TZipArchiver z(nullptr);
  z.SetSFXStub(ZA_SFX_STUB);
  z.SetFileName(Archive);
  z.OnFileProgress = [](TZABaseArchiver*, const std::string&, double, TZAProcessOperation operation,
                        TZAProgressPhase phase, bool& cancel) {
    EXPECT_EQ(operation, poMakeSFX);
    cancel = phase == ppProcess;
  };
  z.MakeSFX(Made);
  EXPECT_EQ(Entries(Tmp.Path()), before);
  EXPECT_EQ(peer::ReadFile(Made), "what was here before");
  EXPECT_EQ(peer::ReadFile(Archive), ArchiveBefore);
}
