// Where a repair writes and what it leaves: a set of volumes is never repaired (nor
// changed); the output takes the mode of the file it replaces, or a new file's; a
// link leads to the file that is repaired; a repair killed anywhere leaves no file
// behind, beside the archive or among the temporary files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "archiver/ZipArchiver.h"
#include "child_process.h"
#include "failing_file_system.h"
#include "peer_tools.h"
#include "volume_test_support.h"

namespace {

using namespace reader_test;
namespace fs = std::filesystem;

// Three files, the directory cut off.
std::string DamagedArchive() {
  const std::string whole = BuildZip({Item("a.txt", Bytes(3000, 1, true)), Item("b.bin", Bytes(4000, 2, false)),
                                      Item("c.txt", Bytes(5000, 3, true))});
  return whole.substr(0, whole.find(std::string("PK\x01\x02", 4)));
}

// Every file of a folder with its size and a hash of its bytes.
std::map<std::string, std::string> FilesOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string bytes = ReadFile(e.path());
    files[e.path().filename().string()] =
        std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

int ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

// Sets the process's umask for a scope.
class TUmask {
 public:
  explicit TUmask(mode_t Mask) : FSaved(::umask(Mask)) {}
  ~TUmask() { ::umask(FSaved); }
  TUmask(const TUmask&) = delete;
  TUmask& operator=(const TUmask&) = delete;

 private:
  mode_t FSaved;
};

TZARepairResult Repair(const std::string& path, const std::string& out, TZAFileSystem* files = nullptr,
                       const std::string& tempDir = "") {
  TZipArchiver zip(nullptr);
  zip.SetFileName(path);
  if (files != nullptr) zip.SetFileSystem(files);
  zip.SetTempDir(tempDir);
  zip.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int, int,
                                const std::string&, TZAAction& action) { action = fxaIgnore; };
  return zip.RepairArchive(out);
}

// A set of volumes, by any volume the repair is given, in place or into another
// file, is refused with 52: no volume changes and no output appears.
TEST(RepairOutput, ASetOfVolumesIsRefusedAndStaysAsItWas) {
  struct TCase {
    const char* What;
    std::vector<std::string> Make;  // a peer's command line, empty for our own set
    std::string Volume;             // the one the repair is given
  };
  const std::vector<TCase> cases = {
      {"our split set by its last volume", {}, "set.zip"},
      {"our split set by its first volume", {}, "set.z01"},
      {"Info-ZIP's split set by its last volume", {"zip", "-qr", "-s", "64k", "set.zip", "tree"}, "set.zip"},
      {"Info-ZIP's split set by its first volume", {"zip", "-qr", "-s", "64k", "set.zip", "tree"}, "set.z01"},
      {"7-Zip's plain cut by its first piece", {"7zz", "a", "-tzip", "-bd", "-v64k", "set.zip", "tree"},
       "set.zip.001"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (!c.Make.empty() && !peer::Available(c.Make[0])) continue;
    peer::TTempDir dir("za-repair-set-");
    voltest::MakeSmallFilesTree(dir / "tree");
    fs::create_directory(dir / "set");
    if (c.Make.empty()) {
      voltest::WriteSplitSet(dir / "set/set.zip", dir / "tree", voltest::Split(64 * 1024));
    } else {
      std::vector<std::string> argv = c.Make;
      argv.back() = "../tree";
      ASSERT_EQ(peer::Run(argv, dir / "set").ExitCode, 0);
    }
    const std::map<std::string, std::string> before = FilesOf(dir / "set");
    ASSERT_GT(before.size(), 2u);
    for (const std::string& out : {std::string(), dir / "out.zip"}) {
      SCOPED_TRACE(out);
      EXPECT_EQ(NativeErrorOf([&] { Repair(dir / ("set/" + c.Volume), out); }), NativeModifySpanning);
      EXPECT_EQ(FilesOf(dir / "set"), before);
      EXPECT_FALSE(fs::exists(dir / "out.zip"));
    }
  }
}

// The output takes the permission bits of the file it replaces (the archive, or an
// output that stood there), a new output those of a new file; a link is followed to
// the file it names, which is repaired or replaced, and stays a link.
TEST(RepairOutput, TheOutputTakesTheModeOfTheFileItReplacesAndLinksLeadToTheirFile) {
  const TUmask umask(022);
  peer::TTempDir dir("za-repair-mode-");
  const std::string path = dir / "broken.zip";
  const std::string damaged = DamagedArchive();

  WriteFile(path, damaged);
  fs::permissions(path, fs::perms(0640));
  Repair(path, "");
  EXPECT_NE(ReadFile(path), damaged);
  EXPECT_EQ(ModeOf(path), 0640);

  WriteFile(path, damaged);
  Repair(path, dir / "new.zip");
  EXPECT_EQ(ModeOf(dir / "new.zip"), 0644);
  fs::permissions(dir / "new.zip", fs::perms(0604));
  Repair(path, dir / "new.zip");
  EXPECT_EQ(ModeOf(dir / "new.zip"), 0604);

  // In place through a link, and into an output through a link.
  WriteFile(path, damaged);
  fs::create_symlink("broken.zip", dir / "link.zip");
  Repair(dir / "link.zip", "");
  EXPECT_TRUE(fs::is_symlink(dir / "link.zip"));
  EXPECT_NE(ReadFile(path), damaged);
  EXPECT_EQ(ModeOf(path), 0640);
  if (peer::Available("unzip") && peer::Available("7zz")) {
    EXPECT_EQ(PeersComplain(path), "");
  }
  WriteFile(path, damaged);
  fs::create_symlink("new.zip", dir / "out-link.zip");
  WriteFile(dir / "new.zip", "old output");
  Repair(path, dir / "out-link.zip");
  EXPECT_TRUE(fs::is_symlink(dir / "out-link.zip"));
  EXPECT_NE(ReadFile(dir / "new.zip"), "old output");
  EXPECT_EQ(ModeOf(dir / "new.zip"), 0604);
  EXPECT_EQ(ReadFile(path), damaged);
}

// A repair killed at any write of any file, in place or into another file, leaves
// the archive as it was (or, killed after its output took its place, repaired) and
// no other file, beside it or in the temporary folder.
TEST(RepairOutput, AKillAtAnyChangeLeavesNoFileBehind) {
  peer::TTempDir dir("za-repair-kill-");
  fs::create_directory(dir / "arc");
  fs::create_directory(dir / "tmp");
  const std::string path = dir / "arc/broken.zip";
  std::string damaged = DamagedArchive();
  // b.bin's data damaged: it goes through the scratch file.
  damaged[damaged.find("b.bin") + 100] ^= 0x55;
  WriteFile(path, damaged);
  int changes = 0;
  {
    TFailingFileSystem files;
    const TZARepairResult result = Repair(path, dir / "arc/out.zip", &files, dir / "tmp");
    ASSERT_EQ(result.Recovered, 1);
    changes = files.Changes();
    fs::remove(dir / "arc/out.zip");
  }
  ASSERT_GT(changes, 2);
  for (const bool inPlace : {true, false}) {
    for (int k = 1; k <= changes; ++k) {
      SCOPED_TRACE(std::to_string(k) + (inPlace ? " in place" : " into out.zip"));
      WriteFile(path, damaged);
      const int status = ExitStatusOfChild([&] {
        TFailingFileSystem files;
        files.CallAtChange(k, [] { ::kill(::getpid(), SIGKILL); });
        Repair(path, inPlace ? "" : dir / "arc/out.zip", &files, dir / "tmp");
      });
      EXPECT_EQ(status, -1) << "the repair was not killed";
      EXPECT_EQ(NamesIn(dir / "tmp"), std::vector<std::string>{});
      EXPECT_EQ(NamesIn(dir / "arc"), std::vector<std::string>{"broken.zip"});
      EXPECT_EQ(ReadFile(path), damaged);
    }
  }
}

}  // namespace
