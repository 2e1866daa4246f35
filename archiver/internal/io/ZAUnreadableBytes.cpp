// Reads that go on past unreadable bytes (see ZAUnreadableBytes.h).
#include "archiver/internal/io/ZAUnreadableBytes.h"

#include <algorithm>
#include <utility>

#include "archiver/internal/codec/ZAChunkFeed.h"

namespace {

// A disk's page: a failed sector spoils the whole page a read asks the system for.
constexpr int64_t UnreadableStep = 4096;

}  // namespace

int64_t ReadRetryingOnce(TStream& Stream, void* Buffer, int64_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t got = ReadFully(Stream, out, Count);
  if (got < Count && Stream.Position() < Stream.Size()) got += ReadFully(Stream, out + got, Count - got);
  return got;
}

std::optional<int64_t> NextReadablePosition(TStream& Stream, int64_t From, int64_t Size) {
  for (int64_t p = (From / UnreadableStep + 1) * UnreadableStep; p < Size; p += UnreadableStep) {
    uint8_t byte = 0;
    Stream.SetPosition(p);
    if (Stream.Read(&byte, 1) == 1) return p;
  }
  return std::nullopt;
}

TZAByteRange UnreadableFrom(TStream& Stream, int64_t From, int64_t Size) {
  return {From, NextReadablePosition(Stream, From, Size).value_or(Size)};
}

std::vector<TZAByteRange> ReadAround(TStream& Stream, int64_t Start, uint8_t* Buffer, int64_t Count) {
  std::vector<TZAByteRange> lost;
  int64_t got = 0;
  Stream.SetPosition(Start);
  while ((got += ReadRetryingOnce(Stream, Buffer + got, Count - got)) < Count) {
    lost.push_back(UnreadableFrom(Stream, Start + got, Start + Count));
    got = lost.back().To - Start;
    Stream.SetPosition(lost.back().To);
  }
  return lost;
}

std::string UnreadableBytesText(const std::vector<TZAByteRange>& Ranges) {
  std::string text;
  for (const TZAByteRange& range : Ranges)
    text += (text.empty() ? "" : ", ") + std::to_string(range.To - range.From) + " bytes at offset " +
            std::to_string(range.From);
  return text + " could not be read";
}

void AddUnreadable(std::vector<TZAByteRange>& Ranges, TZAByteRange Range) {
  std::vector<TZAByteRange> merged;
  merged.reserve(Ranges.size() + 1);
  bool placed = false;
  for (const TZAByteRange& r : Ranges) {
    if (r.To < Range.From) {
      merged.push_back(r);
    } else if (r.From > Range.To) {
      if (!placed) merged.push_back(Range);
      placed = true;
      merged.push_back(r);
    } else {
      Range = {std::min(Range.From, r.From), std::max(Range.To, r.To)};
    }
  }
  if (!placed) merged.push_back(Range);
  Ranges = std::move(merged);
}
