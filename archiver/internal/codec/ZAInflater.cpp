// The inflate side of the zlib handling: raw deflate in, bounded output out.
#include "archiver/internal/codec/ZAInflater.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archiver/ZAZlib.h"

namespace {
// Raw deflate: negative window bits tell zlib there is no header and no trailer.
constexpr int kRawDeflateWindowBits = -15;
}  // namespace

struct TZAInflater::TZStream {
  z_stream s;
};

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
    : FStream(std::make_unique<TZStream>()),
      FOutput(std::make_unique_for_overwrite<uint8_t[]>(OutputBufferSizeFor(outputLimit, outputBufferSize))),
      FOutputSize(OutputBufferSizeFor(outputLimit, outputBufferSize)),
      FLimit(outputLimit) {
  std::memset(&FStream->s, 0, sizeof(FStream->s));
  CheckDecompressionResult(inflateInit2(&FStream->s, kRawDeflateWindowBits));
}

TZAInflater::~TZAInflater() { inflateEnd(&FStream->s); }

void TZAInflater::Restart(uint64_t outputLimit) {
  CheckDecompressionResult(inflateReset(&FStream->s));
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
  z_stream& s = FStream->s;
  // zlib counts input in 32-bit units; callers feed at most a chunk at a time.
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = static_cast<uInt>(count);
  for (;;) {
    if (beforeStep && !beforeStep(FTotalOut)) return TStatus::Stopped;
    // Room for one byte past the limit, so that overflowing output is seen
    // without ever being handed on.
    const uint64_t left = FLimit - FTotalOut;
    const size_t room = left < FOutputSize ? static_cast<size_t>(left) + 1 : FOutputSize;
    s.next_out = FOutput.get();
    s.avail_out = static_cast<uInt>(room);
    const int r = inflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
    const size_t produced = room - s.avail_out;
    const bool failed = r == Z_NEED_DICT || (r < 0 && r != Z_BUF_ERROR);
    // What inflated before the damage (or up to the limit) is handed on all the same,
    // and the item fails after it: an extraction of a damaged item keeps it, and one
    // step may hold a whole item.
    const size_t delivered = static_cast<size_t>(std::min<uint64_t>(produced, left));
    FTotalOut += delivered;
    if (delivered > 0 && !deliver(FOutput.get(), delivered)) return TStatus::Stopped;
    if (failed) return TStatus::Failed;
    if (produced > left) return TStatus::LimitExceeded;
    if (r == Z_STREAM_END) {
      FEnded = true;
      FUnusedInput += s.avail_in;
      return TStatus::StreamEnd;
    }
    if (s.avail_in == 0 && s.avail_out > 0) return TStatus::NeedInput;
    // Z_BUF_ERROR with input left and room left cannot make progress.
    if (r == Z_BUF_ERROR && s.avail_out > 0) return TStatus::Failed;
  }
}
