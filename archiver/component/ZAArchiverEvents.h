// TZAArchiverEvents: the event sink an archiver gives the operations it runs.
//
// Each event goes to the archiver's virtual Do* method, inside the archiver's
// handler scope (RunHandler), exactly as the archiver's own code raises it: a
// handler, a subclass's override and the default dialogs answer alike.  It is the
// archiver's own events seen as a sink, so it is a class of the archiver's.
#pragma once

#include "archiver/ZABaseArchiver.h"
#include "archiver/operations/ZAEventSink.h"

class TZABaseArchiver::TEvents final : public TZAEventSink {
 public:
  explicit TEvents(TZABaseArchiver& Archiver) : FArc(Archiver) {}

  void OverallProgress(double Progress, TZAProcessOperation Operation, TZAProgressPhase ProgressPhase,
                       bool& Cancel) override;
  void FileProgress(const std::string& FileName, double Progress, TZAProcessOperation Operation,
                    TZAProgressPhase ProgressPhase, bool& Cancel) override;
  void CopyTempFileProgress(double Progress, TZAProgressPhase ProgressPhase, bool& Cancel) override;
  void ConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName, bool& Confirm) override;
  void ConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation, bool& Confirm) override;
  void Password(const std::string& FileName, std::string& NewPassword, bool& SkipFile) override;
  void ProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation, int NativeError,
                          int ErrorCode, const std::string& ErrorMessage, TZAAction& Action) override;
  void RequestBlankVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel) override;
  void RequestFirstVolume(std::string& VolumeFileName, bool& Cancel) override;
  void RequestLastVolume(std::string& VolumeFileName, bool& Cancel) override;
  void RequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel) override;
  void DiskFull(int VolumeNumber, const std::string& VolumeFileName, bool& Cancel) override;
  void ProcessVolumeFailure(TZAProcessOperation Operation, int VolumeNumber, const std::string& VolumeFileName,
                            bool& Cancel) override;
  void StoreFile(std::string& FileName, int& FileAttr, std::string& Comment,
                 const std::string& OriginalFileName) override;
  void ExtractFile(std::string& FileName, uint32_t& FileAttr, const std::string& Comment) override;

 private:
  TZABaseArchiver& FArc;
};

using TZAArchiverEvents = TZABaseArchiver::TEvents;
