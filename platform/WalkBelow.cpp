// Reaching an entry below a folder the caller named without following a link on
// the way: each folder is opened from its parent's descriptor with O_NOFOLLOW |
// O_DIRECTORY, so a folder swapped for a link (to anywhere) while a walk runs
// ends the walk instead of leading it outside.  The named folder itself is opened
// by its path: a link there is the caller's own choice.
//
// Where the system has openat2, the entry is first opened in one call that follows
// no link at all (RESOLVE_NO_SYMLINKS): packing opens thousands of small files, and
// a descriptor for every folder on the way of each cost four calls a file.  Any
// failure of that call (a link on the way, which the walk may follow in the last
// step or refuse, or a system without openat2) leaves the answer to the walk.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

#include "platform/FileSystem.h"
#include "platform/OwnedFd.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// The part of path below base ("a/b/name"), or false when path does not begin
// with base as a folder.
bool PartBelow(const std::string& base, const std::string& path, std::string& below) {
  if (base.empty() || path.compare(0, base.size(), base) != 0) return false;
  if (base.back() != '/' && path.size() > base.size() && path[base.size()] != '/') return false;
  below = path.substr(base.size());
  return true;
}

// Splits what lies below base into its folders ("a/b/") and its last name.
void SplitLast(const std::string& below, std::string& folders, std::string& name) {
  const size_t slash = below.find_last_of('/');
  folders = slash == std::string::npos ? std::string() : below.substr(0, slash + 1);
  name = slash == std::string::npos ? below : below.substr(slash + 1);
}

int OpenSubfolder(int folder, const std::string& name) {
  int fd = -1;
  do {
    fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A link where a folder was: to the caller, no folder stands there.
  if (fd < 0 && errno == ELOOP) errno = ENOTDIR;
  return fd;
}

// Whether openat2 may still be there: false once the system said it has none.
std::atomic<bool> gOpenat2Available{true};

// openat2 with how's flags and resolve; -1 when it failed, errno set.
int OpenByHow(int folder, const char* name, int flags, uint64_t resolve) {
  if (!gOpenat2Available.load(std::memory_order_relaxed)) return -1;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  long fd = -1;
  do {
    fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOSYS) gOpenat2Available.store(false, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

// Opens relative (names below the open folder, none of them "..") with flags in
// one call that follows no link anywhere on the way, the last name included; -1
// when that failed for any reason, errno then being of no use to the caller.
int OpenWithoutLinks(int folder, const std::string& relative, int flags) {
  const size_t start = relative.find_first_not_of('/');
  const char* name = start == std::string::npos ? "." : relative.c_str() + start;
  return OpenByHow(folder, name, flags, RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH);
}

// Whether relative names something below a folder that openat2 may open: at least
// one name, none of them "..".
bool OpensWithoutWalk(const std::string& relative) {
  return relative.find_first_not_of('/') != std::string::npos && !HasParentReference(relative);
}

// The folder below base that holds path's last name, open; -1 with errno set.
int OpenParentBelow(const std::string& base, const std::string& path, std::string& name) {
  std::string below;
  if (!PartBelow(base, path, below)) {
    errno = EINVAL;
    return -1;
  }
  std::string folders;
  SplitLast(below, folders, name);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  return OpenFolderWithin(base, folders);
}

// O_NONBLOCK so that a FIFO put there meanwhile is never waited on.
constexpr int SourceOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// The entry path below base opened by the walk: the last step may follow a link
// to a file (a link to a file is taken as the file).
int OpenBelowByWalk(const std::string& base, const std::string& path) {
  std::string name;
  const TOwnedFd folder(OpenParentBelow(base, path, name));
  if (folder.Get() < 0) return -1;
  int fd = -1;
  do {
    fd = ::openat(folder.Get(), name.c_str(), SourceOpenFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The last base found to hold a link in its own path, by its hash: nothing to
// allocate or free on the packing workers that ask (a thread's own string would
// cost the C library an allocation that, failing under a memory limit, ends the
// process).  Two bases of one hash only cost the other one its single call.
std::atomic<size_t> BaseWithLinkHash{0};

// The same in one call where no link stands on the way, else by the walk.  Where
// base's own path holds no link either, the whole path opens in that one call
// (it reaches what base and then below would reach); the last base found to hold
// one is remembered, so that its files do not each try in vain.
int OpenBelow(const std::string& base, const std::string& path) {
  std::string below;
  // A last name the walk refuses (empty, ".") is left to it, for its answer.
  if (PartBelow(base, path, below) && OpensWithoutWalk(below) && !ExtractFileName(below).empty() &&
      ExtractFileName(below) != ".") {
    const size_t baseHash = std::hash<std::string>{}(base);
    if (baseHash != BaseWithLinkHash.load(std::memory_order_relaxed)) {
      const int fd = OpenByHow(AT_FDCWD, path.c_str(), SourceOpenFlags, RESOLVE_NO_SYMLINKS);
      if (fd >= 0) return fd;
      // Only a link in base's own path is remembered: one below it concerns one file.
      const TOwnedFd folder(OpenByHow(AT_FDCWD, base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS));
      if (folder.Get() < 0 && errno == ELOOP) BaseWithLinkHash.store(baseHash, std::memory_order_relaxed);
    }
    // Only a place to start from, never read: O_PATH spares the open of the folder.
    const TOwnedFd folder(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) {
      const int fd = OpenWithoutLinks(folder.Get(), below, SourceOpenFlags);
      if (fd >= 0) return fd;
    }
  }
  return OpenBelowByWalk(base, path);
}

}  // namespace

int OpenFolderWithin(const std::string& base, const std::string& relative) {
  TOwnedFd folder(OpenFolder(base));
  if (folder.Get() < 0) return -1;
  if (OpensWithoutWalk(relative)) {
    const int opened = OpenWithoutLinks(folder.Get(), relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened >= 0) return opened;
  }
  size_t start = 0;
  size_t end = 0;
  std::string name;
  while (NextFolderName(relative, start, name, end)) {
    // Never up: what lies above base is outside.
    if (name == "..") {
      errno = EINVAL;
      return -1;
    }
    const int next = OpenSubfolder(folder.Get(), name);
    if (next < 0) return -1;
    folder.Reset(next);
  }
  return folder.Release();
}

int OpenRegularFileBelow(const std::string& base, const std::string& path) {
  const int fd = OpenBelow(base, path);
  if (fd < 0) return -1;
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0)
    refused = errno;
  else if (S_ISDIR(st.st_mode))
    refused = EISDIR;
  else if (!S_ISREG(st.st_mode))
    refused = ENXIO;
  if (refused == 0) return fd;
  ::close(fd);
  errno = refused;
  return -1;
}

bool DeleteFileBelow(const std::string& base, const std::string& path) {
  std::string name;
  const TOwnedFd folder(OpenParentBelow(base, path, name));
  if (folder.Get() < 0) return false;
  return DeleteFileAt(folder.Get(), name);
}

int FileSetAttrBelow(const std::string& base, const std::string& path, int attr) {
  std::string name;
  const TOwnedFd folder(OpenParentBelow(base, path, name));
  if (folder.Get() < 0) return errno;
  struct stat st {};
  if (::fstatat(folder.Get(), name.c_str(), &st, 0) != 0) return errno;
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = (attr & faReadOnly) != 0 ? mode & ~static_cast<mode_t>(S_IWUSR) : mode | S_IWUSR;
  return ::fchmodat(folder.Get(), name.c_str(), wanted, 0) == 0 ? 0 : errno;
}

}  // namespace platform
