// TZAArchiverReading: a test or extraction as the archiver runs it.
//
// It gives a TZAReadOperation what the archiver holds: its events (through the
// virtual Do* methods), a fresh cancel token, its file system, its options as they
// stand, what the operation reads of the open archive, the archiver's password and
// its cache of read buffers; and, as the batch loop's host, the directory trim,
// the destination folder and the ending of an update.  One lives for one public
// call.
#pragma once

#include <string>

#include "archiver/operations/open/ZAArchiveReadLock.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/read/ZAReadArchive.h"
#include "archiver/operations/read/ZAReadOperation.h"

class TZABaseArchiver;

class TZAArchiverReading final : public TZABatchHost {
 public:
  // DataMustFill: an item's data must fill their record (a repair's check).
  explicit TZAArchiverReading(TZABaseArchiver& Archiver, bool DataMustFill = false);
  TZAArchiverReading(const TZAArchiverReading&) = delete;
  TZAArchiverReading& operator=(const TZAArchiverReading&) = delete;

  TZAReadOperation* operator->() { return &FOperation; }
  TZAReadOperation& operator*() { return FOperation; }
  // The threads that may read items ahead for Operation: none while handlers decide
  // about each item, or where the workers could not write the files.
  int AheadThreads(TZAProcessOperation Operation) const;
  // The item reader with the archiver's progress state, for a read made outside
  // both the batch and the single-item road (a repair's, a password's trial).
  TZAItemReader& ReaderAsArchiverShows();

  void TrimDirectory(int Keep, int KeepThrough) override;
  std::string DestinationFolder() override;
  void CancelUpdate() override;

 private:
  TZABaseArchiver& FArc;
  // Held first: what the operation is given of the archive is read under it.
  TZAArchiveReadLock FLock;
  TZAArchiverEvents FEvents;
  // A token of its own, not the archiver's: a read may run from a handler of
  // another operation (an extraction during a commit), whose cancel it must
  // neither end nor clear.
  TZACancelToken FCancel;
  TZAOperationContext FContext;
  const TZAReadArchive FReadArchive;
  TZAReadOperation FOperation;
};
