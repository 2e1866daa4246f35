// An update killed at any moment: a child process runs the update through a file
// system that ends the process right after its Nth write, resize or flush, for
// every N the update makes; the next open must find the archive byte-identical to
// the one before or the one after the update, pass unzip -t, and leave no file of
// the update behind.  A new archive created over an old one is such an update
// too: the old archive stands until the new one's first commit is complete.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "child_process.h"
#include "failing_file_system.h"
#include "peer_tools.h"

namespace {

const time_t FixedTime = 1700000000;

void AddText(TZipArchiver& Z, const std::string& Name, const std::string& Text) {
  Z.AddFromBuffer(Name, Text.data(), static_cast<int64_t>(Text.size()), 0x20, FixedTime);
}

std::string MakeArchive(const std::string& Path) {
  TZipArchiver z(nullptr);
  z.SetFileName(Path);
  z.OpenArchive(fmCreate);
  z.BeginUpdate();
  for (int i = 0; i < 4; ++i) AddText(z, "file" + std::to_string(i) + ".txt", peer::Noise(3000 + i * 500, i));
  z.EndUpdate();
  z.CloseArchive();
  return peer::ReadFile(Path);
}

struct TUpdateCase {
  const char* Name;
  std::function<void(TZipArchiver&)> Run;
};

const std::vector<TUpdateCase> Updates = {
    {"add", [](TZipArchiver& z) { AddText(z, "new.txt", peer::Noise(5000, 9)); }},
    {"delete", [](TZipArchiver& z) { z.DeleteFiles("file1.txt", 0x3F, ""); }},
    {"rename", [](TZipArchiver& z) { z.RenameFile("file0.txt", "renamed-first.txt"); }},
    {"comment", [](TZipArchiver& z) { z.SetComment("a new comment"); }},
};

// Opens Path through Fs and runs Update; the bytes of the archive afterwards.
void RunUpdate(const std::string& Path, TZAFileSystem* Fs, const TUpdateCase& Update) {
  TZipArchiver z(nullptr);
  z.SetFileSystem(Fs);
  z.SetFileName(Path);
  z.OpenArchive();
  Update.Run(z);
  z.CloseArchive();
}

std::vector<std::string> FolderEntries(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST(UpdateCrash, AnUpdateKilledAfterAnyWriteLeavesTheOldOrTheNewArchive) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  for (const TUpdateCase& update : Updates) {
    SCOPED_TRACE(update.Name);
    const std::string before = MakeArchive(archive);
    TFailingFileSystem counter;
    RunUpdate(archive, &counter, update);
    const std::string after = peer::ReadFile(archive);
    ASSERT_NE(before, after);
    const int changes = counter.Changes();
    ASSERT_GT(changes, 2);

    int keptOld = 0;
    int keptNew = 0;
    for (int n = 1; n <= changes; ++n) {
      SCOPED_TRACE("killed after change " + std::to_string(n));
      peer::WriteFile(archive, before);
      const int status = ExitStatusOfChild([&] {
        TFailingFileSystem fs;
        fs.CallAtChange(n, [] { ::_exit(0); });
        RunUpdate(archive, &fs, update);
      });
      ASSERT_EQ(status, 0);  // 1: not killed, the update made fewer changes this time

      // The next open rolls an interrupted update back.
      {
        TZipArchiver z(nullptr);
        z.SetFileName(archive);
        z.OpenArchive();
        z.CloseArchive();
      }
      const std::string now = peer::ReadFile(archive);
      ASSERT_TRUE(now == before || now == after);
      (now == before ? keptOld : keptNew) += 1;
      EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"a.zip"});
      if (peer::Available("unzip")) {
        const peer::TRunResult r = peer::Run({"unzip", "-tq", archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
      }
    }
    // The commit point is the journal's deletion, after the last change counted
    // here: every kill before it rolls back.
    EXPECT_EQ(keptOld, changes);
    EXPECT_EQ(keptNew, 0);
  }
}

TEST(UpdateCrash, AJournalThatCannotBeDeletedFailsTheUpdateAndKeepsTheOldArchive) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const std::string before = MakeArchive(archive);
  TFailingFileSystem fs;
  fs.FailDeleteOf(archive + "-journal");
  TZipArchiver z(nullptr);
  z.SetFileSystem(&fs);
  z.SetFileName(archive);
  z.OpenArchive();
  EXPECT_THROW(z.DeleteFiles("file1.txt", 0x3F, ""), EZAException);
  EXPECT_EQ(z.FileCount(), 4);
  z.CloseArchive();
  EXPECT_EQ(peer::ReadFile(archive), before);
  // The journal left behind names the same old bytes: the next open keeps them.
  z.SetFileSystem(nullptr);
  z.OpenArchive();
  EXPECT_EQ(z.FileCount(), 4);
  z.CloseArchive();
  EXPECT_EQ(peer::ReadFile(archive), before);
  EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"a.zip"});
}

TEST(UpdateCrash, AnInterruptedUpdateOfAReadOnlyArchiveIsRefusedUntilItCanBeRolledBack) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const std::string before = MakeArchive(archive);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFailingFileSystem fs;
    fs.CallAtChange(3, [] { ::_exit(0); });
    RunUpdate(archive, &fs, Updates[1]);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The archive cannot be opened for writing (as a read-only file would for any
  // user but root).
  TFailingFileSystem readOnly;
  readOnly.FailOpenOf(archive);
  TZipArchiver z(nullptr);
  z.SetFileSystem(&readOnly);
  z.SetFileName(archive);
  try {
    z.OpenArchive();
    FAIL() << "opened an archive whose interrupted update waits";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 32);
    EXPECT_NE(std::string(e.what()).find("interrupted update"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(std::filesystem::exists(archive + "-journal"));
  z.SetFileSystem(nullptr);
  z.OpenArchive();
  z.CloseArchive();
  EXPECT_EQ(peer::ReadFile(archive), before);
}

// An archive left with its journal by an update killed halfway, and the journal
// kept by a folder that takes no change (as a read-only folder does to anyone but
// root): the first open rolls the archive back and says what it needs; a later
// open finds the rollback done and writes nothing again.
TEST(UpdateCrash, AJournalThatCannotBeRemovedAsksForTheFolderAndIsNotRolledBackTwice) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const std::string journal = archive + "-journal";
  const std::string before = MakeArchive(archive);
  const int status = ExitStatusOfChild([&] {
    TFailingFileSystem fs;
    fs.CountChangesOf(archive);
    fs.CallAtChange(2, [] { ::_exit(0); });
    RunUpdate(archive, &fs, Updates[2]);
  });
  ASSERT_EQ(status, 0);
  ASSERT_NE(peer::ReadFile(archive), before);
  for (int open = 1; open <= 2; ++open) {
    SCOPED_TRACE("open " + std::to_string(open));
    TFailingFileSystem fs;
    fs.FailDeleteOf(journal);
    fs.CountChangesOf(archive);
    TZipArchiver z(nullptr);
    z.SetFileSystem(&fs);
    z.SetFileName(archive);
    try {
      z.OpenArchive();
      FAIL() << "opened an archive whose journal stays";
    } catch (const EZAException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("write access to the folder \"" + tmp.Path()), std::string::npos) << message;
      EXPECT_EQ(message.find("open it with write access"), std::string::npos) << message;
    }
    EXPECT_EQ(peer::ReadFile(archive), before);
    EXPECT_TRUE(std::filesystem::exists(journal));
    // Rolled back by the first open; the second only reads, and flushes what it
    // found in place before it would let the journal go.
    if (open == 2) {
      EXPECT_LE(fs.Changes(), 1);
    }
  }
  TZipArchiver z(nullptr);
  z.SetFileName(archive);
  z.OpenArchive();
  EXPECT_EQ(z.FileCount(), 4);
  z.CloseArchive();
  EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"a.zip"});
}

// Another process killed in its update, once before it touched the archive (just
// after its journal was written) and once after: an archiver that had the archive
// open before commits after it all the same, at once when the archive was left
// untouched, and after an "archive changed" (which reads it again) otherwise.
TEST(UpdateCrash, AWriterKilledInItsUpdateDoesNotStopTheCommitsOfOthers) {
  struct TKill {
    const char* Name;
    bool JournalOnly;  // killed after the last change of its journal, else the first of the archive
    bool Changed;      // the archive needs its bytes back: the other archiver reads it again
  };
  const TKill kills[] = {{"after its journal", true, false}, {"after it cut the archive", false, true}};
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const std::string journal = archive + "-journal";
  // The archive as a delete of file1 alone leaves it, and how many changes of the
  // journal a rename makes.
  MakeArchive(archive);
  RunUpdate(archive, nullptr, Updates[1]);
  const std::string deleted = peer::ReadFile(archive);
  MakeArchive(archive);
  TFailingFileSystem counter;
  counter.CountChangesOf(journal);
  RunUpdate(archive, &counter, Updates[2]);
  const int journalChanges = counter.Changes();
  ASSERT_GT(journalChanges, 1);
  for (const TKill& kill : kills) {
    SCOPED_TRACE(kill.Name);
    const std::string before = MakeArchive(archive);
    TZipArchiver z(nullptr);
    z.SetFileName(archive);
    z.OpenArchive();
    const int status = ExitStatusOfChild([&] {
      TFailingFileSystem fs;
      fs.CountChangesOf(kill.JournalOnly ? journal : archive);
      fs.CallAtChange(kill.JournalOnly ? journalChanges : 1, [] { ::_exit(0); });
      RunUpdate(archive, &fs, Updates[2]);
    });
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(peer::ReadFile(archive) == before, kill.JournalOnly);
    if (kill.Changed) {
      try {
        Updates[1].Run(z);
        FAIL() << "committed to an archive that was rolled back since it was read";
      } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 46) << e.what();
      }
      EXPECT_EQ(peer::ReadFile(archive), before);
    }
    Updates[1].Run(z);
    z.CloseArchive();
    EXPECT_EQ(peer::ReadFile(archive), deleted);
    EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"a.zip"});
  }
}

// A new archive created over an archive, through Fs: three items (one of 400 KB
// of noise) in one update, after the stub when Stub is set; or, with Items false,
// nothing (created and closed).  Prepare sets the archiver up after it is opened.
struct TCreateCase {
  const char* Name;
  bool Stub;
  bool Items;
};

const std::vector<TCreateCase> Creates = {
    {"items", false, true},
    {"items after a stub", true, true},
    {"nothing", false, false},
};

void AddNewItems(TZipArchiver& Z) {
  Z.BeginUpdate();
  AddText(Z, "big.bin", peer::Noise(400000, 7));
  AddText(Z, "a.txt", "a");
  AddText(Z, "b.txt", peer::Noise(5000, 8));
  Z.EndUpdate();
}

// A stand-in for a stub program: killing a create at every write of a real one
// (tens of megabytes in a sanitizer build) makes the test slower, not stronger.
const std::string& StandInStub() {
  static const peer::TTempDir folder;
  static const std::string path = [] {
    const std::string stub = folder / "stub.bin";
    peer::WriteFile(stub, peer::Noise(70000, 5));
    return stub;
  }();
  return path;
}

void CreateOver(const std::string& Path, TZAFileSystem* Fs, const TCreateCase& Create,
                const std::function<void(TZipArchiver&)>& Prepare = {}) {
  TZipArchiver z(nullptr);
  z.SetFileSystem(Fs);
  z.SetFileName(Path);
  if (Create.Stub) z.SetSFXStub(StandInStub());
  z.OpenArchive(fmCreate);
  if (Prepare) Prepare(z);
  if (Create.Items) AddNewItems(z);
  z.CloseArchive();
}

// The new archive a create over Path makes, and how many changes it takes.
std::string CreatedArchive(const std::string& Path, const TCreateCase& Create, int& Changes) {
  MakeArchive(Path);
  TFailingFileSystem counter;
  CreateOver(Path, &counter, Create);
  Changes = counter.Changes();
  // (unzip calls an archive without items a warning.)
  if (Create.Items && peer::Available("unzip")) {
    const peer::TRunResult r = peer::Run({"unzip", "-tq", Path});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
  }
  return peer::ReadFile(Path);
}

// One case a test: each kills a child at every change, which is slow under the
// sanitizer, and the cases then run side by side.
class CreateOverKilled : public ::testing::TestWithParam<TCreateCase> {};

TEST_P(CreateOverKilled, AfterAnyChangeLeavesTheOldOne) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const TCreateCase& create = GetParam();
  int changes = 0;
  const std::string after = CreatedArchive(archive, create, changes);
  const std::string before = MakeArchive(archive);
  ASSERT_NE(before, after);
  ASSERT_GT(changes, 2);
  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    peer::WriteFile(archive, before);
    const int status = ExitStatusOfChild([&] {
      TFailingFileSystem fs;
      fs.CallAtChange(n, [] { ::_exit(0); });
      CreateOver(archive, &fs, create);
    });
    ASSERT_EQ(status, 0);
    {
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      z.OpenArchive();
      z.CloseArchive();
    }
    // The commit point, the journal's deletion, follows the last change.
    ASSERT_EQ(peer::ReadFile(archive), before);
    EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"a.zip"});
  }
}

INSTANTIATE_TEST_SUITE_P(UpdateCrash, CreateOverKilled, ::testing::ValuesIn(Creates),
                         [](const ::testing::TestParamInfo<TCreateCase>& Info) {
                           std::string name;
                           for (const char* c = Info.param.Name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// A full disk or a broken one at any write, resize or flush of the first commit:
// the create fails and the old archive is left byte for byte.
TEST(UpdateCrash, ACreateOverAnArchiveThatFailsAtAnyChangeLeavesTheOldOne) {
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  for (const TCreateCase& create : Creates) {
    SCOPED_TRACE(create.Name);
    int changes = 0;
    const std::string after = CreatedArchive(archive, create, changes);
    const std::string before = MakeArchive(archive);
    for (int n = 1; n <= changes; ++n) {
      SCOPED_TRACE("failed at change " + std::to_string(n));
      peer::WriteFile(archive, before);
      TFailingFileSystem fs;
      fs.FailAtChange(n);
      bool failed = false;
      try {
        CreateOver(archive, &fs, create);
      } catch (const std::exception&) {
        failed = true;
      }
      // A failure the commit rides out (a flush it may go without) still writes
      // the new archive whole.
      EXPECT_EQ(peer::ReadFile(archive), failed ? before : after);
      EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"a.zip"});
    }
  }
}

// A cancel ends the first commit and leaves the old archive, also when the
// archiver is closed afterwards; the same update made again replaces it.
TEST(UpdateCrash, ACreateOverAnArchiveCancelledLeavesTheOldOneUntilACommitSucceeds) {
  struct TCancel {
    const char* Name;
    std::function<void(TZipArchiver&, bool& Cancels)> Arm;
  };
  const std::vector<TCancel> cancels = {
      {"at the start",
       [](TZipArchiver& z, bool& Cancels) {
         z.OnOverallProgress = [&Cancels](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase Phase,
                                          bool& Cancel) { Cancel = Cancels && Phase == ppStart; };
       }},
      {"at the second item",
       [](TZipArchiver& z, bool& Cancels) {
         z.OnFileProgress = [&Cancels, items = 0](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                                                  TZAProgressPhase Phase, bool& Cancel) mutable {
           if (Phase == ppStart) ++items;
           Cancel = Cancels && items == 2;
         };
       }},
  };
  peer::TTempDir tmp;
  const std::string archive = tmp / "a.zip";
  const TCreateCase& create = Creates[0];
  int changes = 0;
  const std::string after = CreatedArchive(archive, create, changes);
  for (const TCancel& cancel : cancels) {
    SCOPED_TRACE(cancel.Name);
    const std::string before = MakeArchive(archive);
    bool cancels = true;
    {
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      z.OpenArchive(fmCreate);
      cancel.Arm(z, cancels);
      AddNewItems(z);
      EXPECT_EQ(z.FileCount(), 0);
      EXPECT_EQ(peer::ReadFile(archive), before);
      z.CloseArchive();
      EXPECT_EQ(peer::ReadFile(archive), before);
      EXPECT_EQ(FolderEntries(tmp.Path()), std::vector<std::string>{"a.zip"});
    }
    {
      TZipArchiver z(nullptr);
      z.SetFileName(archive);
      z.OpenArchive(fmCreate);
      cancel.Arm(z, cancels);
      AddNewItems(z);
      cancels = false;
      AddNewItems(z);
      z.CloseArchive();
      EXPECT_EQ(peer::ReadFile(archive), after);
    }
  }
}

}  // namespace
