// The commit's write-back buffer (see ZAWriteBufferStream.h).
#include "archiver/internal/support/ZAWriteBufferStream.h"

#include <algorithm>
#include <cstring>

TZAWriteBufferStream::TZAWriteBufferStream(TStream& Base, int64_t Capacity)
    : FBase(Base), FCapacity(static_cast<size_t>(Capacity)) {
  FPos = Base.Position();
  FBaseSize = Base.Size();
  FBufStart = FPos;
  FBuf.reserve(FCapacity);
}

// Writes the whole buffer at FBufStart. On success, the base's known size grows to the buffer's
// end and the buffer empties.
bool TZAWriteBufferStream::FlushBuffer() {
  if (FBuf.empty()) return true;
  FBase.SetPosition(FBufStart);
  const int64_t count = static_cast<int64_t>(FBuf.size());
  const int64_t written = FBase.Write(FBuf.data(), count);
  if (written != count) {
    // Whatever part went out is written again from the start next time.
    FBaseSize = std::max(FBaseSize, FBufStart + std::max<int64_t>(written, 0));
    return false;
  }
  FBaseSize = std::max(FBaseSize, BufferEnd());
  FBuf.clear();
  return true;
}

void TZAWriteBufferStream::Discard() { FBuf.clear(); }

int64_t TZAWriteBufferStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  const size_t n = static_cast<size_t>(Count);
  // Inside what is buffered (a header rewritten in place) ...
  if (!FBuf.empty() && FPos >= FBufStart && FPos + Count <= BufferEnd()) {
    std::memcpy(FBuf.data() + (FPos - FBufStart), in, n);
    FPos += Count;
    return Count;
  }
  // ... or right after it, with room left.
  if (!FBuf.empty() && FPos == BufferEnd() && FBuf.size() + n <= FCapacity) {
    FBuf.insert(FBuf.end(), in, in + n);
    FPos += Count;
    return Count;
  }
  // Otherwise the buffer goes out first. If the base takes less, none of this write is taken, and
  // returning 0 makes the caller retry.
  if (!FlushBuffer()) return 0;
  // A piece no larger than the capacity starts a new buffer at FPos, which may lie anywhere, even
  // past the known end.
  if (n <= FCapacity) {
    FBufStart = FPos;
    FBuf.assign(in, in + n);
    FPos += Count;
    return Count;
  }
  // A larger piece goes straight to the base; the buffer is empty here, so nothing buffered can
  // overlap it.
  FBase.SetPosition(FPos);
  const int64_t written = FBase.Write(Buffer, Count);
  if (written > 0) {
    FPos += written;
    FBaseSize = std::max(FBaseSize, FPos);
  }
  return written;
}

int64_t TZAWriteBufferStream::Read(void* Buffer, int64_t Count) {
  // The buffer is handed on first so the read sees every byte written; a failed hand-over becomes
  // a read error.
  if (!FlushBuffer()) throw EReadError("Stream read error");
  FBase.SetPosition(FPos);
  const int64_t got = FBase.Read(Buffer, Count);
  if (got > 0) FPos += got;
  return got;
}

int64_t TZAWriteBufferStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target = Offset;
  if (Origin == TSeekOrigin::soCurrent) target = FPos + Offset;
  if (Origin == TSeekOrigin::soEnd) target = Size() + Offset;
  if (target < 0) throw EStreamError("Invalid stream seek");
  FPos = target;
  return FPos;
}

// The buffer may reach past the base's known end: with a base known at 100 bytes and 30 bytes
// buffered from 90, Size is 120.
int64_t TZAWriteBufferStream::Size() const {
  return FBuf.empty() ? FBaseSize : std::max(FBaseSize, BufferEnd());
}

void TZAWriteBufferStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  if (!FBuf.empty()) {
    // The buffer is cut to NewSize, so a later flush cannot lengthen the stream past the cut
    // again.
    if (NewSize <= FBufStart)
      FBuf.clear();
    else if (NewSize < BufferEnd())
      FBuf.resize(static_cast<size_t>(NewSize - FBufStart));
  }
  // Bytes still buffered below NewSize land over whatever the cut leaves there.
  FBase.SetSize(NewSize);
  FBaseSize = NewSize;
  if (FPos > NewSize) FPos = NewSize;
}

bool TZAWriteBufferStream::Flush() { return FlushBuffer() && FBase.Flush(); }
