// EZAUnsupported: an archive or a setting needs a road this build does not have.
//
// It is an EZAException (native code NativeUnknownError), so callers that catch the
// archiver's failures catch it too; its message names what is missing, e.g.
//   "Zip1: Not supported: multi-volume archives - Native error: 00000".
#pragma once

#include <string>

#include "archiver/ZAExcept.h"

class EZAUnsupported : public EZAException {
 public:
  EZAUnsupported(const std::string& What, const TComponent* Component);
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};
