// TZAWriteBufferStream: a write-back buffer in front of the archive stream while a
// commit writes it.
//
// An archive of many small files is written in many small pieces (a header, a
// name, a few bytes of data, a header rewritten in place); unbuffered, each piece
// and each position query is a system call.  The buffer gathers them into large
// writes.  Its failure model keeps the disk-full road intact: when handing the
// buffer to the stream below comes up short, the buffer keeps every byte, and the
// Write that needed the room reports that it wrote nothing - so the caller's
// retry (WriteWithRetry) writes again after the disk-full event, and the buffer
// is handed on again from where it began.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Streams.h"

class TZAWriteBufferStream : public TStream {
 public:
  // Base must outlive this stream; its position is taken as the start.
  explicit TZAWriteBufferStream(TStream& Base, int64_t Capacity = 0x100000);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() const override;
  void SetSize(int64_t NewSize) override;
  // Hands the buffer on and flushes the stream below; false when either failed.
  bool Flush() override;

  // Hands the buffer on; false (buffer kept) when the stream below took less.
  bool FlushBuffer();
  // Drops what is buffered, e.g. before a rollback cuts the stream anyway.
  void Discard();

 private:
  int64_t BufferEnd() const { return FBufStart + static_cast<int64_t>(FBuf.size()); }

  TStream& FBase;
  size_t FCapacity;
  std::vector<uint8_t> FBuf;
  int64_t FBufStart = 0;
  int64_t FPos = 0;
  int64_t FBaseSize = 0;  // the stream below, as far as this stream has made it
};
