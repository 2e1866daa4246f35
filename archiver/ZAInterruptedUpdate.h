// EZAInterruptedUpdate: an archive cannot be opened because an update of it was
// interrupted (the process was killed, the machine went down) and rolling it back
// needs write access that this open does not have.
//
// It is an EZAException with native code NativeReadOnlyArchive (the archive is
// read-only to us); its message says what waits, e.g.
//   "Zip1: File is open in read-only mode: an interrupted update of "/d/a.zip"
//    waits to be rolled back; open it with write access - Native error: 00032".
#pragma once

#include <string>

#include "archiver/ZAExcept.h"

class EZAInterruptedUpdate : public EZAException {
 public:
  EZAInterruptedUpdate(const std::string& ArchiveName, const TComponent* Component);
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};
