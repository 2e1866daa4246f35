// The archiver's default dialogs shown with Qt: message dialogs with the
// buttons the archiver offers (overwrite: Yes, No, No to All, Yes to All;
// failure: Abort, Retry, Ignore; disk requests: OK, Cancel) and the password form.
//
//   TQtDialogProvider dialogs;
//   SetDialogProvider(&dialogs);   // while the application runs
//
// Both dialogs are modal and live on the GUI thread: called on another thread (the
// tool packs on a worker), they are shown there and the caller waits for the answer.
#pragma once

#include <string>

#include "archiver/ZADialogs.h"

class TQtDialogProvider : public TZADialogProvider {
 public:
  // A message dialog titled by its type, with its type's icon and the buttons
  // named; the button pressed, or mrNone when it was closed without one.
  TZAModalResult MessageDlg(const std::string& Text, TZAMsgDlgType DlgType,
                            TZAMsgDlgButtons Buttons) override;
  // The password form: Caption, Prompt, an edit of up to 255 characters shown as
  // "*" holding Value (all selected), OK (default) and Cancel, laid out in dialog
  // units of its font and centred on the screen.
  bool QueryPassword(const std::string& Caption, const std::string& Prompt,
                     std::string& Value) override;

 private:
  TZAModalResult ShowMessageDlg(const std::string& Text, TZAMsgDlgType DlgType, TZAMsgDlgButtons Buttons);
  bool ShowPasswordForm(const std::string& Caption, const std::string& Prompt, std::string& Value);
};
