// A read-only view of Count bytes of another stream from Start, seen as a stream
// of its own (position 0 is Start).  It never moves the other stream: each read
// puts the other stream's position back where it was, so a caller's stream
// referenced by an item stays where the caller left it.
#pragma once

#include <cstdint>

#include "platform/Streams.h"

class TZAStreamWindow : public TStream {
 public:
  // Base must outlive the window.  Count below 0 counts as 0.
  TZAStreamWindow(TStream& Base, int64_t Start, int64_t Count);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() const override { return FCount; }
  void SetSize(int64_t) override;

 private:
  TStream& FBase;
  int64_t FStart;
  int64_t FCount;
  int64_t FPosition = 0;
};
