// TForm: window settings, drop target and message method.
#include "platform/window/Forms.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>

#include "platform/window/Application.h"
#include "platform/window/DropFiles.h"
#include "platform/window/QtText.h"
#include "platform/window/UriList.h"

namespace {

// The MIME type file managers use for dropped URIs; a drop carrying only other formats yields no
// items.
constexpr const char* kUriListFormat = "text/uri-list";

// Empty without a URI list. Otherwise the items come in order, with nullopt for each one that
// cannot be read.
std::vector<std::optional<std::string>> DroppedItems(const QMimeData* data) {
  if (data == nullptr || !data->hasFormat(kUriListFormat)) return {};
  return platform::ItemsFromUriList(data->data(kUriListFormat).toStdString());
}

// One readable item is enough. For example, two nullopt items and one path give true.
bool HoldsReadablePath(const std::vector<std::optional<std::string>>& items) {
  for (const auto& item : items) {
    if (item) return true;
  }
  return false;
}

}  // namespace

TForm::TForm() : QWidget(nullptr) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  // Flags are applied from the start so the widget is a top-level window even before any property
  // is set.
  ApplyWindowFlags();
}

TForm::~TForm() = default;

void TForm::SetCaption(const std::string& Caption) { setWindowTitle(platform::ToQString(Caption)); }

std::string TForm::Caption() const { return platform::FromQString(windowTitle()); }

void TForm::SetClientSize(int Width, int Height) {
  resize(Width, Height);
  // Under bsSingle the fixed size must follow the new size, so the rule is applied again.
  ApplySizeRule();
}

void TForm::SetBorderStyle(TFormBorderStyle Style) {
  FBorderStyle = Style;
  ApplySizeRule();
}

void TForm::SetBorderIcons(TBorderIcons Icons) {
  FBorderIcons = Icons;
  ApplyWindowFlags();
}

void TForm::SetWindowFont(const std::string& Family, int PixelHeight) {
  QFont windowFont(platform::ToQString(Family));
  windowFont.setPixelSize(PixelHeight);
  setFont(windowFont);
}

bool TForm::SetIconResource(const std::string& ResourceName) {
  const QPixmap icon(platform::ToQString(ResourceName));
  if (icon.isNull()) return false;
  setWindowIcon(QIcon(icon));
  return true;
}

void TForm::Dispatch(TMessage& Message) {
  // The base only releases the drop handle. An override that handles drops must call DragFinish
  // itself.
  if (Message.Msg == WM_DROPFILES) DragFinish(static_cast<HDROP>(Message.WParam));
}

void TForm::SetAcceptsDroppedFiles(bool Accept) {
  FAcceptsDroppedFiles = Accept;
  setAcceptDrops(Accept);
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TForm::ApplyWindowFlags() {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (FBorderIcons & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (FBorderIcons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
  // Only a sizeable form gets a maximize button, since a bsSingle form has a fixed size.
  if ((FBorderIcons & biMaximize) && FBorderStyle == TFormBorderStyle::bsSizeable) {
    flags |= Qt::WindowMaximizeButtonHint;
  }
  setWindowFlags(flags);
}

void TForm::ApplySizeRule() {
  // bsSingle pins the current size. Any other style lifts both limits, undoing an earlier pin.
  // Flags follow because the maximize button depends on the style.
  if (FBorderStyle == TFormBorderStyle::bsSingle) {
    setFixedSize(size());
  } else {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  ApplyWindowFlags();
}

std::optional<Qt::DropAction> TForm::DropActionFor(const QDropEvent& Event) const {
  // A drop arriving while the previous one is still being handled, or while a
  // message box is open, is refused, as a window behind a modal box refuses it.
  if (!FAcceptsDroppedFiles || Application->HandlingMessage() || Application->ShowingMessageBox()) {
    return std::nullopt;
  }
  if (!HoldsReadablePath(DroppedItems(Event.mimeData()))) return std::nullopt;
  // Never answer Move: a file manager may delete what it believes was moved.
  if (Event.possibleActions() & Qt::CopyAction) return Qt::CopyAction;
  if (Event.possibleActions() & Qt::LinkAction) return Qt::LinkAction;
  return std::nullopt;
}

// Entering gets the same answer as moving, so a drag refused on entry stays refused while it
// moves.
void TForm::dragEnterEvent(QDragEnterEvent* Event) { dragMoveEvent(Event); }

void TForm::dragMoveEvent(QDragMoveEvent* Event) {
  const std::optional<Qt::DropAction> action = DropActionFor(*Event);
  if (!action) {
    Event->ignore();
    return;
  }
  Event->setDropAction(*action);
  Event->accept();
}

void TForm::dropEvent(QDropEvent* Event) {
  const std::optional<Qt::DropAction> action = DropActionFor(*Event);
  if (!action) {
    Event->ignore();
    return;
  }
  Event->setDropAction(*action);
  Event->accept();
  // The handle is made only for an accepted drop. Posting it means the handler runs later from the
  // queue, not inside Qt's drop event.
  const HDROP drop = platform::NewDropHandle(DroppedItems(Event->mimeData()));
  Application->PostMessage(TMsg{this, WM_DROPFILES, static_cast<WPARAM>(drop), 0});
}

void TForm::showEvent(QShowEvent* Event) {
  // Centred on the first show only. frameGeometry includes the window frame, so the whole window
  // is centred on the screen's available area.
  if (!FPlaced && FPosition == TPosition::poScreenCenter && screen() != nullptr) {
    QRect placed = frameGeometry();
    placed.moveCenter(screen()->availableGeometry().center());
    move(placed.topLeft());
  }
  FPlaced = true;
  QWidget::showEvent(Event);
}
