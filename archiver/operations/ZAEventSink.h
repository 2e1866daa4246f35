// TZAEventSink: the events an operation raises, and nothing else of the archiver.
//
// An operation (a repair, a merge, an extraction ...) reports progress and asks
// its questions here.  The archiver's own sink (TZAArchiverEvents) raises each as
// the archiver's event through its virtual Do* method, so a handler, a subclass's
// override and the default dialogs all answer as they do for the archiver itself.
// The parameters are those of the events (ZAEvents.h): a handler may change what
// it is given by reference.
#pragma once

#include <cstdint>
#include <string>

#include "archiver/ZATypes.h"

class TZAEventSink {
 public:
  virtual ~TZAEventSink() = default;

  virtual void OverallProgress(double Progress, TZAProcessOperation Operation,
                               TZAProgressPhase ProgressPhase, bool& Cancel) = 0;
  virtual void FileProgress(const std::string& FileName, double Progress, TZAProcessOperation Operation,
                            TZAProgressPhase ProgressPhase, bool& Cancel) = 0;
  virtual void CopyTempFileProgress(double Progress, TZAProgressPhase ProgressPhase, bool& Cancel) = 0;
  virtual void ConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName,
                                bool& Confirm) = 0;
  virtual void ConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation,
                                  bool& Confirm) = 0;
  virtual void Password(const std::string& FileName, std::string& NewPassword, bool& SkipFile) = 0;
  virtual void ProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                  int NativeError, int ErrorCode, const std::string& ErrorMessage,
                                  TZAAction& Action) = 0;
  virtual void RequestBlankVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel) = 0;
  virtual void RequestFirstVolume(std::string& VolumeFileName, bool& Cancel) = 0;
  virtual void RequestLastVolume(std::string& VolumeFileName, bool& Cancel) = 0;
  virtual void RequestMiddleVolume(int VolumeNumber, std::string& VolumeFileName, bool& Cancel) = 0;
  virtual void DiskFull(int VolumeNumber, const std::string& VolumeFileName, bool& Cancel) = 0;
  virtual void ProcessVolumeFailure(TZAProcessOperation Operation, int VolumeNumber,
                                    const std::string& VolumeFileName, bool& Cancel) = 0;
  virtual void StoreFile(std::string& FileName, int& FileAttr, std::string& Comment,
                         const std::string& OriginalFileName) = 0;
  virtual void ExtractFile(std::string& FileName, uint32_t& FileAttr, const std::string& Comment) = 0;
};
