// Temporary files and facts about the volume under a path: free space and whether
// its block device is removable.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// The path itself when it is a folder, else its nearest existing parent folder.
std::string NearestExistingFolder(const std::string& path) {
  std::string folder = ExpandFileName(path.empty() ? std::string(".") : path);
  while (!DirectoryExists(folder)) {
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(
        ExcludeTrailingPathDelimiter(folder)));
    if (parent.empty() || parent == folder) return "/";
    folder = parent;
  }
  return folder;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string GetTempDir() {
  const char* fromEnv = ::getenv("TMPDIR");
  if (fromEnv != nullptr && *fromEnv != '\0' && DirectoryExists(fromEnv)) {
    return IncludeTrailingPathDelimiter(fromEnv);
  }
  return "/tmp/";
}

int CreateTempFile(const std::string& dir, std::string& name) {
  const std::string folder = dir.empty() ? GetTempDir() : IncludeTrailingPathDelimiter(dir);
  std::string pattern = folder + "FCXXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  name.clear();
  if (fd < 0) return -1;
  // mkstemp already uses 0600; say it outright so no umask or libc variant differs.
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  name = pattern;
  return fd;
}

std::string MakeTempFile(const std::string& dir) {
  std::string name;
  const int fd = CreateTempFile(dir, name);
  if (fd >= 0) ::close(fd);
  return name;
}

int64_t DiskFree(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(NearestExistingFolder(path).c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

namespace {

// Whether the block device dev is removable, as sysfs says.
bool IsRemovableDevice(dev_t dev) {
  const std::string device =
      "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  char resolved[PATH_MAX];
  if (::realpath(device.c_str(), resolved) == nullptr) return false;  // no block device
  std::string node = resolved;
  // A partition carries no "removable" file of its own; its disk does.
  if (::access((node + "/partition").c_str(), F_OK) == 0) {
    node = ExcludeTrailingPathDelimiter(ExtractFilePath(node));
  }
  return ReadFirstLine(node + "/removable") == "1";
}

}  // namespace

bool IsRemovablePath(const std::string& path) {
  struct stat st {};
  if (::stat(NearestExistingFolder(path).c_str(), &st) != 0) return false;
  // Extraction asks once per file; the sysfs walk is the same for every file of a
  // device, so its answer is kept (a device keeps its kind while it is attached).
  static std::mutex cacheLock;
  static std::map<dev_t, bool> cache;
  const std::lock_guard<std::mutex> guard(cacheLock);
  const auto [it, added] = cache.try_emplace(st.st_dev, false);
  if (added) it->second = IsRemovableDevice(st.st_dev);
  return it->second;
}

}  // namespace platform
