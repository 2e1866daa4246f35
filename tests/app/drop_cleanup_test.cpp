// The road of one drop through the real window: which files go, which stay, what
// the status bar says, whether the question is asked, and what the archive holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QEvent>

#include <filesystem>

#include "Unit1.h"
#include "app_test_support.h"
#include "archiver/ZADialogs.h"
#include "platform/window/DropFiles.h"

using namespace apptest;

namespace {

struct TQuestion {
  std::string Text;
  std::string Caption;
  int Flags = 0;
};

class DropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->CreateForm(Form);
    Application->MessageBoxAnswer = [this](const std::string& Text, const std::string& Caption,
                                           int Flags) {
      Questions.push_back({Text, Caption, Flags});
      return Answer;
    };
  }
  void TearDown() override {
    Application->MessageBoxAnswer = nullptr;
    Application->OnMessage = nullptr;
    Application->DestroyForms();
    EXPECT_EQ(platform::LiveDropHandleCount(), 0u) << "every drop is released";
  }

  std::string Status() const { return Form->StatusBar1->Panels(0)->Text(); }
  bool Drop(const std::vector<std::string>& Paths) {
    std::vector<std::string> urls;
    for (const std::string& path : Paths) urls.push_back(FileUrl(path));
    const bool accepted = DropOnForm(*Form, UriList(urls));
    EXPECT_TRUE(TurnLoopUntil([this] { return !Form->Busy(); })) << "the work ends";
    return accepted;
  }

  TTempFolder Root;
  TForm1* Form = nullptr;
  int Answer = IDNO;
  std::vector<TQuestion> Questions;
};

struct TDropCase {
  std::string Name;
  std::vector<std::string> Tree;  // TTempFolder::Make recipe
  std::vector<std::string> Drop;  // dropped items, relative to the temp folder
  bool Ticked = false;
  int Answer = IDNO;              // what the question, if asked, is answered
  int Drops = 1;                  // the same drop made this often
  int Questions = 0;              // questions expected over all drops
  std::vector<std::string> Gone;
  std::vector<std::string> Kept;
  std::string Status;
  // Entries of "<first dropped item> [brindlex].zip"; nullopt: no archive there.
  std::optional<std::vector<std::string>> Archive;
};

// Names the case in gtest's messages instead of its bytes.
void PrintTo(const TDropCase& Case, std::ostream* Out) { *Out << Case.Name; }

const std::string kLong(60, 'n');
const std::string kDeep = "deep/" + kLong + "1/" + kLong + "2/" + kLong + "3/" + kLong + "4/" + kLong + "5";
const std::string kOddName = "\xe6\x88\x91\xe7\x9a\x84 #%?&+\xff folder";

std::vector<TDropCase> DropCases() {
  return {
      {"SeveralItemsAreDoneInOrder", {"d/a.bak", "d/m.txt", "e/b.bak", "e/n.txt"}, {"d", "e"}, true, IDNO,
       1, 0, {"d/a.bak", "e/b.bak"}, {"e/n.txt", "e [brindlex].zip"}, kPackedAfterCleaning,
       std::vector<std::string>{"m.txt"}},
      {"PlainFileChangesNothingEvenTicked", {"d/f.txt", "d/f.bak"}, {"d/f.txt"}, true, IDYES, 1, 0,
       {}, {"d/f.txt", "d/f.bak"}, kNotAFolder + "f.txt", std::nullopt},
      {"EmptyFolderChangesNothingEvenTicked", {"d/"}, {"d"}, true, IDYES, 1, 0,
       {}, {"d"}, kEmptyFolder + "d", std::nullopt},
      {"MissingFolderIsNamedWithTheReason", {}, {"gone"}, true, IDYES, 1, 0,
       {}, {}, kUnreadableFolder + "gone\uff08No such file or directory\uff09", std::nullopt},
      {"OnlyHiddenBackupsTakeTheQuestion", {"d/.old.bak", "d/keep.txt"}, {"d"}, true, IDYES, 1, 1,
       {}, {"d/.old.bak", "d/keep.txt"}, kPackedAfterQuestion,
       std::vector<std::string>{".old.bak", "keep.txt"}},
      {"HiddenSubfolderIsKeptButPacked", {"d/.h/x.bak", "d/y.bak", "d/z.txt"}, {"d"}, true, IDNO, 1, 0,
       {"d/y.bak"}, {"d/.h/x.bak", "d/z.txt"}, kPackedAfterCleaning,
       std::vector<std::string>{".h/", ".h/x.bak", "z.txt"}},
      {"UntickedAsksNothingAndPacksNothing", {"d/a.bak", "d/sub/b.bak", "d/n.txt"}, {"d"}, false,
       IDYES, 1, 0, {"d/a.bak", "d/sub/b.bak"}, {"d/n.txt", "d/sub"}, kCleaned, std::nullopt},
      {"UntickedWithoutBackupsAsksNothing", {"d/n.txt"}, {"d"}, false, IDYES, 1, 0,
       {}, {"d/n.txt"}, kNoBackupFiles, std::nullopt},
      {"NoToTheQuestionKeepsTheStatus", {"d/n.txt"}, {"d"}, true, IDNO, 1, 1,
       {}, {"d/n.txt"}, kNoBackupFiles, std::nullopt},
      {"SecondDropReplacesTheArchiveBeside", {"d/a.bak", "d/n.txt", "d [brindlex].zip"}, {"d"}, true,
       IDYES, 2, 1, {"d/a.bak"}, {"d/n.txt"}, kPackedAfterQuestion,
       std::vector<std::string>{"n.txt"}},
      {"ReadOnlyBackupStaysAndIsCounted", {"!d/ro.bak", "d/rw.bak", "d/x.bak"}, {"d"}, false, IDNO, 1, 0,
       {"d/rw.bak", "d/x.bak"}, {"d/ro.bak"}, Leftovers(2, 1), std::nullopt},
      {"LeftoversAreCountedAfterPackingToo", {"!d/ro.bak", "d/rw.bak"}, {"d"}, true, IDNO, 1, 0,
       {"d/rw.bak"}, {"d/ro.bak"}, PackedWithLeftovers(1), std::vector<std::string>{"ro.bak"}},
      {"MaskIgnoresAsciiCase", {"d/OLD.BAK", "d/Mixed.Bak", "d/x.bakup", "d/bak", "d/a.bak.txt"},
       {"d"}, false, IDNO, 1, 0, {"d/OLD.BAK", "d/Mixed.Bak"}, {"d/x.bakup", "d/bak", "d/a.bak.txt"},
       kCleaned, std::nullopt},
      {"LinkToAFolderIsNeverFollowed", {"outside/victim.bak", "d/n.txt", "d/link@outside"}, {"d"},
       true, IDYES, 1, 1, {}, {"outside/victim.bak", "d/link"}, kPackedAfterQuestion,
       std::vector<std::string>{"n.txt"}},
      {"LongPathIsReadWhole", {kDeep + "/x.bak", kDeep + "/n.txt"}, {kDeep}, true, IDNO, 1, 0,
       {kDeep + "/x.bak"}, {kDeep + "/n.txt"}, kPackedAfterCleaning,
       std::vector<std::string>{"n.txt"}},
      {"EncodedAndNonUtf8NamesAreDecoded", {kOddName + "/a.bak", kOddName + "/n.txt"}, {kOddName},
       true, IDNO, 1, 0, {kOddName + "/a.bak"}, {kOddName + "/n.txt"}, kPackedAfterCleaning,
       std::vector<std::string>{"n.txt"}},
      {"TrailingSlashStillPacksBeside", {"d/a.bak", "d/n.txt"}, {"d/"}, true, IDNO, 1, 0,
       {"d/a.bak"}, {"d/n.txt"}, kPackedAfterCleaning, std::vector<std::string>{"n.txt"}},
  };
}

class DropCaseTest : public DropTest, public ::testing::WithParamInterface<TDropCase> {};

TEST_P(DropCaseTest, DropHasItsEffect) {
  const TDropCase& c = GetParam();
  Root.Make(c.Tree);
  Answer = c.Answer;
  Form->CheckBox1->SetChecked(c.Ticked);
  std::vector<std::string> dropped;
  for (const std::string& item : c.Drop) dropped.push_back(Root / item);
  for (int i = 0; i < c.Drops; ++i) ASSERT_TRUE(Drop(dropped)) << "drop " << i;

  for (const std::string& gone : c.Gone) EXPECT_FALSE(Exists(Root / gone)) << gone;
  for (const std::string& kept : c.Kept) EXPECT_TRUE(Exists(Root / kept)) << kept;
  EXPECT_EQ(Status(), c.Status);
  ASSERT_EQ(static_cast<int>(Questions.size()), c.Questions);
  for (const TQuestion& question : Questions) {
    EXPECT_EQ(question.Text, kQuestion);
    EXPECT_EQ(question.Caption, kQuestionCaption);
    EXPECT_EQ(question.Flags, MB_YESNO);
  }
  std::string archive = dropped.front();
  while (archive.size() > 1 && archive.back() == '/') archive.pop_back();
  archive += kArchiveSuffix;
  if (c.Archive) {
    ASSERT_TRUE(Exists(archive));
    EXPECT_TRUE(UnzipTestPasses(archive));
    EXPECT_TRUE(OtherPeersOpen(archive));
    EXPECT_EQ(ArchiveEntries(archive), *c.Archive);
  } else {
    EXPECT_FALSE(Exists(archive));
  }
}

INSTANTIATE_TEST_SUITE_P(Drops, DropCaseTest, ::testing::ValuesIn(DropCases()),
                         [](const auto& info) { return info.param.Name; });

// An item that cannot be read, or names nothing, is said so and passed over; the
// readable items after it are done all the same.
TEST_F(DropTest, UnreadableFirstItemDoesNotStopTheOthers) {
  Root.Make({"d/a.bak"});
  Form->CheckBox1->SetChecked(true);
  ASSERT_TRUE(DropOnForm(*Form, UriList({"file:///tmp/%zz", FileUrl(Root / "d")})));
  ASSERT_TRUE(TurnLoopUntil([this] { return !Form->Busy(); }));
  EXPECT_FALSE(Exists(Root / "d/a.bak"));
  EXPECT_EQ(Status(), kPackedAfterCleaning);
  EXPECT_TRUE(Questions.empty());
}

// The status bar is painted with each file's name while the files go, in order,
// and shows names, never folders.  (Packing's progress steps are left out here:
// how many of them are painted depends on the pace of the two threads.)
// The backup files are found first and deleted after: a subfolder swapped in
// between for a link to a folder outside, holding a file of the same name, never
// leads the deletion there.
TEST(BackupDeletion, SubfolderSwappedForALinkAfterTheSearchKeepsTheOutsideFile) {
  TTempFolder root;
  root.Make({"d/one.bak", "d/sub/two.bak", "outside/two.bak"});
  const TFoundFiles found = FindFiles(root / "d/*.bak", 0);
  ASSERT_EQ(found.Paths, (std::vector<std::string>{root / "d/one.bak", root / "d/sub/two.bak"}));
  std::filesystem::rename(root / "d/sub", root / "d/sub.away");
  std::filesystem::create_directory_symlink(root / "outside", root / "d/sub");
  EXPECT_TRUE(DeleteFoundFile(root / "d", found.Paths[0]));
  EXPECT_FALSE(DeleteFoundFile(root / "d", found.Paths[1]));
  EXPECT_TRUE(std::filesystem::exists(root / "outside/two.bak"));
  EXPECT_FALSE(std::filesystem::exists(root / "d/one.bak"));
}

TEST_F(DropTest, StatusIsPaintedPerFileWithNamesOnly) {
  struct TPaintRecorder : QObject {
    TForm1* Form = nullptr;
    std::vector<std::string> Painted;
    std::string LastProgress;
    bool eventFilter(QObject*, QEvent* Event) override {
      if (Event->type() == QEvent::Paint) {
        const std::string text = Form->StatusBar1->Panels(0)->Text();
        if (text.rfind(kPacking + " ", 0) == 0) {
          LastProgress = text;
          return false;
        }
        if (Painted.empty() || Painted.back() != text) Painted.push_back(text);
      }
      return false;
    }
  } recorder;
  recorder.Form = Form;
  Root.Make({"d/one.bak", "d/sub/two.bak", "d/n.txt"});
  Form->CheckBox1->SetChecked(true);
  Form->show();
  Application->ProcessMessages();
  Form->StatusBar1->installEventFilter(&recorder);
  ASSERT_TRUE(Drop({Root / "d"}));
  const std::vector<std::string> expected = {
      kDeletingBefore + "one.bak" + kDeletingAfter, kDeletingBefore + "two.bak" + kDeletingAfter,
      kCleaned, kPacking, kPackedAfterCleaning};
  EXPECT_EQ(recorder.Painted, expected);
  EXPECT_EQ(recorder.LastProgress, kPacking + " 100% sub/") << "the run's last step is always shown";
  Form->StatusBar1->removeEventFilter(&recorder);
}

struct TPackFailureCase {
  const char* Name;
  std::vector<std::string> Tree;  // beside the dropped folder "p/d"
  bool ParentWriteProtected;
  std::string Reason;             // the system's words the message box gives
};

void PrintTo(const TPackFailureCase& Case, std::ostream* Out) { *Out << Case.Name; }

class PackFailureTest : public DropTest, public ::testing::WithParamInterface<TPackFailureCase> {};

// An archive that cannot be made is a failure, said in the window (status text and
// a message box naming the file and the reason) and as one line on standard output;
// what was under the archive's name stays as it was and nothing else is left.
TEST_P(PackFailureTest, FailureIsShownAndLosesNothing) {
  const TPackFailureCase& c = GetParam();
  Root.Make({"p/d/a.bak", "p/d/n.txt"});
  Root.Make(c.Tree);
  const std::string archive = Root / ("p/d" + kArchiveSuffix);
  const bool archiveWasFile = Exists(archive) && !std::filesystem::is_directory(archive);
  const std::string before = archiveWasFile ? ReadBytes(archive) : "";
  const TPermissionsBind permissions;
  if (c.ParentWriteProtected) {
    std::filesystem::permissions(Root / "p", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
  }
  const std::vector<std::string> beside = FolderEntries(Root / "p");
  Form->CheckBox1->SetChecked(true);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(Drop({Root / "p/d"}));
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_EQ(output.rfind("Exception: ", 0), 0u) << output;
  EXPECT_GT(output.size(), std::string("Exception: \n").size());
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  EXPECT_EQ(Status(), kPackFailed + "d" + kArchiveSuffix);
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_NE(Questions[0].Text.find(archive), std::string::npos) << Questions[0].Text;
  EXPECT_NE(Questions[0].Text.find(c.Reason), std::string::npos) << Questions[0].Text;
  EXPECT_EQ(Questions[0].Caption, kCaption);
  EXPECT_EQ(Questions[0].Flags, MB_OK | MB_ICONERROR);
  EXPECT_FALSE(Exists(Root / "p/d/a.bak")) << "the cleanup before it stands";
  EXPECT_EQ(FolderEntries(Root / "p"), beside) << "no temporary file stays";
  if (archiveWasFile) {
    EXPECT_TRUE(ReadBytes(archive) == before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PackFailureTest,
    ::testing::Values(
        TPackFailureCase{"FolderUnderTheArchiveName", {"p/d [brindlex].zip/"}, false, "Is a directory"},
        TPackFailureCase{"WriteProtectedOldArchive", {"!p/d [brindlex].zip"}, false, "Permission denied"},
        TPackFailureCase{"ParentFolderNotWritable", {}, true, "Permission denied"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The archiver's dialogs, answered by the test on whatever thread they come.
struct TAnsweringDialogs : TZADialogProvider {
  TZAModalResult Answer = TZAModalResult::mrAbort;
  std::vector<std::string> Texts;
  TZAModalResult MessageDlg(const std::string& Text, TZAMsgDlgType, TZAMsgDlgButtons) override {
    Texts.push_back(Text);
    return Answer;
  }
  bool QueryPassword(const std::string&, const std::string&, std::string&) override { return false; }
};

struct TUnreadableCase {
  const char* Name;
  TZAModalResult Answer;
  bool NewArchive;  // the new archive replaces the old one
};

void PrintTo(const TUnreadableCase& Case, std::ostream* Out) { *Out << Case.Name; }

class UnreadableFileTest : public DropTest, public ::testing::WithParamInterface<TUnreadableCase> {};

// A file of the folder that cannot be read is put to the user with the system's
// reason on a line of its own.  Abort keeps the old archive byte for byte and
// leaves no temporary file; Ignore puts a new archive without that file in place
// and the closing text counts it.
TEST_P(UnreadableFileTest, AnswerDecidesWhatIsInPlace) {
  const TUnreadableCase& c = GetParam();
  Root.Make({"d/n.txt", "d/secret.txt"});
  Form->CheckBox1->SetChecked(true);
  Answer = IDYES;
  ASSERT_TRUE(Drop({Root / "d"}));
  const std::string archive = Root / ("d" + kArchiveSuffix);
  ASSERT_EQ(ArchiveEntries(archive), (std::vector<std::string>{"n.txt", "secret.txt"}));
  const std::string before = ReadBytes(archive);

  std::filesystem::permissions(Root / "d/secret.txt", std::filesystem::perms::none);
  const std::vector<std::string> beside = FolderEntries(Root.Path());
  TAnsweringDialogs dialogs;
  dialogs.Answer = c.Answer;
  SetDialogProvider(&dialogs);
  {
    const TPermissionsBind permissions;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Drop({Root / "d"}));
    testing::internal::GetCapturedStdout();
  }
  SetDialogProvider(nullptr);

  ASSERT_EQ(dialogs.Texts.size(), 1u);
  const std::string& text = dialogs.Texts[0];
  EXPECT_NE(text.find("File processing error, possibly disk is full\nPermission denied"), std::string::npos)
      << text;
  EXPECT_NE(text.find("secret.txt"), std::string::npos) << text;
  EXPECT_EQ(FolderEntries(Root.Path()), beside) << "no temporary file stays";
  if (c.NewArchive) {
    EXPECT_EQ(ArchiveEntries(archive), std::vector<std::string>{"n.txt"});
    EXPECT_TRUE(UnzipTestPasses(archive));
    EXPECT_EQ(Status(), kPackedCounted + SkippedItems(1)) << "the file left out is counted";
  } else {
    EXPECT_TRUE(ReadBytes(archive) == before) << "the old archive, byte for byte";
    EXPECT_EQ(Status(), kPackAborted + "d" + kArchiveSuffix);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, UnreadableFileTest,
                         ::testing::Values(TUnreadableCase{"Abort", TZAModalResult::mrAbort, false},
                                           TUnreadableCase{"Ignore", TZAModalResult::mrIgnore, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TLockedFolderCase {
  const char* Name;
  std::vector<std::string> Tree;  // beside "d/locked/x.bak", which cannot be listed
  bool Ticked;
  std::vector<std::string> Gone;
  std::string Status;
  // Entries of "d [brindlex].zip"; nullopt: no archive there.
  std::optional<std::vector<std::string>> Archive;
};

void PrintTo(const TLockedFolderCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LockedFolderTest : public DropTest, public ::testing::WithParamInterface<TLockedFolderCase> {};

// A subfolder that cannot be listed keeps its backup files, and packing leaves it
// out when the user answers Ignore: the closing text counts the folder that was
// not cleaned and the item that was not packed, whichever road the drop took.
TEST_P(LockedFolderTest, ClosingTextCountsWhatWasSkipped) {
  const TLockedFolderCase& c = GetParam();
  Root.Make(c.Tree);
  Root.Make({"d/locked/x.bak"});
  std::filesystem::permissions(Root / "d/locked", std::filesystem::perms::none);
  Form->CheckBox1->SetChecked(c.Ticked);
  Answer = IDYES;
  TAnsweringDialogs dialogs;
  dialogs.Answer = TZAModalResult::mrIgnore;
  SetDialogProvider(&dialogs);
  {
    const TPermissionsBind permissions;
    ASSERT_TRUE(Drop({Root / "d"}));
  }
  SetDialogProvider(nullptr);

  for (const std::string& gone : c.Gone) EXPECT_FALSE(Exists(Root / gone)) << gone;
  EXPECT_TRUE(Exists(Root / "d/locked/x.bak"));
  EXPECT_EQ(Status(), c.Status);
  const std::string archive = Root / ("d" + kArchiveSuffix);
  if (c.Archive) {
    EXPECT_EQ(dialogs.Texts.size(), 1u) << "the locked folder is put to the user once";
    EXPECT_EQ(ArchiveEntries(archive), *c.Archive);
    EXPECT_TRUE(UnzipTestPasses(archive));
  } else {
    EXPECT_TRUE(dialogs.Texts.empty());
    EXPECT_FALSE(Exists(archive));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LockedFolderTest,
    ::testing::Values(
        TLockedFolderCase{"Cleaned", {"d/a.bak", "d/n.txt"}, false, {"d/a.bak"},
                          Deleted(1) + UnreadableFolders(1), std::nullopt},
        TLockedFolderCase{"CleanedWithALeftover", {"d/a.bak", "!d/ro.bak"}, false, {"d/a.bak"},
                          Leftovers(1, 1) + UnreadableFolders(1), std::nullopt},
        TLockedFolderCase{"NoBackupFilesFound", {"d/n.txt"}, false, {},
                          kNoBackupFiles + UnreadableFolders(1), std::nullopt},
        TLockedFolderCase{"PackedAfterCleaning", {"d/a.bak", "d/n.txt"}, true, {"d/a.bak"},
                          kPackedCounted + UnreadableFolders(1) + SkippedItems(1),
                          std::vector<std::string>{"locked/", "n.txt"}},
        TLockedFolderCase{"PackedAfterTheQuestion", {"d/n.txt"}, true, {},
                          kPackedCounted + UnreadableFolders(1) + SkippedItems(1),
                          std::vector<std::string>{"locked/", "n.txt"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A drop reaches the drop handler through the hook whatever window it was
// addressed to, and through the window's message method when no hook is set.
TEST_F(DropTest, DropReachesTheHandlerByHookOrByDispatch) {
  Root.Make({"d/a.bak", "e/b.bak"});
  TForm* other = nullptr;
  Application->CreateForm(other);
  const HDROP first = platform::NewDropHandle({Root / "d"});
  Application->PostMessage(TMsg{other->Handle(), WM_DROPFILES, first, 0});
  Application->ProcessMessages();
  ASSERT_TRUE(TurnLoopUntil([this] { return !Form->Busy(); }));
  EXPECT_FALSE(Exists(Root / "d/a.bak"));

  Application->OnMessage = nullptr;
  ASSERT_TRUE(Drop({Root / "e"}));
  EXPECT_FALSE(Exists(Root / "e/b.bak"));
}

// While one drop is being handled (its question is open) another is refused, and
// the first goes on to its end untouched by it.
TEST_F(DropTest, SecondDropWhileTheQuestionIsOpenIsRefused) {
  Root.Make({"d/n.txt", "e/b.bak"});
  Form->CheckBox1->SetChecked(true);
  bool secondAccepted = true;
  Application->MessageBoxAnswer = [&](const std::string&, const std::string&, int) {
    secondAccepted = DropOnForm(*Form, UriList({FileUrl(Root / "e")}));
    return IDNO;
  };
  ASSERT_TRUE(Drop({Root / "d"}));
  EXPECT_FALSE(secondAccepted);
  EXPECT_TRUE(Exists(Root / "e/b.bak"));
  EXPECT_EQ(Status(), kNoBackupFiles);
}

}  // namespace
