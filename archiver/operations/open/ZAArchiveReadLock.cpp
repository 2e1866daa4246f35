// A reading call's hold on its archive (see ZAArchiveReadLock.h).
#include "archiver/operations/open/ZAArchiveReadLock.h"

#include <chrono>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZAArchiveChanged.h"
#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/io/ZAArchiveLock.h"
#include "archiver/internal/io/ZAArchiveStamp.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/state/ZAArchiverState.h"

TZAArchiveReadLock::TZAArchiveReadLock(TZABaseArchiver& Arc, bool ReadsAgain) : FArc(Arc) {
  if (!Needed()) return;
  TZAArchiverState& state = *FArc.FState;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + state.FBusyTimeout;
  while (!LockAsRead()) {
    if (!ReadsAgain) {
      FArc.ReadArchiveAgain();
      throw EZAArchiveChanged::BeforeRead(state.FFileName, &FArc);
    }
    // Commits that keep coming as fast as the directory is read again make the
    // archive busy as one long commit would.
    if (Clock::now() > deadline) throw EZAArchiveBusy(state.FFileName, &FArc);
    FArc.ReopenArchive();
    if (!Needed()) return;
  }
}

TZAArchiveReadLock::~TZAArchiveReadLock() {
  if (FLocked == nullptr) return;
  --FArc.FState->FReadLocks;
  // A handler may have closed the archive meanwhile: its stream, gone, held the lock.
  if (FArc.FArchive && &FArc.FArchive->Base() == FLocked) FArc.FileSystem().Unlock(*FLocked);
}

bool TZAArchiveReadLock::Needed() const {
  const TZAArchiverState& state = *FArc.FState;
  // An archiver committing holds the exclusive lock on its own stream, which the
  // shared one taken there would turn into.
  return FArc.FArchive && FArc.FOpenArchive->FArchiveStamp && !state.FInMemory && !FArc.WorksOnCallerStream() &&
         state.FReadLocks == 0 && !state.FCommitting && state.FUpdateCount == 0 && !state.FReplacePending;
}

bool TZAArchiveReadLock::LockAsRead() {
  TZAArchiverState& state = *FArc.FState;
  TStream& archive = FArc.FArchive->Base();
  TZAFileSystem& files = FArc.FileSystem();
  if (!LockArchiveSharedWithin(files, archive, state.FBusyTimeout)) throw EZAArchiveBusy(state.FFileName, &FArc);
  if (!FArc.FOpenArchive->FArchiveStamp->StillHolds(files, archive)) {
    files.Unlock(archive);
    return false;
  }
  FLocked = &archive;
  ++state.FReadLocks;
  return true;
}
