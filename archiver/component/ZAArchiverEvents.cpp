#include "archiver/component/ZAArchiverEvents.h"

#include "archiver/ZABaseArchiver.h"
#include "archiver/state/ZAArchiverState.h"

void TZAArchiverEvents::OverallProgress(double Progress, TZAProcessOperation Operation,
                                        TZAProgressPhase ProgressPhase, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoOverallProgress, Progress, Operation, ProgressPhase, Cancel);
}

void TZAArchiverEvents::FileProgress(const std::string& FileName, double Progress, TZAProcessOperation Operation,
                                     TZAProgressPhase ProgressPhase, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoFileProgress, FileName, Progress, Operation, ProgressPhase, Cancel);
}

void TZAArchiverEvents::CopyTempFileProgress(double Progress, TZAProgressPhase ProgressPhase, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoCopyTempFileProgress, Progress, ProgressPhase, Cancel);
}

void TZAArchiverEvents::ConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                                         bool& Confirm) {
  FArc.RunHandler(&TZABaseArchiver::DoConfirmOverwrite, SourceFileName, DestFileName, Confirm);
}

void TZAArchiverEvents::ConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation,
                                           bool& Confirm) {
  FArc.RunHandler(&TZABaseArchiver::DoConfirmProcessFile, FileName, Operation, Confirm);
}

void TZAArchiverEvents::Password(const std::string& FileName, std::string& NewPassword, bool& SkipFile) {
  FArc.RunHandler(&TZABaseArchiver::DoPassword, FileName, NewPassword, SkipFile);
}

void TZAArchiverEvents::ProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                           int NativeError, int ErrorCode, const std::string& ErrorMessage,
                                           TZAAction& Action) {
  FArc.RunHandler(&TZABaseArchiver::DoProcessFileFailure, FileName, Operation, NativeError, ErrorCode,
                  ErrorMessage, Action);
}

void TZAArchiverEvents::RequestBlankVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoRequestBlankVolume, VolumeNumber, VolumeFileName, Cancel);
}

void TZAArchiverEvents::RequestFirstVolume(std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoRequestFirstVolume, VolumeFileName, Cancel);
}

void TZAArchiverEvents::RequestLastVolume(std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoRequestLastVolume, VolumeFileName, Cancel);
}

void TZAArchiverEvents::RequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoRequestMiddleVolume, VolumeNumber, VolumeFileName, Cancel);
}

void TZAArchiverEvents::DiskFull(int VolumeNumber, const std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoDiskFull, VolumeNumber, VolumeFileName, Cancel);
}

void TZAArchiverEvents::ProcessVolumeFailure(TZAProcessOperation Operation, int VolumeNumber,
                                             const std::string& VolumeFileName, bool& Cancel) {
  FArc.RunHandler(&TZABaseArchiver::DoProcessVolumeFailure, Operation, VolumeNumber, VolumeFileName, Cancel);
}

void TZAArchiverEvents::StoreFile(std::string& FileName, int& FileAttr, std::string& Comment,
                                  const std::string& OriginalFileName) {
  FArc.RunHandler(&TZABaseArchiver::DoStoreFile, FileName, FileAttr, Comment, OriginalFileName);
}

void TZAArchiverEvents::ExtractFile(std::string& FileName, uint32_t& FileAttr, const std::string& Comment) {
  FArc.RunHandler(&TZABaseArchiver::DoExtractFile, FileName, FileAttr, Comment);
}
