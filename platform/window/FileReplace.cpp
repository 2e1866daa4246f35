// Whether a file may be replaced or read, and the system's words for an error, over
// POSIX calls.
#include "platform/window/FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"

namespace platform {

std::string SystemErrorText(int Error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not be in buffer.
  return ::strerror_r(Error, buffer, sizeof buffer);
}

int CheckReplaceable(const std::string& Target) {
  const FileFacts facts = GetFileFacts(Target, false);
  if (!facts.exists || facts.isSymlink) return 0;
  if (facts.isDirectory) return EISDIR;
  return facts.ownerCanWrite ? 0 : EACCES;
}

int ReadProblem(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace platform
