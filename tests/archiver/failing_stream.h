// A memory stream that behaves like a file on a disk that can fill up: writes
// that would take the stream past its capacity come up short (as a write on a
// full disk does), cutting the stream gives the space back, and Flush can report
// failure.  Tests use it as the archive stream (OpenArchive(Stream, ...)) to prove
// that a failed commit leaves the archive's bytes as they were.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/Streams.h"

class TFailingStream : public TMemoryStream {
 public:
  // The disk holds Extra more bytes than the stream has now (negative: no limit).
  void LimitGrowthTo(int64_t Extra) { FCapacity = Extra < 0 ? -1 : Size() + Extra; }
  // After the first short write the limit goes away (space was freed meanwhile).
  void FailOnlyOnce(bool Value) { FOnce = Value; }
  void FailFlush(bool Value) { FFailFlush = Value; }
  void Heal() {
    FCapacity = -1;
    FFailFlush = false;
  }
  int FailedWrites() const { return FFailedWrites; }

  int64_t Write(const void* Buffer, int64_t Count) override {
    if (FCapacity < 0 || Position() + Count <= FCapacity) return TMemoryStream::Write(Buffer, Count);
    const int64_t room = std::max<int64_t>(0, FCapacity - Position());
    TMemoryStream::Write(Buffer, room);
    ++FFailedWrites;
    if (FOnce) FCapacity = -1;
    return room;
  }
  bool Flush() override { return !FFailFlush; }

  std::string Bytes() const {
    return std::string(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(Size()));
  }

 private:
  int64_t FCapacity = -1;
  bool FOnce = false;
  bool FFailFlush = false;
  int FFailedWrites = 0;
};
