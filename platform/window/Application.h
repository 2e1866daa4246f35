// The application object: start-up, the forms it owns, the message loop with its
// OnMessage hook, and the message box.
//
//   Application->Initialize(argc, argv);
//   Application->SetMainFormOnTaskBar(true);
//   Application->CreateForm(Form1);   // Form1's OnCreate runs here
//   Application->Run();               // returns when the main form is closed
//
// The loop runs on Qt's event loop.  Messages of the layer's own (a drop, posted
// by a form) wait in a queue of the application; each is handed to OnMessage
// before it is dispatched to its window, and only when OnMessage leaves it
// unhandled does the window's Dispatch get it.  Messages are handled one at a
// time: one posted while another is being handled (from inside a modal dialog's
// loop, say) waits until the first has been handled to its end.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "platform/window/Forms.h"
#include "platform/window/Messages.h"

class QApplication;
class QObject;

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Starts Qt's application object (once; a second call does nothing).  argc and
  // argv must outlive the application, as Qt keeps them.
  void Initialize(int& argc, char** argv);
  // A top-level Qt window always carries its own taskbar entry; kept for the record.
  void SetMainFormOnTaskBar(bool Value) { FMainFormOnTaskBar = Value; }
  bool MainFormOnTaskBar() const { return FMainFormOnTaskBar; }

  // Creates a form of type T, owned by the application; the first one becomes the
  // main form.  Reference is set before the form's OnCreate runs.
  template <class T>
  void CreateForm(T*& Reference) {
    auto form = std::make_unique<T>();
    Reference = form.get();
    AdoptForm(std::move(form));
  }
  TForm* MainForm() const { return FMainForm; }

  // Shows the main form and runs the loop until it is closed; then releases the
  // forms and Qt's application object.
  void Run();
  // Releases every form and Qt's application object (the end of Run; tests call it
  // when they are done).
  void Finalize();
  // Releases every form, keeping Qt running (tests, between cases).
  void DestroyForms();
  // Handles every event and message waiting now, as the loop would.
  void ProcessMessages();

  // Queues a message for the hook and its window.
  void PostMessage(const TMsg& Message);
  // True while a queued message is being handled.
  bool HandlingMessage() const { return FHandlingMessage; }
  // True while a message box is open (its answer hook counts too).
  bool ShowingMessageBox() const { return FMessageBoxDepth > 0; }

  // Every queued message passes here before its window gets it; set Handled to
  // keep it from the window.
  std::function<void(TMsg& Msg, bool& Handled)> OnMessage;

  // A modal message box over the active window, with the buttons of Flags
  // (MB_OK, MB_OKCANCEL, MB_YESNOCANCEL, MB_YESNO); returns IDOK, IDCANCEL, IDYES
  // or IDNO.  No icon is shown unless MB_ICONERROR is added.
  int MessageBox(const std::string& Text, const std::string& Caption, int Flags);
  // When set, MessageBox returns its answer instead of showing a box (tests).
  std::function<int(const std::string& Text, const std::string& Caption, int Flags)>
      MessageBoxAnswer;

 private:
  void AdoptForm(std::unique_ptr<TForm> Form);
  void HandleQueuedMessages();
  void HandleMessage(TMsg& Message, const QPointer<QWidget>& Target);
  int ShowMessageBox(const std::string& Text, const std::string& Caption, int Flags);

  struct TQueuedMessage {
    TMsg Message;
    QPointer<QWidget> Target;  // null once the window is gone
  };

  std::unique_ptr<QApplication> FQtApplication;
  std::unique_ptr<QObject> FMessagePump;
  std::vector<std::unique_ptr<TForm>> FForms;
  TForm* FMainForm = nullptr;
  std::deque<TQueuedMessage> FQueue;
  bool FHandlingMessage = false;
  int FMessageBoxDepth = 0;
  bool FMainFormOnTaskBar = false;
};

// The process's application object.
extern TApplication* const Application;
