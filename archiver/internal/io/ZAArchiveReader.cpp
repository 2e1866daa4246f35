// The archive reader: block-buffered, size-aware reads of the archive (see
// ZAArchiveReader.h).
#include "archiver/internal/io/ZAArchiveReader.h"

#include <algorithm>
#include <cstring>

// A BlockSize of 0 or less becomes 1, so FillBlockAt always reads something. FFile is null for a
// base that is not a file stream, which sends ReadBaseAt down the locked path.
TZAArchiveReader::TZAArchiveReader(TStream& Base, int64_t BlockSize)
    : FBase(Base), FFile(dynamic_cast<TFileStream*>(&Base)), FBlockSize(std::max<int64_t>(BlockSize, 1)),
      FSize(Base.Size()) {}

int64_t TZAArchiveReader::Write(const void*, int64_t) { throw EWriteError("The archive reader cannot write"); }

void TZAArchiveReader::SetSize(int64_t) { throw EStreamError("The archive reader cannot change the size"); }

int64_t TZAArchiveReader::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == TSeekOrigin::soCurrent) base = FPosition;
  if (Origin == TSeekOrigin::soEnd) base = FSize;
  // Only a target before 0 throws, so Seek(-10, soCurrent) at position 4 throws. A target past
  // FSize is kept, and Read then returns 0.
  if (Offset < 0 && base < -Offset) throw EStreamError("Invalid stream seek");
  FPosition = base + Offset;
  return FPosition;
}

void TZAArchiveReader::Refresh() {
  FSize = FBase.Size();
  FBlock.clear();
  // An empty block at 0 covers no offset, so no bytes read before the change are served.
  FBlockStart = 0;
}

int64_t TZAArchiveReader::ReadAt(int64_t Offset, void* Buffer, int64_t Count) {
  if (Count <= 0 || Offset < 0) return 0;
  int64_t got = ReadBaseAt(Offset, Buffer, Count);
  // A read that failed before the end is tried once more: a disk's failure that
  // passes loses nothing.
  if (got < Count && Offset + got < FSize) got += ReadBaseAt(Offset + got, static_cast<uint8_t*>(Buffer) + got, Count - got);
  return got;
}

int64_t TZAArchiveReader::ReadBaseAt(int64_t Offset, void* Buffer, int64_t Count) {
  if (FFile != nullptr) return FFile->ReadAt(Offset, Buffer, Count);
  // The lock spans the seek and every read, so another thread cannot move the shared position
  // between them.
  const std::lock_guard<std::mutex> turn(FBaseLock);
  FBase.SetPosition(Offset);
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t n = FBase.Read(out + done, Count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

bool TZAArchiveReader::FillBlockAt(int64_t Offset) {
  // The block is cut at the archive's end. With 256 KiB blocks and 1,000 bytes left, only 1,000
  // are asked for.
  const int64_t wanted = std::min(FBlockSize, FSize - Offset);
  if (wanted <= 0) return false;
  FBlock.resize(static_cast<size_t>(wanted));
  const int64_t got = ReadAt(Offset, FBlock.data(), wanted);
  // Shrinking to what was read keeps blockEnd from covering bytes that were never filled.
  FBlock.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  FBlockStart = Offset;
  return got > 0;
}

int64_t TZAArchiveReader::Read(void* Buffer, int64_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count && FPosition < FSize) {
    const int64_t blockEnd = FBlockStart + static_cast<int64_t>(FBlock.size());
    if (FPosition >= FBlockStart && FPosition < blockEnd) {
      const int64_t n = std::min(Count - done, blockEnd - FPosition);
      std::memcpy(out + done, FBlock.data() + (FPosition - FBlockStart), static_cast<size_t>(n));
      done += n;
      FPosition += n;
      continue;
    }
    // What is left is at least a block: it goes straight to the caller.
    if (Count - done >= FBlockSize) {
      const int64_t n = ReadAt(FPosition, out + done, std::min(Count - done, FSize - FPosition));
      if (n <= 0) break;
      done += n;
      FPosition += n;
      continue;
    }
    // A failed fill ends the read short.
    if (!FillBlockAt(FPosition)) break;
  }
  return done;
}
