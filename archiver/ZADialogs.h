// The dialog provider: how the archiver's default dialogs reach a user.
//
// The archiver never links a window toolkit.  Its default answers to events that
// have no handler (overwrite confirmation, item failure, password, disk requests)
// go through one process-wide TZADialogProvider that the application installs:
// the desktop tool installs a Qt one, tests a scripted one.  With no provider
// installed the archiver takes the answer that loses nothing: Abort for a
// failure, No for an overwrite, Cancel for a password or a disk request.
//
//   class MyProvider : public TZADialogProvider { ... };
//   MyProvider p;
//   SetDialogProvider(&p);      // not owned; clear it before p dies
//
// Dialogs are modal and run on the thread that called the archiver.
#pragma once

#include <cstdint>
#include <string>

// The kind of a message dialog (its icon).
enum class TZAMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// Buttons of a message dialog, combined as a bit set (TZAMsgDlgButtons).
enum TZAMsgDlgBtn : uint32_t {
  mbYes = 0x001,
  mbNo = 0x002,
  mbOK = 0x004,
  mbCancel = 0x008,
  mbAbort = 0x010,
  mbRetry = 0x020,
  mbIgnore = 0x040,
  mbNoToAll = 0x080,
  mbYesToAll = 0x100,
};
using TZAMsgDlgButtons = uint32_t;

// How a dialog ended: the button pressed, or mrNone when it was closed otherwise.
enum class TZAModalResult { mrNone, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo,
                            mrNoToAll, mrYesToAll };

class TZADialogProvider {
 public:
  virtual ~TZADialogProvider() = default;
  // Shows Text with the given buttons and waits for the user.  The result should
  // be one of the buttons offered; anything else counts as the dialog being closed.
  virtual TZAModalResult MessageDlg(const std::string& Text, TZAMsgDlgType DlgType,
                                    TZAMsgDlgButtons Buttons) = 0;
  // The password form: Caption, Prompt, a masked edit holding Value (all selected),
  // OK and Cancel.  True and Value := the text on OK; false, Value unchanged, else.
  virtual bool QueryPassword(const std::string& Caption, const std::string& Prompt,
                             std::string& Value) = 0;
};

// Installs the process-wide provider (nullptr removes it).  Not owned.
void SetDialogProvider(TZADialogProvider* Provider);
TZADialogProvider* GetDialogProvider();

// What the archiver calls: the installed provider's answer, or without a provider
// the answer that loses nothing (mrAbort when Abort is offered, else mrNo when No
// is, else mrCancel when Cancel is, else mrNone).
TZAModalResult ZAMessageDlg(const std::string& Text, TZAMsgDlgType DlgType,
                            TZAMsgDlgButtons Buttons);
// Without a provider: false (cancelled).
bool ZAQueryPassword(const std::string& Caption, const std::string& Prompt, std::string& Value);

// Texts of the default dialogs (the component's resource strings).
namespace za_dialog_texts {
inline constexpr const char* ConfirmOverwrite = "Overwrite file \"%s\" with \"%s\"";
inline constexpr const char* PasswordCaption = "Password for \"%s\"";
inline constexpr const char* PasswordPrompt = "Enter password: ";
inline constexpr const char* ProcessFileFailure =
    "%s. File processing error, possibly disk is full";
// The disk requests of spanned archives (numbers count from 1).
inline constexpr const char* InsertBlankDisk = "Please insert a blank disk #%lld";
inline constexpr const char* InsertFirstDisk = "Please insert the first disk";
inline constexpr const char* InsertLastDisk = "Please insert the last disk";
inline constexpr const char* InsertDisk = "Please insert disk #%lld";
inline constexpr const char* DiskFull =
    "Disk is full. Required free space: %lld bytes, but available only: %lld bytes. Clean the disk or "
    "find another blank disk";
inline constexpr const char* FileNotOnDisk =
    "File '%s' not found on inserted disk. Please insert last disk with required file";
}  // namespace za_dialog_texts
