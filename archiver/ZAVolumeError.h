// EZAVolumeError: a multi-volume archive cannot be written or read on, for a reason
// the native code's text alone would not tell.
//
// It is an EZAException with the native code of the step that failed
// (NativeWriteToStreamError for a volume write, NativeVolumeOpenFailed for a volume
// request); its message adds the reason, e.g.
//   "Zip1: Write to stream error: a volume of 65536 bytes cannot hold 70000 bytes
//    that must stay together; choose a larger volume size - Native error: 00046".
#pragma once

#include <string>

#include "archiver/ZAExcept.h"

class EZAVolumeError : public EZAException {
 public:
  EZAVolumeError(int NativeErr, const std::string& Reason, const TComponent* Component);
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};
