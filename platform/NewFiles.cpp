// New files that nobody sees before they are whole: made without a name
// (O_TMPFILE) and linked into their place once complete, so that a process killed
// on the way leaves nothing behind, not even a temporary file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"
#include "platform/OwnedFd.h"
#include "platform/Paths.h"

namespace platform {

namespace {

constexpr mode_t PrivateMode = S_IRUSR | S_IWUSR;
// Free names tried for the link that a rename then moves into place; every one
// taken means something is badly wrong with the folder.
constexpr int LinkNameAttempts = 100;

// "FC" and six letters or digits in folder; free now, perhaps not by the time it is
// used, so the caller makes it with an exclusive call and tries again on EEXIST.
std::string CandidateName(const std::string& folder) {
  static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr uint64_t LetterCount = sizeof Letters - 1;
  uint64_t bits = 0;
  arc4random_buf(&bits, sizeof bits);
  std::string name = folder + "FC";
  for (int i = 0; i < 6; ++i, bits /= LetterCount) name += Letters[bits % LetterCount];
  return name;
}

// Gives the unnamed file fd the name name, which must be free (EEXIST otherwise).
// Through /proc, which any process may do; where /proc is not mounted, through
// AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH.
bool LinkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  const int viaProc = errno;
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != EEXIST) errno = viaProc;
  return false;
}

// Only a privileged process may give a file away; any owner may give it one of
// the groups it is in.  False when the file stays this process's own.
bool TakeOwnerOf(int fd, const struct stat& model) {
  return ::fchown(fd, model.st_uid, model.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), model.st_gid) == 0;
}

// The new file takes perms when they are given (0 or more); else the permission
// bits of the regular file standing at finalName, and its owner and group as far
// as this process may give them; with none there, what a new file gets (0666
// less the umask).
void TakeModeOfReplaced(int fd, const std::string& finalName, int perms) {
  if (perms >= 0) {
    ::fchmod(fd, static_cast<mode_t>(perms & 0777));
    return;
  }
  struct stat st {};
  if (::stat(finalName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ::fchmod(fd, static_cast<mode_t>(NewFileMode()));
    return;
  }
  TakeOwnerOf(fd, st);
  ::fchmod(fd, st.st_mode & 07777);
}

// Renames link, fd's own name, to finalName; on failure the link goes again.
bool RenameLinkIntoPlace(const std::string& link, const std::string& finalName) {
  if (::rename(link.c_str(), finalName.c_str()) == 0) return true;
  const int error = errno;
  ::unlink(link.c_str());
  errno = error;
  return false;
}

// Gives the unnamed file fd the name beside finalName that its next publisher
// (and the next open of an archive there) looks for, and renames it into place.
// The file is locked (flock) while it holds that name, so that a name left by a
// process killed in between is told from one in use: nobody holds its lock.
// False with errno EEXIST when that name is in use, or when it cannot be taken.
bool PublishThroughPendingName(int fd, const std::string& finalName) {
  const std::string link = PendingPublishName(finalName);
  if (::flock(fd, LOCK_EX) != 0) return false;
  RemoveStalePublishLink(finalName);
  bool published = LinkUnnamed(fd, link) && RenameLinkIntoPlace(link, finalName);
  const int error = errno;
  ::flock(fd, LOCK_UN);
  errno = error;
  return published;
}

// The unnamed file fd linked at finalName, replacing what stands there.
bool LinkIntoPlace(int fd, const std::string& finalName) {
  if (LinkUnnamed(fd, finalName)) return true;
  if (errno != EEXIST) return false;
  // A link never replaces a file: it takes a free name beside it, and the rename
  // replaces.  A kill between the two leaves that name behind, so it is one the
  // next run knows.
  if (PublishThroughPendingName(fd, finalName)) return true;
  if (errno != EEXIST && errno != ENAMETOOLONG) return false;
  // Another process publishes at finalName now, or finalName is too long to have a
  // name beside it: a free name of our own.
  const std::string folder = ExtractFilePath(finalName);
  for (int attempt = 0; attempt < LinkNameAttempts; ++attempt) {
    const std::string link = CandidateName(folder);
    if (!LinkUnnamed(fd, link)) {
      if (errno == EEXIST) continue;
      return false;
    }
    return RenameLinkIntoPlace(link, finalName);
  }
  errno = EEXIST;
  return false;
}

}  // namespace

int CreateUnpublishedFile(const std::string& dir, std::string& name) {
  name.clear();
  const std::string folder = dir.empty() ? GetTempDir() : IncludeTrailingPathDelimiter(dir);
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, PrivateMode);
  if (fd >= 0) return fd;
  // A file system (or kernel) without unnamed files says so with one of these;
  // anything else (no such folder, no permission) fails a named file as well.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  return CreateTempFile(dir, name);
}

std::string PendingPublishName(const std::string& finalName) { return finalName + "-new"; }

void RemoveStalePublishLink(const std::string& finalName) {
  const std::string link = PendingPublishName(finalName);
  const TOwnedFd fd(::open(link.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Its publisher holds the lock until the rename; only then is it free.
  if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat opened {};
  struct stat named {};
  // Still the file that was locked, not one linked there since by a new publisher.
  if (::fstat(fd.Get(), &opened) == 0 && ::lstat(link.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino)
    ::unlink(link.c_str());
}

int CreateUnpublishedFileFor(const std::string& finalName, std::string& name) {
  name.clear();
  const std::string folder = ExtractFilePath(finalName);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, PrivateMode);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  // A named file must stand in: the one the next publisher at finalName looks for,
  // locked while it is in use, so that one left by a killed process goes then.
  RemoveStalePublishLink(finalName);
  const std::string pending = PendingPublishName(finalName);
  const int named = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PrivateMode);
  if (named >= 0) {
    ::flock(named, LOCK_EX);
    name = pending;
    return named;
  }
  // In use by another process now (or too long a name): a free name of our own.
  if (errno != EEXIST && errno != ENAMETOOLONG) return -1;
  return CreateTempFile(folder, name);
}

bool PublishFile(int fd, const std::string& name, const std::string& finalName, int perms) {
  TakeModeOfReplaced(fd, finalName, perms);
  const bool published = name.empty() ? LinkIntoPlace(fd, finalName) : ::rename(name.c_str(), finalName.c_str()) == 0;
  // A named stand-in was held locked while it had its temporary name.
  if (published && !name.empty()) ::flock(fd, LOCK_UN);
  if (!published) {
    // Still the caller's to remove: owner-writable, so that it can be.
    const int error = errno;
    ::fchmod(fd, PrivateMode);
    errno = error;
  }
  return published;
}

std::string ResolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result = resolved;
  ::free(resolved);
  return result;
}

}  // namespace platform
