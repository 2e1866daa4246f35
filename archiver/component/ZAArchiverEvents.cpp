/*
 * Forwards each sink event to the archiver's matching virtual Do* method through RunHandler, with
 * the arguments in the order the sink received them. The non-const reference parameters (Cancel,
 * Confirm, Action, and the names, attributes and password) are how a handler answers, and the
 * operation that raised the event reads them after the call returns. No event does any work of its
 * own here. The sink holds only a reference to its archiver, so the archiver must outlive it.
 */
#include "archiver/component/ZAArchiverEvents.h"

#include "archiver/ZABaseArchiver.h"
#include "archiver/state/ZAArchiverState.h"

void TZABaseArchiver::TEvents::OverallProgress(double Progress, TZAProcessOperation Operation,
                                               TZAProgressPhase ProgressPhase, bool& Cancel) {
  // Cancel is an out-parameter passed on to DoOverallProgress, so the Do* method's answer reaches
  // the operation that reports the progress.
  FArc.RunHandler(&TZABaseArchiver::DoOverallProgress, Progress, Operation, ProgressPhase, Cancel);
}

void TZABaseArchiver::TEvents::FileProgress(const std::string& FileName, double Progress, TZAProcessOperation Operation,
                                            TZAProgressPhase ProgressPhase, bool& Cancel) {
  // FileName is read-only, and only Cancel carries an answer back.
  FArc.RunHandler(&TZABaseArchiver::DoFileProgress, FileName, Progress, Operation, ProgressPhase, Cancel);
}

void TZABaseArchiver::TEvents::CopyTempFileProgress(double Progress, TZAProgressPhase ProgressPhase, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoCopyTempFileProgress, Progress, ProgressPhase, Cancel);
}

void TZABaseArchiver::TEvents::ConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                                                bool& Confirm) {
  // DestFileName is writable, so the answer can change where the file goes as well as whether it
  // is overwritten.
  FArc.RunHandler(&TZABaseArchiver::DoConfirmOverwrite, SourceFileName, DestFileName, Confirm);
}

void TZABaseArchiver::TEvents::ConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation,
                                                  bool& Confirm) {
  FArc.RunHandler(&TZABaseArchiver::DoConfirmProcessFile, FileName, Operation, Confirm);
}

void TZABaseArchiver::TEvents::Password(const std::string& FileName, std::string& NewPassword, bool& SkipFile) {
  // Both outputs matter: the caller takes NewPassword to retry the item, or skips the item when
  // SkipFile comes back set.
  FArc.RunHandler(&TZABaseArchiver::DoPassword, FileName, NewPassword, SkipFile);
}

void TZABaseArchiver::TEvents::ProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                                  int NativeError, int ErrorCode, const std::string& ErrorMessage,
                                                  TZAAction& Action) {
  // NativeError, ErrorCode and ErrorMessage describe the failure; Action is the only answer, and
  // the caller acts on its value after the call.
  FArc.RunHandler(&TZABaseArchiver::DoProcessFileFailure, FileName, Operation, NativeError, ErrorCode, ErrorMessage,
                  Action);
}

void TZABaseArchiver::TEvents::RequestBlankVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoRequestBlankVolume, VolumeNumber, VolumeFileName, Cancel);
}

void TZABaseArchiver::TEvents::RequestFirstVolume(std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoRequestFirstVolume, VolumeFileName, Cancel);
}

void TZABaseArchiver::TEvents::RequestLastVolume(std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoRequestLastVolume, VolumeFileName, Cancel);
}

void TZABaseArchiver::TEvents::RequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoRequestMiddleVolume, VolumeNumber, VolumeFileName, Cancel);
}

void TZABaseArchiver::TEvents::DiskFull(int VolumeNumber, const std::string& VolumeFileName, bool& Cancel) {
  // DiskFull passes VolumeFileName as const: a handler can cancel but cannot name another volume,
  // unlike the Request*Volume events.
  FArc.RunHandler(&TZABaseArchiver::DoDiskFull, VolumeNumber, VolumeFileName, Cancel);
}

void TZABaseArchiver::TEvents::ProcessVolumeFailure(TZAProcessOperation Operation, int VolumeNumber,
                                                    const std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoProcessVolumeFailure, Operation, VolumeNumber, VolumeFileName, Cancel);
}

void TZABaseArchiver::TEvents::StoreFile(std::string& FileName, int& FileAttr, std::string& Comment,
                                         const std::string& OriginalFileName) {
  // FileName, FileAttr and Comment can all be rewritten before the item is stored;
  // OriginalFileName stays read-only, so it still shows the name first proposed.
  FArc.RunHandler(&TZABaseArchiver::DoStoreFile, FileName, FileAttr, Comment, OriginalFileName);
}

void TZABaseArchiver::TEvents::ExtractFile(std::string& FileName, uint32_t& FileAttr, const std::string& Comment) {
  // FileAttr is uint32_t here but int in StoreFile, and each is passed on with the type its Do*
  // method declares.
  FArc.RunHandler(&TZABaseArchiver::DoExtractFile, FileName, FileAttr, Comment);
}
