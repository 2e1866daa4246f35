// The Qt provider of the archiver's dialogs, driven as a user would: find the
// modal dialog once it shows, press a button or type, and check the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "QtDialogProvider.h"
#include "app_test_support.h"

namespace {

// Runs Act on the modal dialog as soon as it is shown (polling the event loop the
// dialog itself runs).
void WhenModalShows(std::function<void(QWidget*)> Act) {
  // The timer has no parent and is started before the call that shows the dialog, because that
  // call blocks in the dialog's own event loop. The timer fires from inside that loop. Act is
  // copied into the lambda so it outlives this function's return. The timer deletes itself with
  // deleteLater once it has acted.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, Act] {
    QWidget* modal = QApplication::activeModalWidget();
    // Ticks that come before the dialog is up do nothing, and polling goes on every 5 ms.
    if (modal == nullptr || !modal->isVisible()) return;
    // Stopping before Act means Act runs only once, on the first visible modal widget, rather than
    // on every tick while the dialog stays open.
    timer->stop();
    timer->deleteLater();
    Act(modal);
  });
  timer->start();
}

// The ASSERTs fail the test and return from this helper only, if the dialog is not a QMessageBox
// or lacks the asked button. Otherwise the click ends the dialog with that button's answer.
void PressButton(QWidget* Dialog, QMessageBox::StandardButton Button) {
  auto* box = qobject_cast<QMessageBox*>(Dialog);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->button(Button), nullptr);
  box->button(Button)->click();
}

// One parameter row: the flags offered to MessageDlg, the Qt button pressed, the result it must
// map to, and how many buttons the box must show.
struct TButtonCase {
  const char* Name;
  TZAMsgDlgButtons Offered;
  QMessageBox::StandardButton Pressed;
  TZAModalResult Expected;
  int ButtonCount;
};

// Lets gtest print a failing case by its Name rather than its bytes.
void PrintTo(const TButtonCase& Case, std::ostream* Out) { *Out << Case.Name; }

class MessageDlgTest : public ::testing::TestWithParam<TButtonCase> {};

// Every row uses mtConfirmation, so title and icon stay "Confirm" and Question whatever buttons
// are offered. The captures are written inside the dialog's loop, before MessageDlg returns, so
// reading them afterwards is valid.
TEST_P(MessageDlgTest, EveryButtonGivesItsAnswer) {
  const TButtonCase& c = GetParam();
  TQtDialogProvider provider;
  std::string title;
  int buttons = 0;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  WhenModalShows([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    title = box->windowTitle().toStdString();
    buttons = static_cast<int>(box->buttons().size());
    icon = box->icon();
    PressButton(dialog, c.Pressed);
  });
  EXPECT_EQ(provider.MessageDlg("Overwrite file \"a\" with \"b\"", TZAMsgDlgType::mtConfirmation,
                                c.Offered),
            c.Expected);
  EXPECT_EQ(buttons, c.ButtonCount);
  EXPECT_EQ(title, "Confirm");
  EXPECT_EQ(icon, QMessageBox::Question);
}

// Each set's ButtonCount is the number of flags in it. For example, kOverwrite has four, so the
// OverwriteNoToAll row expects 4 buttons and mrNoToAll.
constexpr TZAMsgDlgButtons kOverwrite = mbYes | mbNo | mbNoToAll | mbYesToAll;
constexpr TZAMsgDlgButtons kFailure = mbAbort | mbRetry | mbIgnore;
constexpr TZAMsgDlgButtons kDisk = mbOK | mbCancel;

INSTANTIATE_TEST_SUITE_P(
    Buttons, MessageDlgTest,
    ::testing::Values(
        TButtonCase{"OverwriteYes", kOverwrite, QMessageBox::Yes, TZAModalResult::mrYes, 4},
        TButtonCase{"OverwriteNo", kOverwrite, QMessageBox::No, TZAModalResult::mrNo, 4},
        TButtonCase{"OverwriteNoToAll", kOverwrite, QMessageBox::NoToAll, TZAModalResult::mrNoToAll, 4},
        TButtonCase{"OverwriteYesToAll", kOverwrite, QMessageBox::YesToAll, TZAModalResult::mrYesToAll, 4},
        TButtonCase{"FailureAbort", kFailure, QMessageBox::Abort, TZAModalResult::mrAbort, 3},
        TButtonCase{"FailureRetry", kFailure, QMessageBox::Retry, TZAModalResult::mrRetry, 3},
        TButtonCase{"FailureIgnore", kFailure, QMessageBox::Ignore, TZAModalResult::mrIgnore, 3},
        TButtonCase{"NameTooLongIgnore", mbAbort | mbIgnore, QMessageBox::Ignore, TZAModalResult::mrIgnore, 2},
        TButtonCase{"DiskOk", kDisk, QMessageBox::Ok, TZAModalResult::mrOk, 2},
        TButtonCase{"DiskCancel", kDisk, QMessageBox::Cancel, TZAModalResult::mrCancel, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// A second type checks the mapping: mtError must give the title "Error" and the Critical icon.
TEST(MessageDlgTypeTest, TitleAndIconFollowTheType) {
  TQtDialogProvider provider;
  std::string title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  WhenModalShows([&](QWidget* dialog) {
    title = dialog->windowTitle().toStdString();
    icon = qobject_cast<QMessageBox*>(dialog)->icon();
    PressButton(dialog, QMessageBox::Ok);
  });
  EXPECT_EQ(provider.MessageDlg("x", TZAMsgDlgType::mtError, mbOK), TZAModalResult::mrOk);
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(icon, QMessageBox::Critical);
}

// The tool asks from its worker thread: the dialog is shown on the GUI thread and
// the worker gets the answer.
TEST(MessageDlgThreadTest, AskedFromAWorkerIsShownOnTheGuiThread) {
  TQtDialogProvider provider;
  bool shownOnGuiThread = false;
  WhenModalShows([&](QWidget* dialog) {
    // The dialog's thread affinity must be the application's main thread, even though MessageDlg
    // was called from the worker.
    shownOnGuiThread = dialog->thread() == QApplication::instance()->thread();
    PressButton(dialog, QMessageBox::Retry);
  });
  // answered is atomic because the worker writes it while the main thread polls it. answer is a
  // plain variable because it is read only after join.
  std::atomic<bool> answered = false;
  TZAModalResult answer = TZAModalResult::mrNone;
  std::thread worker([&] {
    answer = provider.MessageDlg("x", TZAMsgDlgType::mtConfirmation, mbAbort | mbRetry | mbIgnore);
    answered = true;
  });
  // The main thread turns its event loop here rather than joining at once. The dialog is meant to
  // show on this thread, and the timer that presses Retry fires only while this loop runs.
  EXPECT_TRUE(apptest::TurnLoopUntil([&] { return answered.load(); }));
  worker.join();
  EXPECT_EQ(answer, TZAModalResult::mrRetry);
  EXPECT_TRUE(shownOnGuiThread);
}

// Pointers stay null when PartsOf finds no matching widget.
struct TPasswordForm {
  QLabel* Prompt = nullptr;
  QLineEdit* Edit = nullptr;
  QPushButton* Ok = nullptr;
  QPushButton* Cancel = nullptr;
};

// findChild takes the first QLabel and QLineEdit found. Buttons match only on the exact texts "OK"
// and "Cancel", so any other label leaves them null, which the callers assert against.
TPasswordForm PartsOf(QWidget* Dialog) {
  TPasswordForm parts;
  parts.Prompt = Dialog->findChild<QLabel*>();
  parts.Edit = Dialog->findChild<QLineEdit*>();
  for (QPushButton* button : Dialog->findChildren<QPushButton*>()) {
    if (button->text() == "OK") parts.Ok = button;
    if (button->text() == "Cancel") parts.Cancel = button;
  }
  return parts;
}

TEST(PasswordFormTest, OkTakesTheMaskedText) {
  TQtDialogProvider provider;
  std::string caption, prompt, shownValue;
  bool masked = false, allSelected = false, okIsDefault = false, laidOut = false;
  int maxLength = 0;
  WhenModalShows([&](QWidget* dialog) {
    const TPasswordForm parts = PartsOf(dialog);
    ASSERT_TRUE(parts.Prompt && parts.Edit && parts.Ok && parts.Cancel);
    caption = dialog->windowTitle().toStdString();
    prompt = parts.Prompt->text().toStdString();
    shownValue = parts.Edit->text().toStdString();
    masked = parts.Edit->echoMode() == QLineEdit::Password;
    allSelected = parts.Edit->selectedText() == parts.Edit->text();
    maxLength = parts.Edit->maxLength();
    okIsDefault = parts.Ok->isDefault();
    // Checks that the prompt sits above the edit at the same left edge, and that OK and Cancel
    // share one row below it. OK must be left of Cancel with both the same size, and the dialog
    // wider than tall.
    laidOut = parts.Prompt->x() == parts.Edit->x() && parts.Edit->y() > parts.Prompt->y() &&
              parts.Ok->y() > parts.Edit->y() && parts.Ok->y() == parts.Cancel->y() &&
              parts.Ok->x() < parts.Cancel->x() && parts.Ok->size() == parts.Cancel->size() &&
              dialog->width() > dialog->height();
    // A non-ASCII character checks that the answer comes back as UTF-8 in the std::string.
    parts.Edit->setText(QString::fromUtf8("s\u00e9cret"));
    parts.Ok->click();
  });
  // The incoming value is both shown in the edit (shownValue "old", fully selected) and replaced
  // on OK.
  std::string value = "old";
  EXPECT_TRUE(provider.QueryPassword("Password for \"a.txt\"", "Enter password: ", value));
  EXPECT_EQ(value, "s\u00e9cret");
  EXPECT_EQ(caption, "Password for \"a.txt\"");
  EXPECT_EQ(prompt, "Enter password: ");
  EXPECT_EQ(shownValue, "old");
  EXPECT_TRUE(masked);
  EXPECT_TRUE(allSelected);
  EXPECT_EQ(maxLength, 255);
  EXPECT_TRUE(okIsDefault);
  EXPECT_TRUE(laidOut);
}

// Cancel returns false and leaves the caller's value as it was, even though text was typed first.
TEST(PasswordFormTest, CancelKeepsTheValue) {
  TQtDialogProvider provider;
  WhenModalShows([&](QWidget* dialog) {
    const TPasswordForm parts = PartsOf(dialog);
    ASSERT_TRUE(parts.Edit && parts.Cancel);
    parts.Edit->setText("typed");
    parts.Cancel->click();
  });
  std::string value = "kept";
  EXPECT_FALSE(provider.QueryPassword("Password for \"a\"", "Enter password: ", value));
  EXPECT_EQ(value, "kept");
}

}  // namespace
