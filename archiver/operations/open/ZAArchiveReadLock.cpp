// A reading call's hold on its archive (see ZAArchiveReadLock.h).
#include "archiver/operations/open/ZAArchiveReadLock.h"

#include <utility>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZAArchiveChanged.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/io/ZAArchiveLock.h"
#include "archiver/internal/io/ZAArchiveStamp.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/operations/archive/ZAOpenArchive.h"

TZAArchiveReadLock::TZAArchiveReadLock(TZAReadLockHost Host, bool ReadsAgain) : FHost(std::move(Host)) {
  if (!FHost.Needed()) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + FHost.BusyTimeout;
  while (!LockAsRead()) {
    if (!ReadsAgain) {
      FHost.ReadAgain();
      throw EZAArchiveChanged::BeforeRead(FHost.ArchiveName, FHost.Owner);
    }
    // Commits that keep coming as fast as the directory is read again make the
    // archive busy as one long commit would.
    if (Clock::now() > deadline) throw EZAArchiveBusy(FHost.ArchiveName, FHost.Owner);
    FHost.Reopen();
    if (!FHost.Needed()) return;
  }
}

TZAArchiveReadLock::~TZAArchiveReadLock() {
  if (FLocked == nullptr) return;
  --FHost.ReadLocks;
  // A handler may have closed the archive meanwhile: its stream, gone, held the lock.
  const TZAOpenArchive& open = FHost.Open;
  if (open.Writer && &open.Writer->Base() == FLocked) FHost.Files.Unlock(*FLocked);
}

bool TZAArchiveReadLock::LockAsRead() {
  TStream& archive = FHost.Open.Writer->Base();
  TZAFileSystem& files = FHost.Files;
  if (!LockArchiveSharedWithin(files, archive, FHost.BusyTimeout)) throw EZAArchiveBusy(FHost.ArchiveName, FHost.Owner);
  if (!FHost.Open.FArchiveStamp->StillHolds(files, archive)) {
    files.Unlock(archive);
    return false;
  }
  FLocked = &archive;
  ++FHost.ReadLocks;
  return true;
}
