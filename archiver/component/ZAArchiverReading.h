// TZAArchiverReading: a test or extraction as the archiver runs it.
//
// The archiver gives it what a TZAReadOperation needs of it (TZAReadingParts): its
// events (through the virtual Do* methods), its file system and options as they
// stand, what the operation reads of the open archive, the archiver's password
// and its cache of read buffers, the progress it shows; and, for the batch loop's
// host, the directory trim, the destination folder and the ending of an update as
// steps of the archiver's own.  The reading adds a fresh cancel token and holds
// the archive's read lock for its life.  One lives for one public call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "archiver/operations/open/ZAArchiveReadLock.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/ZAProgressTally.h"
#include "archiver/operations/read/ZAReadArchive.h"
#include "archiver/operations/read/ZAReadOperation.h"

class TZABaseArchiver;
class TZAFileSystem;
struct TZAReadBuffers;

// What the archiver gives a reading of its own.
struct TZAReadingParts {
  // Whose events the reading raises.
  TZABaseArchiver& Archiver;
  TZAFileSystem& Files;
  const TZAOptions& Options;
  // What the operation reads of the open archive.
  TZAReadArchive Archive;
  std::string& Password;
  std::unique_ptr<TZAReadBuffers>& Buffers;
  // Extracted files are made in the folder the walk holds open (the disk's).
  bool MakesFilesInWalk = true;
  // The progress the archiver shows, which a read outside the batch reports by.
  const TZAProgressTally& Tally;
  // The archiver's own steps the batch loop takes (TZABatchHost).
  std::function<void(int Keep, int KeepThrough)> TrimDirectory;
  std::function<std::string()> DestinationFolder;
  std::function<void()> CancelUpdate;
};

class TZAArchiverReading final : public TZABatchHost {
 public:
  // TakeLock gives the archive's read lock, taken first: what the operation is
  // given of the archive is read under it.
  template <class TTakeLock>
  TZAArchiverReading(const TTakeLock& TakeLock, TZAReadingParts Parts)
      : FLock(TakeLock()),
        FParts(std::move(Parts)),
        FEvents(FParts.Archiver),
        FContext{FEvents, FCancel, FParts.Files, FParts.Options},
        FOperation(FContext, FParts.Archive, FParts.Password, FParts.Buffers, FParts.MakesFilesInWalk) {
    ForgetReadBlock();
  }
  TZAArchiverReading(const TZAArchiverReading&) = delete;
  TZAArchiverReading& operator=(const TZAArchiverReading&) = delete;

  TZAReadOperation* operator->() { return &FOperation; }
  TZAReadOperation& operator*() { return FOperation; }
  // The item reader with the archiver's progress state, for a read made outside
  // both the batch and the single-item road (a repair's, a password's trial).
  TZAItemReader& ReaderAsArchiverShows();

  void TrimDirectory(int Keep, int KeepThrough) override;
  std::string DestinationFolder() override;
  void CancelUpdate() override;

 private:
  // The archive may have changed since the last read (a caller's stream is the
  // caller's to write): the reader asks its size again.
  void ForgetReadBlock();

  // Held first (see the constructor).
  TZAArchiveReadLock FLock;
  TZAReadingParts FParts;
  TZAArchiverEvents FEvents;
  // A token of its own, not the archiver's: a read may run from a handler of
  // another operation (an extraction during a commit), whose cancel it must
  // neither end nor clear.
  TZACancelToken FCancel;
  TZAOperationContext FContext;
  TZAReadOperation FOperation;
};
