// The folder cleanup tool: start-up and the message loop.
#include "QtDialogProvider.h"
#include "Unit1.h"

namespace {

// The archiver's dialogs are shown with Qt for as long as the window runs.
class TDialogProviderScope {
 public:
  explicit TDialogProviderScope(TZADialogProvider& Provider) { SetDialogProvider(&Provider); }
  ~TDialogProviderScope() { SetDialogProvider(nullptr); }
  TDialogProviderScope(const TDialogProviderScope&) = delete;
  TDialogProviderScope& operator=(const TDialogProviderScope&) = delete;
};

}  // namespace

int main(int argc, char* argv[]) {
  Application->Initialize(argc, argv);
  Application->SetMainFormOnTaskBar(true);
  TQtDialogProvider dialogs;
  const TDialogProviderScope dialogScope(dialogs);
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
