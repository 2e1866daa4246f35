// Taking an archive's lock for a while only (see ZAArchiveLock.h).
#include "archiver/internal/io/ZAArchiveLock.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "archiver/ZAFileSystem.h"

namespace {

// Calls TryOnce until it answers true, for at most Timeout; false when it never did.
bool TryWithin(std::chrono::milliseconds Timeout, const std::function<bool()>& TryOnce) {
  using Clock = std::chrono::steady_clock;
  // flock cannot wait for a while only: it is tried again, at once for a short
  // commit and then every 50 ms at most, which costs nothing while it waits.
  constexpr std::chrono::milliseconds LongestPause{50};
  const Clock::time_point deadline = Clock::now() + Timeout;
  std::chrono::milliseconds pause{1};
  while (!TryOnce()) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    pause = std::min(pause * 2, LongestPause);
  }
  return true;
}

}  // namespace

bool LockArchiveWithin(TZAFileSystem& FileSystem, TStream& Archive, std::chrono::milliseconds Timeout) {
  return TryWithin(Timeout, [&] { return FileSystem.LockExclusive(Archive, false); });
}

bool LockArchiveSharedWithin(TZAFileSystem& FileSystem, TStream& Archive, std::chrono::milliseconds Timeout) {
  return TryWithin(Timeout, [&] { return FileSystem.LockShared(Archive, false); });
}

bool LockArchiveForWriting(TZAFileSystem& FileSystem, TStream& Archive, std::chrono::milliseconds ReadersTimeout) {
  if (!FileSystem.TakeWriterTurn(Archive, true)) return false;
  if (LockArchiveWithin(FileSystem, Archive, ReadersTimeout)) return true;
  FileSystem.Unlock(Archive);
  return false;
}
