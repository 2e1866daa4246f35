// The Qt provider of the archiver's default dialogs.
#include "QtDialogProvider.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "platform/window/GuiThread.h"
#include "platform/window/QtText.h"

namespace {

// Each row ties one archiver button flag to the Qt button shown for it and to the result returned
// when that button is pressed.
struct TButtonMapping {
  TZAMsgDlgBtn Button;
  QMessageBox::StandardButton QtButton;
  TZAModalResult Result;
};

// Both the adding of buttons and the reading of the answer walk this table, so the buttons appear
// in its order, whatever order the caller's flags suggest.
constexpr TButtonMapping kButtons[] = {
    {mbYes, QMessageBox::Yes, TZAModalResult::mrYes},
    {mbNo, QMessageBox::No, TZAModalResult::mrNo},
    {mbOK, QMessageBox::Ok, TZAModalResult::mrOk},
    {mbCancel, QMessageBox::Cancel, TZAModalResult::mrCancel},
    {mbAbort, QMessageBox::Abort, TZAModalResult::mrAbort},
    {mbRetry, QMessageBox::Retry, TZAModalResult::mrRetry},
    {mbIgnore, QMessageBox::Ignore, TZAModalResult::mrIgnore},
    {mbNoToAll, QMessageBox::NoToAll, TZAModalResult::mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, TZAModalResult::mrYesToAll},
};

// mtConfirmation, and any value not listed, falls through to the question icon.
QMessageBox::Icon IconOf(TZAMsgDlgType DlgType) {
  switch (DlgType) {
    case TZAMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TZAMsgDlgType::mtError: return QMessageBox::Critical;
    case TZAMsgDlgType::mtInformation: return QMessageBox::Information;
    case TZAMsgDlgType::mtConfirmation: break;
  }
  return QMessageBox::Question;
}

// Titles follow the same cases as IconOf, with "Confirm" as the fall-through.
QString TitleOf(TZAMsgDlgType DlgType) {
  switch (DlgType) {
    case TZAMsgDlgType::mtWarning: return QStringLiteral("Warning");
    case TZAMsgDlgType::mtError: return QStringLiteral("Error");
    case TZAMsgDlgType::mtInformation: return QStringLiteral("Information");
    case TZAMsgDlgType::mtConfirmation: break;
  }
  return QStringLiteral("Confirm");
}

// The measures of the password form, in dialog units of its font: a horizontal
// unit is a quarter of the average character width, a vertical one an eighth of
// the character height.
class TDialogUnits {
 public:
  explicit TDialogUnits(const QFont& Font) {
    static const QString kAlphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The whole alphabet is measured at once and divided by its 52 letters, so the average width
    // is truncated. For example, 312 pixels gives 6 per character.
    const QSize extent = QFontMetrics(Font).size(Qt::TextSingleLine, kAlphabet);
    FCharWidth = extent.width() / static_cast<int>(kAlphabet.size());
    FCharHeight = extent.height();
  }
  // With a 6-pixel character width, X(180) is 180 * 6 / 4 = 270 pixels. With a 13-pixel height,
  // Y(63) is (819 + 4) / 8 = 102.
  int X(int Units) const { return MulDiv(Units, FCharWidth, 4); }
  int Y(int Units) const { return MulDiv(Units, FCharHeight, 8); }

 private:
  // Number * Numerator / Denominator, rounded half away from zero.
  static int MulDiv(int Number, int Numerator, int Denominator) {
    const long long product = static_cast<long long>(Number) * Numerator;
    // Adding half the denominator before the integer division rounds a half up. For example, 5 * 6
    // / 4 gives (30 + 2) / 4 = 8, not 7.
    return static_cast<int>((product + Denominator / 2) / Denominator);
  }
  int FCharWidth = 0;
  int FCharHeight = 0;
};

constexpr int kPasswordMaxLength = 255;

}  // namespace

namespace {

// Runs Ask on the GUI thread, where dialogs live, and waits for its answer.
template <typename TAsk>
auto OnGuiThread(TAsk Ask) {
  // Already on the GUI thread, Ask runs directly, because a blocking queued call to its own thread
  // would wait on itself.
  if (platform::IsGuiThread()) return Ask();
  // The answer is default-constructed first, so Ask's result type must be default-constructible.
  decltype(Ask()) answer{};
  // Capturing by reference works here because a blocking queued call returns only after the lambda
  // has run on the application object's thread.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { answer = Ask(); },
                            Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace

TZAModalResult TQtDialogProvider::MessageDlg(const std::string& Text, TZAMsgDlgType DlgType,
                                             TZAMsgDlgButtons Buttons) {
  return OnGuiThread([&] { return ShowMessageDlg(Text, DlgType, Buttons); });
}

bool TQtDialogProvider::QueryPassword(const std::string& Caption, const std::string& Prompt,
                                      std::string& Value) {
  return OnGuiThread([&] { return ShowPasswordForm(Caption, Prompt, Value); });
}

TZAModalResult TQtDialogProvider::ShowMessageDlg(const std::string& Text, TZAMsgDlgType DlgType,
                                                 TZAMsgDlgButtons Buttons) {
  QMessageBox box(IconOf(DlgType), TitleOf(DlgType), platform::ToQString(Text),
                  QMessageBox::NoButton, QApplication::activeWindow());
  for (const TButtonMapping& mapping : kButtons) {
    if (Buttons & mapping.Button) box.addButton(mapping.QtButton);
  }
  box.exec();
  // When the box is closed without a button, the pressed value matches no table entry and mrNone
  // is returned.
  const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
  for (const TButtonMapping& mapping : kButtons) {
    // The flag is tested again, so a Qt button outside Buttons never yields a result.
    if ((Buttons & mapping.Button) && pressed == mapping.QtButton) return mapping.Result;
  }
  return TZAModalResult::mrNone;
}

bool TQtDialogProvider::ShowPasswordForm(const std::string& Caption, const std::string& Prompt,
                                         std::string& Value) {
  // The form has no parent, and its application modality blocks every window while it is open.
  QDialog form(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  form.setWindowModality(Qt::ApplicationModal);
  form.setWindowTitle(platform::ToQString(Caption));
  const TDialogUnits units(form.font());
  // The form measures 180 by 63 dialog units, converted with its own font, so it scales with that
  // font.
  form.setFixedSize(units.X(180), units.Y(63));

  auto* prompt = new QLabel(platform::ToQString(Prompt), &form);
  prompt->move(units.X(8), units.Y(8));
  prompt->adjustSize();

  // The edit starts with the caller's Value; selectAll lets typing replace it at once.
  auto* edit = new QLineEdit(platform::ToQString(Value), &form);
  // The edit lines up with the prompt's left edge, and its height is the edit's own preferred
  // height.
  edit->setGeometry(prompt->x(), units.Y(19), units.X(164), edit->sizeHint().height());
  edit->setMaxLength(kPasswordMaxLength);
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
  edit->selectAll();
  // The buddy link sends a mnemonic on the prompt to the edit.
  prompt->setBuddy(edit);

  auto* ok = new QPushButton(QStringLiteral("OK"), &form);
  ok->setGeometry(units.X(38), units.Y(41), units.X(50), units.Y(14));
  // As the default button, OK accepts the form when Enter is pressed in the edit.
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &form);
  cancel->setGeometry(units.X(92), units.Y(41), units.X(50), units.Y(14));
  QObject::connect(cancel, &QPushButton::clicked, &form, &QDialog::reject);

  // Without a primary screen, the form stays where Qt puts it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect placed = form.frameGeometry();
    placed.moveCenter(screen->availableGeometry().center());
    form.move(placed.topLeft());
  }
  edit->setFocus();
  // On Cancel, or when the form is closed, Value is left unchanged and false is returned.
  if (form.exec() != QDialog::Accepted) return false;
  Value = platform::FromQString(edit->text());
  return true;
}
