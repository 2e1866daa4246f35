// Faults of the file system under an update, made through the archiver's file
// system (SetFileSystem): a temporary file that cannot be made, a source that
// cannot be opened, an archive whose Nth change fails.  Each must leave the old
// archive as it was, or fail only the item concerned.  And every road to the disk
// - finding an archive and its volumes, asking what drive a file is on, removing a
// moved folder, making an extracted item's folders - asks that file system, not
// the disk behind its back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

// The native code an archiver call failed with; -1 for another exception, 0 when
// it did not fail.
int NativeOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EZAException& e) {
    return e.NativeError();
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

class FileSystemSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      peer::PutFile(Src.Path(), name, std::string("contents of ") + name + "\n");
  }

  // An archive on disk holding Names (from Src); its bytes.
  std::string MakeArchive(const std::vector<std::string>& Names) {
    TZipArchiver z(nullptr);
    z.SetFileName(Archive);
    z.OpenArchive(fmCreate);
    z.SetBaseDir(Src.Path());
    z.BeginUpdate();
    for (const std::string& name : Names) z.AddFiles(name, 0x3F, "");
    z.EndUpdate();
    z.CloseArchive();
    return peer::ReadFile(Archive);
  }

  peer::TTempDir Work;
  peer::TTempDir Src;
  const std::string Archive = Work / "seam.zip";
};

TEST_F(FileSystemSeam, AnUpdateWhoseSavedTailCannotBeMadeLeavesTheArchiveAsItWas) {
  const std::string before = MakeArchive({"a.txt", "b.txt", "c.txt"});
  // An archive file keeps the saved tail in its update journal.
  TFailingFileSystem fs;
  fs.FailOpenOf(Archive + "-journal");
  TZipArchiver z(nullptr);
  z.SetFileSystem(&fs);
  z.SetFileName(Archive);
  z.OpenArchive();
  // Deleting the first item moves the rest: their bytes must be saved first.
  EXPECT_THROW(z.DeleteFiles("a.txt", 0x3F, ""), EZAException);
  EXPECT_EQ(z.FileCount(), 3);
  z.CloseArchive();
  EXPECT_EQ(peer::ReadFile(Archive), before);

  // The same archiver on the disk again does the update.
  z.SetFileSystem(nullptr);
  z.OpenArchive();
  z.DeleteFiles("a.txt", 0x3F, "");
  EXPECT_EQ(z.FileCount(), 2);
  z.CloseArchive();

  // A caller's stream keeps it in a temporary file.
  const std::string twoItems = peer::ReadFile(Archive);
  {
    TFileStream stream(Archive, fmOpenReadWrite);
    TFailingFileSystem noTemp;
    noTemp.FailTempFiles(true);
    z.SetFileSystem(&noTemp);
    z.OpenArchive(&stream, false);
    EXPECT_THROW(z.DeleteFiles("b.txt", 0x3F, ""), EZAException);
    EXPECT_EQ(z.FileCount(), 2);
    z.CloseArchive();
  }
  EXPECT_EQ(peer::ReadFile(Archive), twoItems);
}

TEST_F(FileSystemSeam, ASourceThatCannotBeOpenedFailsOnlyItsOwnItem) {
  MakeArchive({});
  TFailingFileSystem fs;
  fs.FailOpenOf(Src / "b.txt");
  TZipArchiver z(nullptr);
  z.SetFileSystem(&fs);
  z.SetFileName(Archive);
  z.OpenArchive();
  std::vector<std::string> failed;
  z.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation,
                               int, int, const std::string&, TZAAction& action) {
    failed.push_back(name);
    action = fxaIgnore;
  };
  z.SetBaseDir(Src.Path());
  z.AddFiles("*.txt", 0x3F, "");
  z.CloseArchive();

  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("b.txt"), std::string::npos);
  const peer::TRunResult listing = peer::Run({"unzip", "-Z1", Archive});
  EXPECT_EQ(listing.Output, "a.txt\nc.txt\n");
  EXPECT_EQ(peer::Run({"unzip", "-tq", Archive}).ExitCode, 0);
}

TEST_F(FileSystemSeam, AnArchiveWriteFailingAtAnyPointLeavesTheOldArchive) {
  const std::string before = MakeArchive({"a.txt"});
  peer::PutFile(Src.Path(), "more/d.txt", "d\n");
  peer::PutFile(Src.Path(), "more/e.txt", std::string(5000, 'e'));
  peer::PutFile(Src.Path(), "more/f.txt", "f\n");
  const auto addThree = [&](TFailingFileSystem& fs) {
    fs.CountChangesOf(Archive);
    TZipArchiver z(nullptr);
    z.SetFileSystem(&fs);
    z.SetFileName(Archive);
    z.OpenArchive();
    z.SetBaseDir(Src / "more");
    z.AddFiles("*.txt", 0x3F, "");
    z.CloseArchive();
  };

  // How many changes a whole update makes, then the same update failing at each.
  TFailingFileSystem clean;
  addThree(clean);
  ASSERT_EQ(peer::Run({"unzip", "-Z1", Archive}).Output, "a.txt\nd.txt\ne.txt\nf.txt\n");
  const int changes = clean.Changes();
  ASSERT_GE(changes, 2);
  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE("failing change " + std::to_string(n) + " of " + std::to_string(changes));
    peer::WriteFile(Archive, before);
    TFailingFileSystem fs;
    fs.FailAtChange(n);
    EXPECT_ANY_THROW(addThree(fs));
    EXPECT_EQ(peer::ReadFile(Archive), before);
  }
}

// Each road goes to the disk through the archiver's file system: what that file
// system says (a file hidden, a folder that cannot be removed, a drive it calls
// removable) is what the archiver acts on.
TEST_F(FileSystemSeam, EveryRoadToTheDiskAsksTheArchiversFileSystem) {
  struct TRoad {
    const char* What;
    // Prepares the disk and the file system; the archiver has the file system and
    // the archive's name already.
    std::function<void(TFailingFileSystem&, TZipArchiver&)> Arrange;
    std::function<void(TZipArchiver&)> Act;
    int Native;
  };
  const auto makeSplitSet = [&] {
    TZipArchiver w(nullptr);
    w.SetFileName(Archive);
    w.SetSpanningMode(TZASpanningMode::smSplitting);
    w.SpanningOptions().SetVolumeSize(vsCustom);
    w.SpanningOptions().SetCustomVolumeSize(65536);
    w.OpenArchive(fmCreate);
    const std::string noise = peer::Noise(150000, 5);  // three volumes
    w.BeginUpdate();
    w.AddFromBuffer("noise.bin", noise.data(), static_cast<int64_t>(noise.size()));
    w.EndUpdate();
    w.CloseArchive();
    ASSERT_TRUE(std::filesystem::exists(Work / "seam.z02"));
  };
  const std::vector<TRoad> roads = {
      {"an archive the file system hides is not found",
       [&](TFailingFileSystem& fs, TZipArchiver&) {
         MakeArchive({"a.txt"});
         fs.Hide(Archive);
       },
       [](TZipArchiver& z) {
         EXPECT_FALSE(z.Exists());
         z.OpenArchive(fmOpenRead | fmShareDenyNone);
       },
       NativeArchiveNotFound},
      {"a missing archive on a drive the file system calls removable is asked for by its last disk",
       [&](TFailingFileSystem& fs, TZipArchiver& z) {
         fs.CallRemovable(Work.Path());
         z.OnRequestLastVolume = [](TZABaseArchiver*, std::string&, bool& Cancel) { Cancel = true; };
       },
       [](TZipArchiver& z) { z.OpenArchive(fmOpenRead | fmShareDenyNone); }, NativeVolumeOpenFailed},
      {"a volume of a split set the file system hides is not there to read",
       [&](TFailingFileSystem& fs, TZipArchiver&) {
         makeSplitSet();
         fs.Hide(Work / "seam.z01");
       },
       [&](TZipArchiver& z) {
         z.OpenArchive(fmOpenRead | fmShareDenyNone);
         ASSERT_EQ(z.SpanningMode(), TZASpanningMode::smSplitting);
         std::string out;
         z.ExtractToString("noise.bin", out);
       },
       NativeVolumeOpenFailed},
      {"a piece of a cut archive the file system hides ends the cut there",
       [&](TFailingFileSystem& fs, TZipArchiver& z) {
         // The first piece is a whole archive: read alone, it opens.
         peer::WriteFile(Work / "cut.zip.001", MakeArchive({"a.txt", "b.txt"}));
         peer::WriteFile(Work / "cut.zip.002", "the rest of a cut");
         fs.Hide(Work / "cut.zip.002");
         z.SetFileName(Work / "cut.zip.001");
       },
       [](TZipArchiver& z) {
         z.OpenArchive(fmOpenRead | fmShareDenyNone);
         EXPECT_EQ(z.FileCount(), 2);
       },
       0},
      {"a moved folder the file system cannot remove is reported",
       [&](TFailingFileSystem& fs, TZipArchiver& z) {
         MakeArchive({});
         peer::PutFile(Src.Path(), "moved/d.txt", "d\n");
         fs.FailRemovalOf(Src / "moved");
         z.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                                     const std::string&, TZAAction& Action) { Action = fxaAbort; };
       },
       [&](TZipArchiver& z) {
         z.OpenArchive();
         z.SetBaseDir(Src.Path());
         z.MoveFiles("*.*", 10431, "");
       },
       NativeCannotDeleteFolder},
      {"a folder the file system cannot make fails the item extracted into it",
       [&](TFailingFileSystem& fs, TZipArchiver& z) {
         TZipArchiver w(nullptr);
         w.SetFileName(Archive);
         w.OpenArchive(fmCreate);
         w.BeginUpdate();
         w.AddFromBuffer("sub/a.txt", "a\n", 2);
         w.EndUpdate();
         w.CloseArchive();
         fs.FailMakingFolder("sub");
         z.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                                     const std::string&, TZAAction& Action) { Action = fxaAbort; };
       },
       [&](TZipArchiver& z) {
         z.OpenArchive(fmOpenRead | fmShareDenyNone);
         z.SetBaseDir(Work / "out");
         z.ExtractFiles("*.*", 10431, "");
       },
       NativeCannotCreateFolder},
  };
  for (const TRoad& road : roads) {
    SCOPED_TRACE(road.What);
    TFailingFileSystem fs;
    TZipArchiver z(nullptr);
    z.SetFileSystem(&fs);
    z.SetFileName(Archive);
    road.Arrange(fs, z);
    EXPECT_EQ(NativeOf([&] { road.Act(z); }), road.Native);
    z.CloseArchive();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Work.Path())) std::filesystem::remove(entry, ignored);
  }
}

}  // namespace
