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
// lock itself), are read without one: the archiver says which need it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/Streams.h"

class TComponent;
class TZAFileSystem;
struct TZAOpenArchive;

// What a read lock is given by the archiver whose open archive it holds.
struct TZAReadLockHost {
  TZAOpenArchive& Open;
  TZAFileSystem& Files;
  // The archive's name, as the errors give it, and the errors' component.
  std::string ArchiveName;
  const TComponent* Owner;
  // How long a commit under way is waited for.
  std::chrono::milliseconds BusyTimeout;
  // Reading calls under way that hold the lock: the first takes it, the others
  // share it.
  int& ReadLocks;
  // Whether the archive as it is open now is read under the lock by a call that
  // would be the first to hold it.
  std::function<bool()> Needed;
  // The archive is read again as it now stands, and left closed when it cannot be
  // opened any more (an update under way given up).
  std::function<void()> ReadAgain;
  // The same for a reader: the open's errors raised, the archiver then closed.
  std::function<void()> Reopen;
};

class TZAArchiveReadLock {
 public:
  // Takes the lock, waiting for a commit under way at most BusyTimeout:
  // EZAArchiveBusy when it does not end in time.  ReadsAgain: a changed archive is
  // read again (the open's errors; the archiver is left closed when it cannot be
  // opened any more); otherwise EZAArchiveChanged, the archive read again.
  TZAArchiveReadLock(TZAReadLockHost Host, bool ReadsAgain);
  ~TZAArchiveReadLock();
  TZAArchiveReadLock(const TZAArchiveReadLock&) = delete;
  TZAArchiveReadLock& operator=(const TZAArchiveReadLock&) = delete;

 private:
  // Takes the lock; false when the archive changed since it was read (the lock
  // given up again).
  bool LockAsRead();

  TZAReadLockHost FHost;
  // The stream locked, none when no lock is held by this call.
  TStream* FLocked = nullptr;
};
