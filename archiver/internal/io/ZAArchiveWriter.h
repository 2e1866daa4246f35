// TZAArchiveWriter: the one owner of an open archive's stream, and the one road by
// which bytes reach it.
//
// Every byte an archive gets - a new item's local header and data, a kept item's
// copied record, the central directory and the end records - is written through
// this object: through Write, or through Stream() while a commit buffers.  A short
// write (a full disk) asks the disk-full handler and, when told to go on, writes
// the same bytes again from the same position; when told to cancel, the write
// reports false and the caller's step ends as cancelled.
//
// The directory manager and the reading code borrow the stream from here for the
// time of one call; nobody else keeps a pointer to it, so the stream can be
// swapped in this one place (the write-back buffer of a commit now, the next
// volume of a multi-volume archive later).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Streams.h"

class TZAArchiveReader;
class TZAWriteBufferStream;

// Writes Count bytes of Buffer at Stream's position.  When the stream takes fewer,
// AskRetry is asked: true writes the whole buffer again from where it began, false
// gives up (returns false).  Shared by the archive writer and every other stream
// the archiver writes with the disk-full road (extraction targets).
bool WriteAllOrAsk(TStream& Stream, const void* Buffer, int64_t Count,
                   const std::function<bool()>& AskRetry);

class TZAArchiveWriter {
 public:
  // Asked after a short write: true retries, false cancels.
  using TDiskFullHandler = std::function<bool()>;

  // Owns Stream (a file or memory stream the archiver opened).
  explicit TZAArchiveWriter(std::unique_ptr<TStream> Stream);
  // Borrows a caller's stream, which stays the caller's: never freed here.
  explicit TZAArchiveWriter(TStream& CallerStream);
  ~TZAArchiveWriter();
  TZAArchiveWriter(const TZAArchiveWriter&) = delete;
  TZAArchiveWriter& operator=(const TZAArchiveWriter&) = delete;

  bool IsCallerStream() const { return !FOwned; }
  // The stream as writing code sees it: the write-back buffer while one is on.
  TStream& Stream();
  // Whether Stream is the one Stream() gives (asking does not count as writing).
  bool IsWriteStream(const TStream& Stream) const;
  // The stream itself (the file, the memory stream or the caller's stream).
  TStream& Base() { return *FBase; }
  const TStream& Base() const { return *FBase; }
  void SetDiskFullHandler(TDiskFullHandler Handler) { FDiskFull = std::move(Handler); }

  // Count bytes at the position, retried after a disk-full answer; false when the
  // handler cancelled (the position is then where the write began).
  bool Write(const void* Buffer, int64_t Count);
  // Count bytes of Source from its position, through Write.
  bool CopyFrom(TStream& Source, int64_t Count);
  // Cuts the stream at Position and moves there (what is buffered past it goes).
  void Truncate(int64_t Position);

  // A commit writes many small pieces; they gather in a write-back buffer from
  // here until StopBuffering.
  void StartBuffering();
  // Hands what is buffered to the stream, through the disk-full road; false when
  // the handler cancelled (the buffer keeps its bytes).
  bool HandOn();
  // Ends buffering.  Discard drops what was not handed on (a rollback cuts the
  // stream anyway); otherwise the buffer must have been handed on.
  void StopBuffering(bool Discard);
  bool IsBuffering() const { return FBuffer != nullptr; }
  // The disk-full handler said cancel since buffering last started: the cancel a
  // caller sees was forced by a full disk, not asked for.
  bool DiskFullRefused() const { return FRefused; }

  // Forces what was written to the medium (fsync for files); false when that failed.
  bool Sync();
  // The archive is to be synced once it is written: a file sends its data to the
  // medium as they come (TFileStream::FlushBehind), so that Sync has little left.
  void SyncAsWritten();
  // The end of that: later writes (the caller's own, on a stream it lent) start
  // no flushing of their own.
  void StopSyncAsWritten();

  // A multi-volume archive moves on to another volume's file: Stream (owned) takes
  // the place of the one before, which is freed.  Not while buffering: the buffer
  // belongs to the stream it was started on.
  void ReplaceStream(std::unique_ptr<TStream> Stream);

  // The stream as reading code takes it: block-buffered and size-aware
  // (ZAArchiveReader.h).  Made on first use; anything written through this writer
  // since the last call makes it ask the archive's size again and drop its block.
  TZAArchiveReader& Reader();
  // The archive may have changed behind the writer (a caller's stream): the next
  // Reader() starts afresh.
  void ForgetReadBlock() { FReaderStale = true; }

 private:
  bool AskDiskFull();

  std::unique_ptr<TStream> FOwned;
  TStream* FBase;
  std::unique_ptr<TZAWriteBufferStream> FBuffer;
  TDiskFullHandler FDiskFull;
  bool FRefused = false;
  std::unique_ptr<TZAArchiveReader> FReader;
  bool FReaderStale = false;
  // CopyFrom's block, kept from copy to copy: a merge or repair copies thousands of
  // records, and a block taken and freed for each cost page faults every time.
  std::unique_ptr<uint8_t[]> FCopyBlock;
  int64_t FCopyBlockSize = 0;
};
