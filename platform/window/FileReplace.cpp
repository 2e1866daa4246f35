// Temporary files beside their final place, over POSIX calls.
#include "platform/window/FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/FileSystem.h"

namespace platform {
namespace {

constexpr int kNameAttempts = 100;
constexpr int kRandomLength = 6;

std::string RandomPart() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string part;
  for (int i = 0; i < kRandomLength; ++i) part += kLetters[pick(generator)];
  return part;
}

}  // namespace

std::string SystemErrorText(int Error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not be in buffer.
  return ::strerror_r(Error, buffer, sizeof buffer);
}

int CreateUniqueFile(const std::string& Prefix, const std::string& Suffix, std::string& Path) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = Prefix + RandomPart() + Suffix;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      Path = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int CheckReplaceable(const std::string& Target) {
  const FileFacts facts = GetFileFacts(Target, false);
  if (!facts.exists || facts.isSymlink) return 0;
  if (facts.isDirectory) return EISDIR;
  return facts.ownerCanWrite ? 0 : EACCES;
}

int PutFileInPlace(const std::string& Source, const std::string& Target) {
  if (const int refused = CheckReplaceable(Target)) return refused;
  return ReplaceFile(Source, Target) ? 0 : errno;
}

int ReadProblem(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace platform
