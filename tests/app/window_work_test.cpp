// The window while the work runs on its worker thread: it takes drops and closes
// meanwhile, stops at the next file when closed, and says what it cannot do.
#include <gtest/gtest.h>

#include <QMetaObject>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "app_test_support.h"
#include "archiver/ZADialogs.h"

using namespace apptest;

namespace {

// The archiver's failure dialog, as the test's door into the middle of a packing
// run: it comes on the worker thread, and whatever the test does on the GUI
// thread from there happens while the work stands at a known file.
struct TDialogsDuringTheWork : TZADialogProvider {
  TForm1* Form = nullptr;
  std::function<void()> OnGuiThread;
  TZAModalResult MessageDlg(const std::string&, TZAMsgDlgType, TZAMsgDlgButtons) override {
    QMetaObject::invokeMethod(Form, OnGuiThread, Qt::BlockingQueuedConnection);
    return TZAModalResult::mrIgnore;
  }
  bool QueryPassword(const std::string&, const std::string&, std::string&) override { return false; }
};

class WorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->CreateForm(Form);
    Application->MessageBoxAnswer = [](const std::string&, const std::string&, int) { return IDYES; };
    Dialogs.Form = Form;
    SetDialogProvider(&Dialogs);
    Form->show();
    Application->ProcessMessages();
  }
  void TearDown() override {
    SetDialogProvider(nullptr);
    Application->MessageBoxAnswer = nullptr;
    Application->OnMessage = nullptr;
    Application->DestroyForms();
  }
  std::string Status() const { return Form->StatusBar1->Panels(0)->Text(); }
  bool DropFolder(const std::string& Path) { return DropOnForm(*Form, UriList({FileUrl(Path)})); }
  bool WaitForTheWork() {
    return TurnLoopUntil([this] { return !Form->Busy(); });
  }
  // "d/n.txt", an unreadable "d/secret.txt" (or folder "d/secret/" when the
  // search is to be stopped) that holds the packing run in its dialog, and
  // "d/z.txt" after it.
  void MakeFolderWithAStop(bool InTheSearch = false) {
    Root.Make({"d/n.txt", InTheSearch ? "d/secret/s.txt" : "d/secret.txt", "d/z.txt"});
    std::filesystem::permissions(Root / (InTheSearch ? "d/secret" : "d/secret.txt"),
                                 std::filesystem::perms::none);
    Form->CheckBox1->SetChecked(true);
  }

  TTempFolder Root;
  TForm1* Form = nullptr;
  TDialogsDuringTheWork Dialogs;
};

class ClosingTest : public WorkTest, public ::testing::WithParamInterface<bool> {};

// Closing the window while it packs (searching the tree or writing the archive)
// keeps the window until the run has stopped at the next file, then closes it; the
// old archive stays byte for byte and no temporary file is left.
TEST_P(ClosingTest, ClosingStopsThePackingAndLosesNothing) {
  MakeFolderWithAStop(GetParam());
  Root.Make({"d [brindlex].zip"});
  const std::string archive = Root / "d [brindlex].zip";
  const std::string before = ReadBytes(archive);
  const std::vector<std::string> beside = FolderEntries(Root.Path());
  bool closedAtOnce = true;
  Dialogs.OnGuiThread = [&] { closedAtOnce = Form->close(); };
  const TPermissionsBind permissions;
  ASSERT_TRUE(DropFolder(Root / "d"));
  ASSERT_TRUE(WaitForTheWork());

  EXPECT_FALSE(closedAtOnce) << "the window waits for the run to stop";
  EXPECT_FALSE(Form->isVisible()) << "and closes once it has";
  EXPECT_TRUE(ReadBytes(archive) == before);
  EXPECT_EQ(FolderEntries(Root.Path()), beside) << "no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(Stops, ClosingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InTheSearch" : "WhileWriting"; });

// A folder dropped while another is being packed is taken at once and done after
// it, never lost.
TEST_F(WorkTest, DropDuringTheWorkIsDoneAfter) {
  MakeFolderWithAStop();
  Root.Make({"e/b.bak", "e/n.txt"});
  bool secondAccepted = false;
  Dialogs.OnGuiThread = [&] { secondAccepted = DropFolder(Root / "e"); };
  const TPermissionsBind permissions;
  ASSERT_TRUE(DropFolder(Root / "d"));
  ASSERT_TRUE(WaitForTheWork());

  EXPECT_TRUE(secondAccepted);
  EXPECT_FALSE(Exists(Root / "e/b.bak"));
  EXPECT_EQ(ArchiveEntries(Root / "d [brindlex].zip"), (std::vector<std::string>{"n.txt", "z.txt"}));
  EXPECT_EQ(ArchiveEntries(Root / "e [brindlex].zip"), std::vector<std::string>{"n.txt"});
  EXPECT_EQ(Status(), kPackedAfterCleaning);
}

// A folder the user may not read is named with the system's reason.
TEST_F(WorkTest, UnreadableFolderIsNamedWithTheReason) {
  Root.Make({"d/a.bak"});
  std::filesystem::permissions(Root / "d", std::filesystem::perms::none);
  const TPermissionsBind permissions;
  ASSERT_TRUE(DropFolder(Root / "d"));
  ASSERT_TRUE(WaitForTheWork());
  EXPECT_EQ(Status(), kUnreadableFolder + "d\uff08Permission denied\uff09");
}

// A long name gives way in its middle where it is painted: the verb, the name's
// own end and the words after it stay in view; the text itself stays whole.
TEST_F(WorkTest, LongNameIsElidedInItsMiddleOnlyWhenPainted) {
  const std::string name = std::string(200, 'n') + "-end.bak";
  TStatusPanel* panel = Form->StatusBar1->Panels(0);
  panel->SetText(kDeletingBefore, name, kDeletingAfter);
  EXPECT_EQ(panel->Text(), kDeletingBefore + name + kDeletingAfter);
  const std::string painted = Form->StatusBar1->PaintedText(0);
  EXPECT_EQ(painted.rfind(kDeletingBefore, 0), 0u) << painted;
  const std::string tail = "-end.bak" + kDeletingAfter;
  ASSERT_GT(painted.size(), tail.size());
  EXPECT_EQ(painted.substr(painted.size() - tail.size()), tail) << painted;
  EXPECT_NE(painted.find("\u2026n"), std::string::npos) << painted;
  EXPECT_LT(painted.size(), panel->Text().size());
  EXPECT_EQ(Form->StatusBar1->toolTip().toStdString(), panel->Text()) << "the whole text at hand";

  panel->SetText(kCleaned);
  EXPECT_EQ(Form->StatusBar1->PaintedText(0), kCleaned) << "a text that fits is painted whole";
  EXPECT_TRUE(Form->StatusBar1->toolTip().isEmpty());
}

}  // namespace
