// The process-wide dialog provider and the answers taken when none is installed.
#include "archiver/ZADialogs.h"

#include <atomic>

namespace {

std::atomic<TZADialogProvider*> gProvider{nullptr};

// Without a user to ask, the archiver must pick the answer that can lose nothing:
// stop rather than go on after a failure, keep rather than overwrite, and give up
// rather than guess a password or a disk.
TZAModalResult SafeAnswer(TZAMsgDlgButtons Buttons) {
  if (Buttons & mbAbort) return TZAModalResult::mrAbort;
  if (Buttons & mbNo) return TZAModalResult::mrNo;
  if (Buttons & mbCancel) return TZAModalResult::mrCancel;
  return TZAModalResult::mrNone;
}

}  // namespace

void SetDialogProvider(TZADialogProvider* Provider) { gProvider.store(Provider); }

TZADialogProvider* GetDialogProvider() { return gProvider.load(); }

TZAModalResult ZAMessageDlg(const std::string& Text, TZAMsgDlgType DlgType,
                            TZAMsgDlgButtons Buttons) {
  TZADialogProvider* const provider = gProvider.load();
  if (!provider) return SafeAnswer(Buttons);
  return provider->MessageDlg(Text, DlgType, Buttons);
}

bool ZAQueryPassword(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  TZADialogProvider* const provider = gProvider.load();
  if (!provider) return false;
  return provider->QueryPassword(Caption, Prompt, Value);
}
