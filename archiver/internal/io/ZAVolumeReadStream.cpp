// The volume-spanning read stream (see ZAVolumeReadStream.h).
#include "archiver/internal/io/ZAVolumeReadStream.h"

#include <algorithm>

TZAVolumeReadStream::TZAVolumeReadStream(TOpenVolume Open, int32_t FirstVolume)
    : FOpen(std::move(Open)), FStream(&FOpen(FirstVolume)) {
  FSegments.push_back({FirstVolume, 0});
}

void TZAVolumeReadStream::OpenSegment(size_t Index) {
  // Opening is skipped for the volume already open: each call to FOpen may invalidate the stream
  // it returned before, so the current one is only replaced when the volume really changes.
  if (Index != FCurrent) FStream = &FOpen(FSegments[Index].Volume);
  FCurrent = Index;
}

bool TZAVolumeReadStream::NextVolume() {
  const TSegment& here = FSegments[FCurrent];
  const int64_t end = here.Start + FStream->Size();
  // A new segment starts where the current volume ends (volume 1 of 100 bytes at Start 0 gives
  // volume 2 Start 100); a segment known from an earlier pass is reused.
  if (FCurrent + 1 == FSegments.size()) FSegments.push_back({here.Volume + 1, end});
  OpenSegment(FCurrent + 1);
  FStream->SetPosition(0);
  return FStream->Size() > 0;
}

int64_t TZAVolumeReadStream::Read(void* Buffer, int64_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t n = FStream->Read(out + done, Count - done);
    if (n > 0) {
      done += n;
      continue;
    }
    // Only the end of a volume leads on to the next; a read that fails inside one
    // is a short read.
    if (FStream->Position() < FStream->Size() || !NextVolume()) break;
  }
  return done;
}

int64_t TZAVolumeReadStream::Write(const void*, int64_t) {
  throw EStreamError("Stream write error: the volumes of an archive are read here");
}

void TZAVolumeReadStream::SetSize(int64_t) {
  throw EStreamError("Stream write error: the volumes of an archive are read here");
}

int64_t TZAVolumeReadStream::Size() const { return FSegments[FCurrent].Start + FStream->Size(); }

int64_t TZAVolumeReadStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t here = FSegments[FCurrent].Start + FStream->Position();
  int64_t target = Offset;
  if (Origin == TSeekOrigin::soCurrent) target = here + Offset;
  if (Origin == TSeekOrigin::soEnd) target = Size() + Offset;
  if (target < 0) throw EStreamError("Stream seek error");
  // Seeking to the current position opens no other volume.
  if (target == here) return here;
  // The last segment that starts at or before the target holds it.
  size_t index = 0;
  // Segment starts never decrease, so the loop leaves index on the last one at or before target
  // (target 150 with Starts 0 and 100 picks the second, offset 50).
  for (size_t i = 0; i < FSegments.size(); ++i)
    if (FSegments[i].Start <= target) index = i;
  OpenSegment(index);
  FStream->SetPosition(target - FSegments[index].Start);
  return target;
}
