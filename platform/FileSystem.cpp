// File and folder routines over POSIX calls.  Each reports failure by its result
// (and leaves errno set), never by an exception.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "platform/DosTime.h"
#include "platform/OwnedFd.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// The last component of path, ignoring one trailing "/".
std::string LastComponent(const std::string& path) {
  return ExtractFileName(ExcludeTrailingPathDelimiter(path));
}

// Retries a write interrupted by a signal. A write that reports zero bytes counts as failure, so
// the loop cannot spin forever.
bool WriteAll(int fd, const char* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies the bytes of one open file to another; false on the first failure.
bool CopyContents(int from, int to) {
  // A 64 KiB (1 << 16) buffer on the heap keeps large reads off the stack.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A read of zero bytes is end of file, the only way the copy succeeds.
    if (n == 0) return true;
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

// Access and modification time both get the decoded DOS value. A non-null path is resolved against
// dirFd and followed if it is a link; a null path uses the open fd. Returns 0 or the errno of the
// failed call.
int SetTimesFromDos(int dirFd, const char* path, int fd, int32_t dosDateTime) {
  const time_t t = DosToDateTime(static_cast<uint32_t>(dosDateTime));
  struct timespec times[2] = {{t, 0}, {t, 0}};
  const int rc = path != nullptr ? ::utimensat(dirFd, path, times, 0) : ::futimens(fd, times);
  return rc == 0 ? 0 : errno;
}

// Setting attributes changes only the read-only bit: the owner's write permission.
mode_t ModeWithAttr(mode_t mode, int attr) {
  // For example, mode 0644 with faReadOnly becomes 0444; without it, 0444 becomes 0644. Group,
  // other and special bits are left as they are.
  return (attr & faReadOnly) != 0 ? mode & ~static_cast<mode_t>(S_IWUSR) : mode | S_IWUSR;
}

}  // namespace

// Directories never count. When links are followed, a link to nothing counts as absent; when they
// are not, the link itself exists.
bool FileExists(const std::string& path, bool followLinks) {
  const FileFacts facts = GetFileFacts(path, followLinks);
  return facts.exists && !facts.isDirectory && !(followLinks && facts.isDangling);
}

bool DirectoryExists(const std::string& path, bool followLinks) {
  return GetFileFacts(path, followLinks).isDirectory;
}

int FileGetAttr(const std::string& path, bool followLinks) {
  const FileFacts facts = GetFileFacts(path, followLinks);
  // -1 marks a missing path, and a dangling link when links are followed.
  if (!facts.exists || (followLinks && facts.isDangling)) return -1;
  return AttributesOf(LastComponent(path), facts);
}

int FileSetAttr(const std::string& path, int attr, bool followLinks) {
  // The entry is looked at without following links to decide refusal, but stat and chmod below
  // follow a link, so with followLinks the target's mode changes.
  const FileFacts own = GetFileFacts(path, false);
  if (!own.exists) return ENOENT;
  if (own.isSymlink && !followLinks) return EOPNOTSUPP;  // Linux links have no mode
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return ::chmod(path.c_str(), ModeWithAttr(st.st_mode & 07777, attr)) == 0 ? 0 : errno;
}

// Only the 0777 permission bits are copied; setuid, setgid and sticky bits of the model are not.
int CopyPermissions(const std::string& model, const std::string& path) {
  struct stat st {};
  if (::stat(model.c_str(), &st) != 0) return errno;
  return ::chmod(path.c_str(), st.st_mode & 0777) == 0 ? 0 : errno;
}

bool DeleteFile(const std::string& path) { return DeleteFileAt(AT_FDCWD, path); }

bool DeleteFileAt(int folder, const std::string& name) {
  const FileFacts own = GetFileFactsAt(folder, name, false);
  if (!own.exists) {
    errno = ENOENT;
    return false;
  }
  if (own.isDirectory) {
    errno = EISDIR;
    return false;
  }
  // As on Windows, a write-protected file stays.  A link has no
  // protection of its own, and removing it leaves its target untouched.
  if (!own.isSymlink && !own.ownerCanWrite) {
    errno = EACCES;
    return false;
  }
  return DeleteFileIn(folder, name);
}

// Returns false with errno set by the failing call; EEXIST reports a name that is already taken.
bool RenameFile(const std::string& oldName, const std::string& newName) {
  // As on Windows, a rename never replaces an existing name.
  if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // EINVAL or ENOSYS means the flag is not understood; any other error is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: check, then rename.
  if (GetFileFacts(newName, false).exists) {
    errno = EEXIST;
    return false;
  }
  return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

// Unlike RenameFile, this replaces an existing newName.
bool ReplaceFile(const std::string& oldName, const std::string& newName) {
  return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

bool SyncFolder(const std::string& dir) {
  // An empty dir stands for the current folder.
  const TOwnedFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return false;
  // Some file systems cannot sync a folder; that loses nothing.
  return ::fsync(folder.Get()) == 0 || errno == EINVAL;
}

namespace {

FileState StateOf(const struct stat& st) {
  FileState state;
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.size = st.st_size;
  // Seconds and nanoseconds folded into one count: 2 s and 5 ns give 2000000005.
  state.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return state;
}

}  // namespace

bool GetFileState(int fd, FileState& state) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  state = StateOf(st);
  return true;
}

bool GetFileState(const std::string& path, FileState& state) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  state = StateOf(st);
  return true;
}

bool MarkModifiedNow(int fd) {
  // UTIME_OMIT leaves the access time alone; only the modification time takes the clock reading.
  struct timespec times[2] = {{0, UTIME_OMIT}, {}};
  if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0) return false;
  return ::futimens(fd, times) == 0;
}

namespace {

// Without wait, LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking.
// Signals interrupting a wait are retried.
int FlockRetried(int fd, int operation, bool wait) {
  int rc;
  do {
    rc = ::flock(fd, operation | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// The byte the writer's turn locks: past the end of any file there will be.
constexpr off_t WriterTurnByte = std::numeric_limits<off_t>::max() - 1;

// F_OFD_* locks belong to the open file description, not the process, so two descriptors opened by
// one process still exclude each other. On Linux they are also separate from the flock lock, so
// the writer's turn and the file lock can be held independently.
int SetWriterTurn(int fd, short type, bool wait) {
  struct flock turn {};
  turn.l_type = type;
  turn.l_whence = SEEK_SET;
  turn.l_start = WriterTurnByte;
  turn.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &turn);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

int LockFile(int fd, bool wait) { return FlockRetried(fd, LOCK_EX, wait); }

int LockFileShared(int fd, bool wait) { return FlockRetried(fd, LOCK_SH, wait); }

// Releases both locks. Unlocking a turn that is not held does nothing harmful.
void UnlockFile(int fd) {
  ::flock(fd, LOCK_UN);
  UnlockWriterTurn(fd);
}

int LockWriterTurn(int fd, bool exclusive, bool wait) {
  return SetWriterTurn(fd, exclusive ? F_WRLCK : F_RDLCK, wait);
}

void UnlockWriterTurn(int fd) { SetWriterTurn(fd, F_UNLCK, false); }

bool CopyFile(const std::string& source, const std::string& dest, bool failIfExists) {
  const TOwnedFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.Get() < 0) return false;
  struct stat st {};
  if (::fstat(from.Get(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // Recorded before opening, so a failed copy removes dest only when this call created it.
  const bool existed = GetFileFacts(dest, false).exists;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  bool ok = false;
  {
    // Created with the source's permission bits (subject to the umask); fchmod below sets the full
    // mode once the bytes are in.
    const TOwnedFd to(::open(dest.c_str(), flags, st.st_mode & 0777));
    if (to.Get() < 0) return false;
    ok = CopyContents(from.Get(), to.Get());
    // The time and mode steps are not checked: ok reflects the copied contents alone.
    if (ok) {
      // The copy keeps the source's modification time and permissions.
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(to.Get(), times);
      ::fchmod(to.Get(), st.st_mode & 07777);
    }
  }
  // The inner scope has already closed dest. errno is saved so the caller sees the copy's error,
  // not unlink's.
  if (!ok && !existed) {
    const int saved = errno;
    ::unlink(dest.c_str());
    errno = saved;
  }
  return ok;
}

bool CreateDir(const std::string& dir) { return ::mkdir(dir.c_str(), 0777) == 0; }

bool RemoveDir(const std::string& dir) { return ::rmdir(dir.c_str()) == 0; }

// Parents are made first by recursion, which stops when the parent is empty or equals the path
// itself.
bool ForceDirectories(const std::string& dir) {
  if (dir.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string path = ExcludeTrailingPathDelimiter(dir);
  if (DirectoryExists(path)) return true;
  const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(path));
  if (!parent.empty() && parent != path && !ForceDirectories(parent)) return false;
  // EEXIST is accepted when the folder now exists, which covers another process creating it
  // between the check and mkdir.
  return CreateDir(path) || (errno == EEXIST && DirectoryExists(path));
}

namespace {

bool IsLinkIn(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

int FileSetAttr(int fd, int attr) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = ModeWithAttr(mode, attr);
  // Skipping an unchanged mode avoids a needless fchmod.
  if (wanted == mode) return 0;  // a new file is mostly right already
  return ::fchmod(fd, wanted) == 0 ? 0 : errno;
}

// umask(2) can only be read by setting it, which another thread could see: the
// kernel shows it in the process's status instead.
int ProcessUmask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (line == nullptr) return -1;
  return static_cast<int>(std::strtoul(line + std::strlen("\nUmask:"), nullptr, 8) & 0777);
}

int NewFileMode() {
  const int mask = ProcessUmask();
  // With umask 022 this gives 0644. 022 is assumed when the umask cannot be read.
  return 0666 & ~(mask >= 0 ? mask : 022);
}

int FileSetPermissions(int fd, uint32_t perms) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const mode_t wanted = static_cast<mode_t>(perms & 0777);
  // Only the 0777 bits are wanted, so a file carrying setuid, setgid or sticky bits differs and
  // fchmod clears them.
  if ((st.st_mode & 07777) == wanted) return 0;
  return ::fchmod(fd, wanted) == 0 ? 0 : errno;
}

int FileSetPermissions(const std::string& path, uint32_t perms) {
  const FileFacts own = GetFileFacts(path, false);
  if (!own.exists) return ENOENT;
  if (own.isSymlink) return EOPNOTSUPP;  // Linux links have no mode
  return ::chmod(path.c_str(), static_cast<mode_t>(perms & 0777)) == 0 ? 0 : errno;
}

// Opens, creating as needed, each folder of relative below base and closes the last one; only the
// outcome is kept.
FolderWalk WalkFoldersBelow(const std::string& base, const std::string& relative) {
  int folder = -1;
  const FolderWalk walk = OpenFolderBelow(base, relative, folder);
  if (walk == FolderWalk::Opened) CloseFolder(folder);
  return walk;
}

void CloseFolder(int folder) {
  if (folder >= 0) ::close(folder);
}

int64_t OpenFileLimit() {
  rlimit limit{};
  // The soft limit; failure or no limit both read as INT64_MAX.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT64_MAX;
  return static_cast<int64_t>(limit.rlim_cur);
}

int CreateNewFileIn(int folder, const std::string& name) {
  int fd = -1;
  do {
    // O_EXCL with O_NOFOLLOW fails on any existing name, a link included, so only a new file is
    // opened. The mode 0666 is reduced by the umask.
    fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool DeleteFileIn(int folder, const std::string& name) { return ::unlinkat(folder, name.c_str(), 0) == 0; }

// Skips empty and "." components. For "a//./b", calls return "a", then "b", then false, with start
// ending at 6.
bool NextFolderName(const std::string& relative, size_t& start, std::string& name, size_t& end) {
  while (start < relative.size()) {
    end = std::min(relative.find('/', start), relative.size());
    name = relative.substr(start, end - start);
    start = std::min(end + 1, relative.size());
    if (!name.empty() && name != ".") return true;
  }
  return false;
}

int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

FolderWalk OpenFolderIn(int folder, const std::string& name, int& opened, bool& made) {
  // mkdirat gives EEXIST for an existing folder, file or link; the open below tells them apart.
  // made says whether this call created the folder.
  made = ::mkdirat(folder, name.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) return FolderWalk::Failed;
  // O_NOFOLLOW makes a link in place of a folder fail here, rather than leading the walk
  // elsewhere.
  opened = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened >= 0) return FolderWalk::Opened;
  const int error = errno;
  if (IsLinkIn(folder, name)) return FolderWalk::LinkInTheWay;
  // The open's error is put back after the link check may have changed errno.
  errno = error;
  return FolderWalk::Failed;
}

// Each name is opened relative to the previous folder's descriptor. On success the caller owns
// opened and must release it with CloseFolder. On failure opened is left untouched. An empty
// relative opens base itself.
FolderWalk OpenFolderBelow(const std::string& base, const std::string& relative, int& opened) {
  TOwnedFd folder(OpenFolder(base));
  if (folder.Get() < 0) return FolderWalk::Failed;
  size_t start = 0;
  size_t end = 0;
  std::string name;
  while (NextFolderName(relative, start, name, end)) {
    int next = -1;
    bool made = false;
    const FolderWalk step = OpenFolderIn(folder.Get(), name, next, made);
    if (step != FolderWalk::Opened) return step;
    folder.Reset(next);
  }
  opened = folder.Release();
  return FolderWalk::Opened;
}

std::string GetCurrentDir() {
  std::vector<char> buffer(4096);
  // The buffer doubles while the path is too long; any other error gives an empty string.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

bool SetCurrentDir(const std::string& dir) { return ::chdir(dir.c_str()) == 0; }

// Follows links and gives -1 for a missing path or a dangling link. Years outside the DOS range
// are clamped by DateTimeToDos.
int32_t FileAge(const std::string& path) {
  const FileFacts facts = GetFileFacts(path, true);
  if (!facts.exists || facts.isDangling) return -1;
  return static_cast<int32_t>(DateTimeToDos(facts.mtime));
}

int FileSetDate(const std::string& path, int32_t dosDateTime) {
  // Flags 0 mean a link's target gets the time, not the link.
  return SetTimesFromDos(AT_FDCWD, path.c_str(), -1, dosDateTime);
}

int FileSetDate(int fd, int32_t dosDateTime) {
  return SetTimesFromDos(AT_FDCWD, nullptr, fd, dosDateTime);
}

}  // namespace platform
