// The stream family: file streams over POSIX descriptors, memory, string and null
// streams, and the whole-transfer helpers every caller relies on.
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/FlushBehind.h"

namespace {

// The access part of a mode word: 0 read, 1 write, 2 read-write (3 is taken as
// read-write, the widest access the caller can mean).  Creating never goes through
// a link standing at the name: a planted link would otherwise have its target,
// anywhere on the disk, truncated and overwritten.
int OpenFlagsFor(uint16_t mode) {
  if ((mode & fmCreate) == fmCreate)
    return O_RDWR | O_CREAT | O_NOFOLLOW | ((mode & fmCreateNew) != 0 ? O_EXCL : O_TRUNC);
  const int regularOnly = (mode & fmOpenRegular) != 0 ? O_NONBLOCK : 0;
  switch (mode & 0x3) {
    case fmOpenRead: return O_RDONLY | regularOnly;
    case fmOpenWrite: return O_WRONLY | regularOnly;
    default: return O_RDWR | regularOnly;
  }
}

// For fmOpenRegular: 0 when fd is a regular file, else the reason it is refused
// (ENXIO: a FIFO, socket or device).  The O_NONBLOCK it was opened with (so that
// opening a FIFO never waits) may stay: reads and writes of a regular file never
// wait for a peer, with or without it, so clearing it would only cost two calls
// per file.
int RequireRegularFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  return 0;
}

int WhenceFor(TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: return SEEK_SET;
    case TSeekOrigin::soCurrent: return SEEK_CUR;
    default: return SEEK_END;
  }
}

// New position for an in-memory stream; a position before the start is refused.
int64_t ResolveSeek(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position;
  if (origin == TSeekOrigin::soEnd) base = size;
  if ((offset < 0 && base < -offset) ||
      (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) {
    throw EStreamError("Invalid stream seek");
  }
  return base + offset;
}

}  // namespace

// ---------------------------------------------------------------- TStream

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count < 0) return 0;
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int64_t kChunk = 1 << 16;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName) {
  const bool create = (mode & fmCreate) == fmCreate;
  do {
    FHandle = ::open(fileName.c_str(), OpenFlagsFor(mode) | O_CLOEXEC, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle >= 0 && !create && (mode & fmOpenRegular) != 0) {
    if (const int refused = RequireRegularFile(FHandle); refused != 0) {
      ::close(FHandle);
      FHandle = -1;
      const std::string reason = refused == ENXIO ? "Not a regular file" : std::strerror(refused);
      throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    }
  }
  if (FHandle < 0) {
    const std::string reason = std::strerror(errno);
    if (create) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  }
}

TFileStream::TFileStream(int handle, const std::string& fileName)
    : FFileName(fileName), FHandle(handle) {}

TFileStream::~TFileStream() {
  // The flushing thread works on the descriptor: it ends first.
  FBehind.reset();
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FLastError = errno;
      break;
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  if (FPosition >= 0) FPosition += done;
  return done;
}

int64_t TFileStream::ReadAt(int64_t offset, void* buffer, int64_t count) const {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(FHandle, out + done, static_cast<size_t>(count - done),
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FLastError = errno;
      break;
    }
    if (n == 0) {  // no progress and no reason: treat as a full medium
      FLastError = ENOSPC;
      break;
    }
    done += n;
  }
  if (FPosition >= 0) FPosition += done;
  if (FBehind) FBehind->Wrote(done);
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (FPosition >= 0 && ((origin == TSeekOrigin::soBeginning && offset == FPosition) ||
                         (origin == TSeekOrigin::soCurrent && offset == 0)))
    return FPosition;
  const off_t pos = ::lseek(FHandle, static_cast<off_t>(offset), WhenceFor(origin));
  if (pos < 0) {
    FLastError = errno;
    throw EStreamError(std::string("Invalid stream seek: ") + std::strerror(errno));
  }
  if (!FKnowsKind) {
    struct stat st {};
    FRegular = ::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode);
    FKnowsKind = true;
  }
  if (FRegular) FPosition = pos;
  return pos;
}

int64_t TFileStream::Size() const {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return -1;
  return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
  const int64_t position = Position();
  int rc;
  do {
    rc = ::ftruncate(FHandle, static_cast<off_t>(newSize));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    FLastError = errno;
    throw EStreamError(std::string("Cannot set the size of \"") + FFileName + "\". " +
                       std::strerror(errno));
  }
  if (position > newSize) Seek(0, TSeekOrigin::soEnd);
}

void TFileStream::FlushBehind(int64_t step) {
  if (!FBehind) FBehind = std::make_unique<TFlushBehind>(FHandle, step);
}

void TFileStream::StopFlushingBehind() { FBehind.reset(); }

bool TFileStream::Flush() {
  const auto sync = [this] { return FlushToMedium(FHandle, false); };
  // A failure the flushing thread met was reported to it alone, not to this fsync.
  const int error = FBehind ? FBehind->Finish(sync) : sync();
  if (error == 0) return true;
  FLastError = error;
  return false;
}

// ---------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t available = Size() - FPosition;
  if (count <= 0 || available <= 0) return 0;
  const int64_t n = std::min(count, available);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  if (end > Size()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPosition = ResolveSeek(offset, origin, FPosition, Size());
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  FData.resize(static_cast<size_t>(newSize));
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t size = source.Size();
  FData.resize(static_cast<size_t>(size));
  source.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  dest.WriteBuffer(FData.data(), Size());
}

// ---------------------------------------------------------------- TStringStream

TStringStream::TStringStream(const std::string& data) {
  Write(data.data(), static_cast<int64_t>(data.size()));
  SetPosition(0);
}

std::string TStringStream::DataString() const {
  return std::string(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(Size()));
}

// ---------------------------------------------------------------- TNullStream

int64_t TNullStream::Write(const void*, int64_t count) {
  if (count <= 0) return 0;
  FPosition += count;
  FSize = std::max(FSize, FPosition);
  return count;
}

int64_t TNullStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPosition = ResolveSeek(offset, origin, FPosition, FSize);
  return FPosition;
}

void TNullStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  FSize = newSize;
  if (FPosition > newSize) FPosition = newSize;
}
