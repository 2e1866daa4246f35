// TZAArchiveReader: the archive's bytes as the reading code takes them - a
// read-only stream over the archive's own stream that knows the archive's size
// and reads it in large blocks.
//
// Testing or extracting an archive of many small items reads a local header, a
// name and a few hundred bytes of data per item, jumping from item to item.  Asked
// of the archive's file stream directly, every one of those steps is a system call
// (a size query, a seek, a read); through this reader a block of 256 KiB serves
// hundreds of items, a seek is only a number changed here, and the size is asked
// once.  Reads larger than a block go straight to the caller's buffer.
//
// The reader is valid while the archive does not change: its owner calls Refresh
// after the archive was written (the size is asked again, the block dropped).
//
// ReadAt reads at a given offset whatever the reader's position, and may be called
// from several threads at once (worker threads read item data through it): on a
// file it is a positioned read that touches no shared position; on any other
// stream the calls take turns on the base stream.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Streams.h"

class TZAArchiveReader : public TStream {
 public:
  // One block serves the local headers and data of hundreds of small items; larger
  // blocks gained nothing measurable on a tree of 50,000 small files.
  static constexpr int64_t DefaultBlockSize = 256 * 1024;

  // Reads Base (not owned; it must outlive the reader) in blocks of BlockSize bytes.
  explicit TZAArchiveReader(TStream& Base, int64_t BlockSize = DefaultBlockSize);

  int64_t Read(void* Buffer, int64_t Count) override;
  // The reader never writes: throws EWriteError.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Moves the position; no system call.  Throws EStreamError before 0.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The archive's size when the reader was made or last refreshed.
  int64_t Size() const override { return FSize; }
  // The reader never resizes: throws EStreamError.
  void SetSize(int64_t NewSize) override;

  // Up to Count bytes at Offset; fewer only at the end of the archive or on a read
  // failure, which is tried once more first.  Thread-safe; leaves the reader's
  // position alone.
  int64_t ReadAt(int64_t Offset, void* Buffer, int64_t Count);
  // The archive changed: its size is asked again and the buffered block dropped.
  void Refresh();
  TStream& Base() { return FBase; }
  // Whether ReadAt calls from several threads run at once (the base is a file).
  bool ReadsInParallel() const { return FFile != nullptr; }

 private:
  bool FillBlockAt(int64_t Offset);
  // One try of ReadAt.
  int64_t ReadBaseAt(int64_t Offset, void* Buffer, int64_t Count);

  TStream& FBase;
  TFileStream* FFile;  // the base when it is a file: positioned reads need no lock
  std::mutex FBaseLock;  // for other bases, whose one position the reads share
  const int64_t FBlockSize;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  std::vector<uint8_t> FBlock;
  int64_t FBlockStart = 0;  // archive offset of FBlock[0]
};
