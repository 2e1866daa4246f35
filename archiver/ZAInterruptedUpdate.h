// EZAInterruptedUpdate: an update of an archive was interrupted (its process was
// killed, the machine went down, the disk refused its rollback) and the journal it
// left cannot be rolled back or removed now, so the archive cannot be used.
//
// It is an EZAException with native code NativeReadOnlyArchive (the archive cannot
// be written as it must be); its message says what waits and what is needed, e.g.
//   "Zip1: File is open in read-only mode: an interrupted update of "/d/a.zip"
//    waits to be rolled back; open it with write access - Native error: 00032".
#pragma once

#include <string>

#include "archiver/ZAExcept.h"

class EZAInterruptedUpdate : public EZAException {
 public:
  // The archive is open without write access.
  EZAInterruptedUpdate(const std::string& ArchiveName, const TComponent* Component);

  // The archive holds its bytes from before the update again, but the journal
  // JournalName cannot be deleted, for Reason (the system's words; may be empty):
  // that takes write access to the folder the archive lies in.
  static EZAInterruptedUpdate JournalStays(const std::string& ArchiveName, const std::string& JournalName,
                                           const std::string& Reason, const TComponent* Component);
  // The archive could not be given its bytes from before the update back, for
  // Reason (the failure's words).
  static EZAInterruptedUpdate RollbackFailed(const std::string& ArchiveName, const std::string& Reason,
                                             const TComponent* Component);

 private:
  EZAInterruptedUpdate(const TComponent* Component, const std::string& Text);
};
