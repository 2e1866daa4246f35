// TZAArchiveReadLock: a test or extraction's hold on the archive file it reads.
//
// For the life of one reading call, the archiver holds the archive's shared lock
// (ZAArchiveLock.h), so that no commit rewrites the archive under it, and it makes
// sure first that the file is still the one its directory was read from (its
// stamp): a commit of another archiver since then has moved its records.  A call
// that has not chosen its items yet reads the directory again and reads what that
// commit left; one that has (an item's number in hand) is refused.  Calls made
// inside another such call share its hold.  An archive that is no single file on
// the file system, and one this archiver is committing to (it holds the exclusive
// lock itself), are read without one.
#pragma once

#include "platform/Streams.h"

class TZABaseArchiver;

class TZAArchiveReadLock {
 public:
  // Takes the lock, waiting for a commit under way at most BusyTimeout:
  // EZAArchiveBusy when it does not end in time.  ReadsAgain: a changed archive is
  // read again (the open's errors; the archiver is left closed when it cannot be
  // opened any more); otherwise EZAArchiveChanged, the archive read again.
  TZAArchiveReadLock(TZABaseArchiver& Arc, bool ReadsAgain);
  ~TZAArchiveReadLock();
  TZAArchiveReadLock(const TZAArchiveReadLock&) = delete;
  TZAArchiveReadLock& operator=(const TZAArchiveReadLock&) = delete;

 private:
  // The archive is one this archiver reads under the lock, and holds none now.
  bool Needed() const;
  // Takes the lock; false when the archive changed since it was read (the lock
  // given up again).
  bool LockAsRead();

  TZABaseArchiver& FArc;
  // The stream locked, none when no lock is held by this call.
  TStream* FLocked = nullptr;
};
