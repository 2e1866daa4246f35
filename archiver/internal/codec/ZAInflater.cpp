// The inflate side of the zlib handling: raw deflate in, bounded output out.
#include "archiver/internal/codec/ZAInflater.h"

#include <algorithm>

#include "archiver/ZAZlib.h"
#include "archiver/internal/codec/ZAInflateEngine.h"

int CheckDecompressionResult(int code) {
  if (code < 0) throw EDecompressionError("error");
  return code;
}

namespace {
// An item never gives more than its declared size (and the one byte that shows an
// overflow), so a small item gets a small buffer: a full-size one, zero-filled for
// each of thousands of small files, cost more than inflating them.
size_t OutputBufferSizeFor(uint64_t outputLimit, size_t outputBufferSize) {
  const size_t size = outputLimit < outputBufferSize ? static_cast<size_t>(outputLimit) + 1 : outputBufferSize;
  return std::max<size_t>(size, 1);
}
}  // namespace

TZAInflater::TZAInflater(uint64_t outputLimit, size_t outputBufferSize)
    : FEngine(MakeInflateEngine()),
      FOutput(std::make_unique_for_overwrite<uint8_t[]>(OutputBufferSizeFor(outputLimit, outputBufferSize))),
      FOutputSize(OutputBufferSizeFor(outputLimit, outputBufferSize)),
      FLimit(outputLimit) {}

TZAInflater::~TZAInflater() = default;

void TZAInflater::Restart(uint64_t outputLimit) {
  FEngine->Reset();
  FLimit = outputLimit;
  FTotalOut = 0;
  FUnusedInput = 0;
  FEnded = false;
}

bool TZAInflater::FitsItem(uint64_t outputLimit, size_t outputBufferSize) const {
  return FOutputSize >= OutputBufferSizeFor(outputLimit, outputBufferSize);
}

TZAInflater::TStatus TZAInflater::Feed(const uint8_t* data, size_t count,
                                       const TBeforeStep& beforeStep,
                                       const TDeliver& deliver, bool last) {
  if (FEnded) {
    FUnusedInput += count;
    return TStatus::StreamEnd;
  }
  TZAInflateIO io;
  io.NextIn = data;
  io.AvailIn = count;
  for (;;) {
    if (beforeStep && !beforeStep(FTotalOut)) return TStatus::Stopped;
    // Room for one byte past the limit, so that overflowing output is seen
    // without ever being handed on.
    const uint64_t left = FLimit - FTotalOut;
    const size_t room = left < FOutputSize ? static_cast<size_t>(left) + 1 : FOutputSize;
    io.NextOut = FOutput.get();
    io.AvailOut = room;
    const size_t availIn = io.AvailIn;
    const TZAInflateResult r = FEngine->Inflate(io, last);
    const size_t produced = room - io.AvailOut;
    const bool stuck = r == TZAInflateResult::Stuck || (produced == 0 && io.AvailIn == availIn);
    // What inflated before the damage (or up to the limit) is handed on all the same,
    // and the item fails after it: an extraction of a damaged item keeps it, and one
    // step may hold a whole item.
    const size_t delivered = static_cast<size_t>(std::min<uint64_t>(produced, left));
    FTotalOut += delivered;
    if (delivered > 0 && !deliver(FOutput.get(), delivered)) return TStatus::Stopped;
    if (r == TZAInflateResult::Broken) return TStatus::Failed;
    if (produced > left) return TStatus::LimitExceeded;
    if (r == TZAInflateResult::Ended) {
      FEnded = true;
      FUnusedInput += io.AvailIn + FEngine->HeldInput();
      return TStatus::StreamEnd;
    }
    if (io.AvailIn == 0 && io.AvailOut > 0) return TStatus::NeedInput;
    // Input left and room left, and no progress: the data cannot go on.
    if (stuck && io.AvailOut > 0) return TStatus::Failed;
  }
}
