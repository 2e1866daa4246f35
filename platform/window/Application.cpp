// The application object over Qt's event loop.
#include "platform/window/Application.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include "platform/window/DropFiles.h"
#include "platform/window/QtText.h"

namespace {

// The event type is registered with Qt on the first call only; the static keeps every posted event
// and the pump's check on the same number.
QEvent::Type QueuedMessageEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Receives one Qt event per queued message and lets the application handle the
// queue; the queue itself, not Qt, decides the order and that no two overlap.
class TMessagePump : public QObject {
 public:
  explicit TMessagePump(std::function<void()> OnQueued) : FOnQueued(std::move(OnQueued)) {}

  // One event is posted per message, but the first event delivered drains the whole queue. For
  // example, three posts bring three events: the first handles all three messages and the other
  // two find the queue empty.
  bool event(QEvent* Event) override {
    if (Event->type() != QueuedMessageEventType()) return QObject::event(Event);
    FOnQueued();
    return true;
  }

 private:
  std::function<void()> FOnQueued;
};

// A message whose window is gone still owns its drop handle.
void ReleaseMessageResources(const TMsg& Message) {
  // The drop table keeps a handle until DragFinish. Without this, a drop whose window is gone
  // would stay counted in LiveDropHandleCount for good.
  if (Message.message == WM_DROPFILES) DragFinish(static_cast<HDROP>(Message.wParam));
}

// Any type not listed, MB_OK included, gets a single Ok button.
QMessageBox::StandardButtons ButtonsOf(int Flags) {
  switch (Flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    default: return QMessageBox::Ok;
  }
}

// The answer of a box closed without a button: what Escape means for its set.
int ClosedAnswerOf(int Flags) {
  // MB_YESNO has no Cancel, so closing it counts as IDNO. MB_OKCANCEL and MB_YESNOCANCEL closed
  // this way give IDCANCEL.
  switch (Flags & MB_TYPEMASK) {
    case MB_YESNO: return IDNO;
    case MB_OK: return IDOK;
    default: return IDCANCEL;
  }
}

// NoButton (the box was closed without a click) falls to the default case, where the flags choose
// the answer.
int AnswerOf(QMessageBox::StandardButton Button, int Flags) {
  switch (Button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return ClosedAnswerOf(Flags);
  }
}

// Qt's own button texts in the user's language, when the system has them.
void LoadQtTranslation(QApplication& App) {
  // Parented to App, so a loaded translator lives as long as the application; one that fails to
  // load is deleted at once.
  auto* translator = new QTranslator(&App);
  if (translator->load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

}  // namespace

TApplication::TApplication() = default;

TApplication::~TApplication() = default;

void TApplication::Initialize(int& argc, char** argv) {
  if (FQtApplication) return;
  FQtApplication = std::make_unique<QApplication>(argc, argv);
  // The pump's callback captures this. Finalize destroys the pump, and so stops further callbacks,
  // before the object itself goes away.
  FMessagePump = std::make_unique<TMessagePump>([this] { HandleQueuedMessages(); });
  LoadQtTranslation(*FQtApplication);
}

// Without Initialize or a main form the loop is skipped, but Finalize still runs, so forms and
// queued drop handles are released either way.
void TApplication::Run() {
  if (FQtApplication && FMainForm) {
    FMainForm->show();
    QApplication::exec();
  }
  Finalize();
}

// Forms go before QApplication, which Qt widgets need while they are destroyed. Messages still
// queued can reach no window now, so only their drop handles are released.
void TApplication::Finalize() {
  DestroyForms();
  for (const TQueuedMessage& queued : FQueue) ReleaseMessageResources(queued.Message);
  FQueue.clear();
  FMessagePump.reset();
  FQtApplication.reset();
}

void TApplication::DestroyForms() {
  // Cleared before the forms are destroyed, so the main form pointer never refers to a freed form.
  FMainForm = nullptr;
  FForms.clear();
}

void TApplication::ProcessMessages() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // Drains messages whose Qt events have not been delivered yet. Inside a handler it returns at
  // once, like any nested call.
  HandleQueuedMessages();
}

void TApplication::PostMessage(const TMsg& Message) {
  // Before Initialize or after Finalize there is no pump to wake. The message is dropped on the
  // spot and its drop handle released.
  if (!FMessagePump) {
    ReleaseMessageResources(Message);
    return;
  }
  // The QPointer becomes null if the window is destroyed before the message is handled.
  FQueue.push_back(TQueuedMessage{Message, QPointer<QWidget>(Message.hwnd)});
  QCoreApplication::postEvent(FMessagePump.get(), new QEvent(QueuedMessageEventType()));
}

void TApplication::AdoptForm(std::unique_ptr<TForm> Form) {
  TForm* const form = Form.get();
  if (FMainForm == nullptr) FMainForm = form;
  FForms.push_back(std::move(Form));
  form->DoCreate();
}

void TApplication::HandleQueuedMessages() {
  // Called again from a modal loop inside a handler: the outer call, still
  // draining, takes the rest once the current message is done.
  if (FHandlingMessage) return;
  while (!FQueue.empty()) {
    // Taken by copy and popped before handling, so a handler that posts more messages cannot
    // disturb the entry being handled.
    TQueuedMessage next = FQueue.front();
    FQueue.pop_front();
    HandleMessage(next.Message, next.Target);
  }
}

void TApplication::HandleMessage(TMsg& Message, const QPointer<QWidget>& Target) {
  if (Target.isNull()) {
    ReleaseMessageResources(Message);
    return;
  }
  // The scope clears the flag on every return, the handled one included. While it is set, nested
  // drains return at once and forms refuse new drops.
  struct TBusyScope {
    bool& Flag;
    explicit TBusyScope(bool& flag) : Flag(flag) { Flag = true; }
    ~TBusyScope() { Flag = false; }
  } busy(FHandlingMessage);
  bool handled = false;
  if (OnMessage) OnMessage(Message, handled);
  // A message marked handled is not released here: its drop handle is the hook's to release.
  if (handled) return;
  // A target that is not a TForm has no Dispatch, so only the handle is released.
  if (auto* form = dynamic_cast<TForm*>(Target.data())) {
    TMessage dispatched{Message.message, Message.wParam, Message.lParam, 0};
    form->Dispatch(dispatched);
  } else {
    ReleaseMessageResources(Message);
  }
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, int Flags) {
  // A depth count rather than a flag, so ShowingMessageBox stays true while a nested box closes
  // inside an outer one. The answer hook counts as well.
  struct TDepthScope {
    int& Depth;
    explicit TDepthScope(int& depth) : Depth(depth) { ++Depth; }
    ~TDepthScope() { --Depth; }
  } open(FMessageBoxDepth);
  if (MessageBoxAnswer) return MessageBoxAnswer(Text, Caption, Flags);
  return ShowMessageBox(Text, Caption, Flags);
}

int TApplication::ShowMessageBox(const std::string& Text, const std::string& Caption, int Flags) {
  // Falls back to the main form when no window is active, which may also be null.
  QWidget* owner = QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : FMainForm;
  const QMessageBox::Icon icon = (Flags & MB_ICONERROR) != 0 ? QMessageBox::Critical : QMessageBox::NoIcon;
  QMessageBox box(icon, platform::ToQString(Caption), platform::ToQString(Text),
                  ButtonsOf(Flags), owner);
  box.exec();
  return AnswerOf(box.standardButton(box.clickedButton()), Flags);
}

namespace {
// Built on first use, so code in other files' static initialisers can already reach Application.
TApplication& TheApplication() {
  static TApplication application;
  return application;
}
}  // namespace

TApplication* const Application = &TheApplication();
