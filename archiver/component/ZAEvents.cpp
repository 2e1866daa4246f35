// The event methods of TZABaseArchiver: each calls its handler when one is
// assigned, and otherwise supplies the default answer (consent, a dialog through
// the dialog provider, or an error).
#include <cstdint>
#include <cstdio>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "platform/FileSystem.h"
#include "archiver/internal/support/ZAAnsiText.h"
#include "archiver/ZADialogs.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/state/ZAArchiverState.h"

namespace {

// Formats in two passes: the call with a null buffer only counts the characters (the count
// excludes the terminator), the string is sized to that count, and the second call writes into it
// with room for one more byte, the terminator at data()[size()]. For example, "%s?" with "a.txt"
// counts 6, so out holds exactly "a.txt?".
std::string FormatText(const char* format, const std::string& a) {
  const int n = std::snprintf(nullptr, 0, format, a.c_str());
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, a.c_str());
  return out;
}

// The same two-pass formatting for a format that takes two strings, passed in the order a, b.
std::string FormatText(const char* format, const std::string& a, const std::string& b) {
  const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, a.c_str(), b.c_str());
  return out;
}

}  // namespace

// Without a handler Cancel is forced to false, so a caller's stale true never stops the work; with
// a handler, the handler receives the caller's value as it stands.
void TZABaseArchiver::DoOverallProgress(double Progress, TZAProcessOperation Operation,
                                        TZAProgressPhase ProgressPhase, bool& Cancel) {
  if (OnOverallProgress)
    OnOverallProgress(this, Progress, Operation, ProgressPhase, Cancel);
  else
    Cancel = false;
}

void TZABaseArchiver::DoFileProgress(const std::string& FileName, double Progress,
                                     TZAProcessOperation Operation,
                                     TZAProgressPhase ProgressPhase, bool& Cancel) {
  if (OnFileProgress)
    OnFileProgress(this, FileName, Progress, Operation, ProgressPhase, Cancel);
  else
    Cancel = false;
}

// Unlike DoOverallProgress, Cancel is cleared before the handler runs, so a handler that leaves it
// alone lets the copy continue.
void TZABaseArchiver::DoCopyTempFileProgress(double Progress, TZAProgressPhase ProgressPhase,
                                             bool& Cancel) {
  Cancel = false;
  if (OnCopyTempFileProgress) OnCopyTempFileProgress(this, Progress, ProgressPhase, Cancel);
}

// The overwrite decision itself is made by the operation context, built over an event adapter for
// this archiver.
bool TZABaseArchiver::ShouldOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                                      uint32_t SourceDosTime, uint32_t DestDosTime) {
  TZAArchiverEvents events(*this);
  return OperationContext(events).ShouldOverwrite(SourceFileName, DestFileName, SourceDosTime, DestDosTime);
}

void TZABaseArchiver::DoConfirmOverwrite(const std::string& SourceFileName,
                                         std::string& DestFileName, bool& Confirm) {
  if (OnConfirmOverwrite) {
    OnConfirmOverwrite(this, SourceFileName, DestFileName, Confirm);
    return;
  }
  // The destination name fills the format's first slot and the source name its second.
  const std::string text =
      FormatText(za_dialog_texts::ConfirmOverwrite, DestFileName, SourceFileName);
  // Yes confirms only this file; Yes to all and No to all also store omAlways or omNever in the
  // options. No, and any other result such as a closed dialog, refuses.
  switch (ZAMessageDlg(text, TZAMsgDlgType::mtConfirmation,
                       mbYes | mbNo | mbNoToAll | mbYesToAll)) {
    case TZAModalResult::mrYes:
      Confirm = true;
      break;
    case TZAModalResult::mrYesToAll:
      Confirm = true;
      Options().SetOverwriteMode(omAlways);
      break;
    case TZAModalResult::mrNoToAll:
      Confirm = false;
      Options().SetOverwriteMode(omNever);
      break;
    default:
      Confirm = false;
      break;
  }
}

// Confirm starts true, so without a handler, or with one that leaves it unset, every file is
// processed.
void TZABaseArchiver::DoConfirmProcessFile(const std::string& FileName,
                                           TZAProcessOperation Operation, bool& Confirm) {
  Confirm = true;
  if (OnConfirmProcessFile) OnConfirmProcessFile(this, FileName, Operation, Confirm);
}

void TZABaseArchiver::DoPassword(const std::string& FileName, std::string& NewPassword,
                                 bool& SkipFile) {
  if (OnPassword) {
    OnPassword(this, FileName, NewPassword, SkipFile);
    return;
  }
  // With nobody to ask, a wrong password is the item's failure, not a skip that
  // would look like success.
  if (GetDialogProvider() == nullptr) throw EZAException(NativeInvalidPassword, this);
  // Without a handler, the text typed in the dialog is converted by TextToAnsiBytes before it
  // becomes the password; a declined prompt skips the file and leaves NewPassword as it was.
  std::string typed;
  if (ZAQueryPassword(FormatText(za_dialog_texts::PasswordCaption, FileName),
                      za_dialog_texts::PasswordPrompt, typed)) {
    SkipFile = false;
    NewPassword = TextToAnsiBytes(typed);
  } else {
    SkipFile = true;
  }
}

void TZABaseArchiver::DoProcessFileFailure(const std::string& FileName,
                                           TZAProcessOperation Operation, int NativeError,
                                           int ErrorCode, const std::string& ErrorMessage,
                                           TZAAction& Action) {
  // Action is preset to ignore, so a handler that sets nothing lets the item be ignored.
  Action = fxaIgnore;
  if (OnProcessFileFailure) {
    OnProcessFileFailure(this, FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
    return;
  }
  // A stored answer replaces the dialog, so the user is not asked again; it is checked only after
  // the handler and before the volume-open rule.
  if (FState->FUnhandledFailureAnswer) {
    Action = *FState->FUnhandledFailureAnswer;
    return;
  }
  // A volume that cannot be opened aborts with no dialog at all.
  if (NativeError == NativeVolumeOpenFailed) {
    Action = fxaAbort;
    return;
  }
  TZAModalResult answer;
  // A name that is too long is shown as its bare message and offers no Retry, since only Abort and
  // Ignore are offered.
  if (NativeError == NativeNameTooLong)
    answer = ZAMessageDlg(ErrorMessage, TZAMsgDlgType::mtConfirmation, mbAbort | mbIgnore);
  else
    answer = ZAMessageDlg(FormatText(za_dialog_texts::ProcessFileFailure, ErrorMessage),
                          TZAMsgDlgType::mtConfirmation, mbAbort | mbRetry | mbIgnore);
  // Every result other than Retry or Ignore, including Abort and a closed dialog, becomes abort.
  switch (answer) {
    case TZAModalResult::mrRetry:
      Action = fxaRetry;
      break;
    case TZAModalResult::mrIgnore:
      Action = fxaIgnore;
      break;
    default:
      Action = fxaAbort;
      break;
  }
}

// ------------------------------------------------------------------ volume requests
// Each first makes the volume's name from the archive's; a handler may change it
// and cancel.  Without a handler a spanned archive asks the user (a dialog through
// the dialog provider: any answer but OK cancels, and no provider answers Cancel);
// a split archive finds its files itself and cancels when a file is missing.

namespace {

// True only for OK; Cancel or a closed dialog counts as refusal.
bool AskForDisk(const std::string& text) {
  return ZAMessageDlg(text, TZAMsgDlgType::mtConfirmation, mbOK | mbCancel) == TZAModalResult::mrOk;
}

// The same two-pass formatting as FormatText, with the number passed to snprintf as long long.
std::string FormatNumber(const char* format, int64_t a) {
  const int n = std::snprintf(nullptr, 0, format, static_cast<long long>(a));
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, static_cast<long long>(a));
  return out;
}

}  // namespace

void TZABaseArchiver::DoRequestBlankVolume(int VolumeNumber, std::string& VolumeFileName,
                                           bool& Cancel) {
  // A negative number is clamped to 0, and the handler and the dialog see it counted from 1: 2
  // shows as 3, and -1 shows as 1.
  const int n = VolumeNumber < 0 ? 0 : VolumeNumber;
  MakeVolumeFileName(VolumeFileName, n, false);
  Cancel = false;
  if (OnRequestBlankVolume) {
    OnRequestBlankVolume(this, n + 1, VolumeFileName, Cancel);
    return;
  }
  // In split mode without a handler nothing is asked: the name is kept as made and Cancel stays
  // false.
  if (FState->FSpanningMode == TZASpanningMode::smSpanning)
    Cancel = !AskForDisk(FormatNumber(za_dialog_texts::InsertBlankDisk, n + 1));
}

void TZABaseArchiver::DoRequestFirstVolume(std::string& VolumeFileName, bool& Cancel) {
  const std::string given = VolumeFileName;
  // MakeVolumeFileName rewrites the name in place, so the caller's name is kept in given; its last
  // argument is true only when no handler is assigned.
  MakeVolumeFileName(VolumeFileName, 0, !OnRequestFirstVolume);
  Cancel = false;
  if (OnRequestFirstVolume) {
    OnRequestFirstVolume(this, VolumeFileName, Cancel);
    return;
  }
  if (FState->FSpanningMode == TZASpanningMode::smSpanning) {
    Cancel = !AskForDisk(za_dialog_texts::InsertFirstDisk);
    // The disk now inserted decides between the two forms of the name.
    VolumeFileName = given;
    MakeVolumeFileName(VolumeFileName, 0, true);
    return;
  }
  // Split mode cancels only when the volume file is missing and the archive is not being created.
  Cancel = !FileSystem().FileExists(ExistingVolumeName(VolumeFileName)) && FOpenArchive->FileOpenMode != fmCreate;
}

void TZABaseArchiver::DoRequestLastVolume(std::string& VolumeFileName, bool& Cancel) {
  // -1 asks MakeVolumeFileName for the last volume's name.
  MakeVolumeFileName(VolumeFileName, -1, true);
  Cancel = false;
  if (OnRequestLastVolume) {
    OnRequestLastVolume(this, VolumeFileName, Cancel);
    return;
  }
  if (FState->FSpanningMode == TZASpanningMode::smSpanning) {
    // After the first OK, the user is asked again for as long as the file is not on the disk; only
    // a refusal ends the loop, as a cancel.
    bool ok = AskForDisk(za_dialog_texts::InsertLastDisk);
    while (ok && !FileSystem().FileExists(ExistingVolumeName(VolumeFileName)))
      ok = AskForDisk(FormatText(za_dialog_texts::FileNotOnDisk, VolumeFileName));
    Cancel = !ok;
    return;
  }
  Cancel = !FileSystem().FileExists(ExistingVolumeName(VolumeFileName));
}

void TZABaseArchiver::DoRequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName,
                                            bool& Cancel) {
  const std::string given = VolumeFileName;
  // As with the first volume, the name is made in one form when a handler exists and in the other
  // when none does; the handler receives the number counted from 1.
  MakeVolumeFileName(VolumeFileName, VolumeNumber, !OnRequestMiddleVolume);
  Cancel = false;
  if (OnRequestMiddleVolume) {
    OnRequestMiddleVolume(this, VolumeNumber + 1, VolumeFileName, Cancel);
    return;
  }
  if (FState->FSpanningMode == TZASpanningMode::smSpanning)
    Cancel = !AskForDisk(FormatNumber(za_dialog_texts::InsertDisk, VolumeNumber + 1));
  else
    Cancel = !FileSystem().FileExists(ExistingVolumeName(VolumeFileName));
  // Once the dialog or the file check is done, the name is rebuilt from the caller's original in
  // the second form.
  VolumeFileName = given;
  MakeVolumeFileName(VolumeFileName, VolumeNumber, true);
}

void TZABaseArchiver::DoDiskFull(int VolumeNumber, const std::string& VolumeFileName,
                                 bool& Cancel) {
  Cancel = false;
  if (OnDiskFull) {
    OnDiskFull(this, VolumeNumber + 1, VolumeFileName, Cancel);
    return;
  }
  // With no handler, disk full outside spanning mode is an error, thrown with no owner.
  if (FState->FSpanningMode != TZASpanningMode::smSpanning) throw EZAException(NativeDiskFull, nullptr);
  TZAVolumeNumberInfo volume;
  volume.SetVolumeNumber(VolumeNumber);
  // The space needed comes from the spanning options for this volume; the space available is the
  // free space at the volume's path.
  const int64_t required = FState->FSpanningOptions.GetVolumeSize(volume);
  const int64_t available = FileSystem().FreeSpace(VolumeFileName);
  // Both numbers go into one message through the same two-pass formatting, this time with two
  // integer arguments.
  const int n = std::snprintf(nullptr, 0, za_dialog_texts::DiskFull, static_cast<long long>(required),
                              static_cast<long long>(available));
  std::string text(static_cast<size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, za_dialog_texts::DiskFull, static_cast<long long>(required),
                static_cast<long long>(available));
  Cancel = !AskForDisk(text);
}

void TZABaseArchiver::DoProcessVolumeFailure(TZAProcessOperation Operation, int VolumeNumber,
                                             const std::string& VolumeFileName, bool& Cancel) {
  // Its handler is read from the shared state rather than from an event field; with none, Cancel
  // keeps whatever the caller passed.
  if (FState->FOnProcessVolumeFailure)
    FState->FOnProcessVolumeFailure(this, Operation, VolumeNumber, VolumeFileName, Cancel);
}

void TZABaseArchiver::DoStoreFile(std::string& FileName, int& FileAttr, std::string& Comment,
                                  const std::string& OriginalFileName) {
  // Without a handler, the name, attributes and comment pass through unchanged.
  if (OnStoreFile) OnStoreFile(this, FileName, FileAttr, Comment, OriginalFileName);
}

void TZABaseArchiver::DoExtractFile(std::string& FileName, uint32_t& FileAttr,
                                    const std::string& Comment) {
  if (OnExtractFile) OnExtractFile(this, FileName, FileAttr, Comment);
}
