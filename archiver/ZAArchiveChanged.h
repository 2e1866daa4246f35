// EZAArchiveChanged: an update was not written because its archive file changed
// after this archiver read it: another process (or another archiver) committed to
// it, replaced it or removed it.  Written from the directory read before, the
// update would have dropped what that other writer had added.
//
// It is an EZAException with native code NativeWriteToStreamError (the update
// could not be written); its message names the archive, e.g.
//   "Zip1: Write to stream error: "/d/a.zip" was changed by another program after
//    it was read here; nothing was written - Native error: 00046".
// After a failed update the archiver has read the archive again as it now stands
// (or is closed when it cannot be opened any more), so the change can simply be
// made again.
#pragma once

#include <string>

#include "archiver/ZAExcept.h"

//
// A read of items chosen by their numbers in the directory read before is refused
// the same way (those numbers may stand for other items now), e.g.
//   "Zip1: Read error: "/d/a.zip" was changed by another program after it was read
//    here; nothing was read, and it has been read again - Native error: 00046".
class EZAArchiveChanged : public EZAException {
 public:
  EZAArchiveChanged(const std::string& ArchiveName, const TComponent* Component);
  static EZAArchiveChanged BeforeRead(const std::string& ArchiveName, const TComponent* Component);
  // A look at items of a directory held in windows, whose block read again is no
  // longer what it was: nothing was read, and the archive must be opened again, e.g.
  //   "Zip1: Read error: "/d/a.zip" was changed by another program after it was read
  //    here; nothing was read: open it again to read it as it stands - Native error: 00046".
  static EZAArchiveChanged StaleDirectory(const std::string& ArchiveName, const TComponent* Component);
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  EZAArchiveChanged(const TComponent* Component, const std::string& Text);

  std::string FMessage;
};
