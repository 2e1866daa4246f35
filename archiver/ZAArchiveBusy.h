// EZAArchiveBusy: an archive cannot be opened now because an update of it is being
// written: another process (or another archiver of this one) holds the archive's
// lock while its update journal stands beside the archive, and did not finish
// within the archiver's BusyTimeout.  Nothing was read or changed; the same call
// succeeds once that update has finished.
//
// It is an EZAException with native code NativeReadOnlyArchive (the archive cannot
// be written by us now, as for an interrupted update that this open cannot roll
// back); its message names the archive, e.g.
//   "Zip1: archive busy: an update is in progress: "/d/a.zip" is being written,
//    its update journal beside it; try again when the update has finished - Native
//    error: 00032".
#pragma once

#include <string>

#include "archiver/ZAExcept.h"

//
// An update is refused the same way when the reads of the archive under way when
// it was to be written (tests and extractions of other archivers) did not end
// within its BusyTimeout: nothing was written, e.g.
//   "Zip1: archive busy: an update is in progress: "/d/a.zip" is being read by
//    another archiver; nothing was written; try again when it has finished - Native
//    error: 00032".
class EZAArchiveBusy : public EZAException {
 public:
  EZAArchiveBusy(const std::string& ArchiveName, const TComponent* Component);
  static EZAArchiveBusy BeingRead(const std::string& ArchiveName, const TComponent* Component);

 private:
  EZAArchiveBusy(const TComponent* Component, const std::string& Text);
};
