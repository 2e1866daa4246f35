// The archive writer: the one stream owner and write road (see ZAArchiveWriter.h).
#include "archiver/internal/io/ZAArchiveWriter.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "archiver/internal/io/ZAArchiveReader.h"
#include "archiver/internal/support/ZAWriteBufferStream.h"

namespace {

constexpr int64_t CopyBlockSize = 0x40000;
// Data flushed behind the writer at a time: a few flushes for an archive of a
// hundred megabytes, none for a small one.
constexpr int64_t SyncBehindStep = 16 << 20;

}  // namespace

bool WriteAllOrAsk(TStream& Stream, const void* Buffer, int64_t Count,
                   const std::function<bool()>& AskRetry) {
  if (Count <= 0) return true;
  for (;;) {
    const int64_t written = Stream.Write(Buffer, Count);
    if (written == Count) return true;
    // Where this buffer began: the short write moved the position by what it took,
    // and may have left part of the buffer behind, so all of it goes again.
    const int64_t start = Stream.Position() - std::max<int64_t>(written, 0);
    if (!AskRetry || !AskRetry()) {
      Stream.SetPosition(start);
      return false;
    }
    Stream.SetPosition(start);
  }
}

TZAArchiveWriter::TZAArchiveWriter(std::unique_ptr<TStream> Stream)
    : FOwned(std::move(Stream)), FBase(FOwned.get()) {}

TZAArchiveWriter::TZAArchiveWriter(TStream& CallerStream) : FBase(&CallerStream) {}

TZAArchiveWriter::~TZAArchiveWriter() = default;

TStream& TZAArchiveWriter::Stream() {
  // Whoever takes the stream itself may write to it.
  FReaderStale = true;
  if (FBuffer) return *FBuffer;
  return *FBase;
}

bool TZAArchiveWriter::IsWriteStream(const TStream& Stream) const {
  const TStream* writes = FBuffer ? static_cast<const TStream*>(FBuffer.get()) : FBase;
  return &Stream == writes;
}

bool TZAArchiveWriter::AskDiskFull() {
  if (FDiskFull && FDiskFull()) return true;
  FRefused = true;
  return false;
}

bool TZAArchiveWriter::Write(const void* Buffer, int64_t Count) {
  return WriteAllOrAsk(Stream(), Buffer, Count, [this] { return AskDiskFull(); });
}

bool TZAArchiveWriter::CopyFrom(TStream& Source, int64_t Count) {
  const int64_t blockSize = std::clamp<int64_t>(Count, 0, CopyBlockSize);
  if (FCopyBlockSize < blockSize) {
    // Every byte of the block is read before it is written: nothing to clear.
    FCopyBlock = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(blockSize));
    FCopyBlockSize = blockSize;
  }
  while (Count > 0) {
    const int64_t n = std::min<int64_t>(Count, blockSize);
    Source.ReadBuffer(FCopyBlock.get(), n);
    if (!Write(FCopyBlock.get(), n)) return false;
    Count -= n;
  }
  return true;
}

void TZAArchiveWriter::Truncate(int64_t Position) {
  TStream& s = Stream();
  s.SetSize(Position);
  s.SetPosition(Position);
}

void TZAArchiveWriter::StartBuffering() {
  FRefused = false;
  if (!FBuffer) FBuffer = std::make_unique<TZAWriteBufferStream>(*FBase);
}

bool TZAArchiveWriter::HandOn() {
  if (!FBuffer) return true;
  while (!FBuffer->FlushBuffer())
    if (!AskDiskFull()) return false;
  return true;
}

void TZAArchiveWriter::StopBuffering(bool Discard) {
  if (!FBuffer) return;
  if (Discard) FBuffer->Discard();
  FBuffer.reset();
}

bool TZAArchiveWriter::Sync() { return HandOn() && FBase->Flush(); }

void TZAArchiveWriter::SyncAsWritten() {
  if (auto* file = dynamic_cast<TFileStream*>(FBase)) file->FlushBehind(SyncBehindStep);
}

void TZAArchiveWriter::StopSyncAsWritten() {
  if (auto* file = dynamic_cast<TFileStream*>(FBase)) file->StopFlushingBehind();
}

void TZAArchiveWriter::ReplaceStream(std::unique_ptr<TStream> Stream) {
  if (FBuffer) throw std::logic_error("archive stream replaced while a write buffer is on");
  FReader.reset();  // it reads the stream that goes now
  FOwned = std::move(Stream);
  FBase = FOwned.get();
}

TZAArchiveReader& TZAArchiveWriter::Reader() {
  if (!FReader) {
    FReader = std::make_unique<TZAArchiveReader>(*FBase);
  } else if (FReaderStale) {
    FReader->Refresh();
  }
  FReaderStale = false;
  return *FReader;
}
