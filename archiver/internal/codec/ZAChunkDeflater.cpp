// The chunk deflater (see ZAChunkDeflater.h).
#include "archiver/internal/codec/ZAChunkDeflater.h"

#include <limits>

#include "archiver/internal/codec/ZACompressor.h"
#include "archiver/ZAZlib.h"

namespace {

constexpr int RawDeflateWindowBits = -15;
constexpr int DeflateMemLevel = 8;
// A sync flush adds an empty stored block (5 bytes) to what deflateBound allows for.
constexpr size_t FlushRoom = 64;

}  // namespace

TZAChunkDeflater::TZAChunkDeflater(int Level) : FLevel(Level) {
  CheckCompressionResult(deflateInit2(&FStream, Level, Z_DEFLATED, RawDeflateWindowBits, DeflateMemLevel,
                                      Z_DEFAULT_STRATEGY));
}

TZAChunkDeflater::~TZAChunkDeflater() { deflateEnd(&FStream); }

void TZAChunkDeflater::Deflate(const uint8_t* Data, size_t Count, size_t DictLen, bool Last,
                               std::vector<uint8_t>& Out) {
  // Every chunk after the first starts from a reset stream, so its bytes depend only on its own
  // inputs; the first call skips this because deflateInit2 has just set the stream up.
  if (FUsed) CheckCompressionResult(deflateReset(&FStream));
  FUsed = true;
  // The dictionary goes in after the reset and before any input, taken from the DictLen bytes just
  // before Data.
  if (DictLen > 0) CheckCompressionResult(deflateSetDictionary(&FStream, Data - DictLen, static_cast<uInt>(DictLen)));
  FStream.next_in = const_cast<Bytef*>(Data);
  FStream.avail_in = static_cast<uInt>(Count);
  const int flush = Last ? Z_FINISH : Z_SYNC_FLUSH;
  // The bound for the whole chunk plus FlushRoom usually lets one deflate call finish it.
  size_t room = deflateBound(&FStream, static_cast<uLong>(Count)) + FlushRoom;
  for (;;) {
    const size_t start = Out.size();
    Out.resize(start + room);
    FStream.next_out = Out.data() + start;
    FStream.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&FStream, flush);
    // Z_BUF_ERROR only says that no progress was possible this call.
    if (rc != Z_BUF_ERROR) CheckCompressionResult(rc);
    Out.resize(Out.size() - FStream.avail_out);
    // A sync flush is complete only once all input is consumed and some output space is left
    // unused.
    const bool done = Last ? rc == Z_STREAM_END : FStream.avail_in == 0 && FStream.avail_out > 0;
    if (done) return;
    if (rc == Z_BUF_ERROR && FStream.avail_out > 0) throw ECompressionError("error " + std::to_string(Z_BUF_ERROR));
    // Each further round appends a smaller slice, e.g. 64 + 65536 bytes for a 512 KiB chunk.
    room = FlushRoom + Count / 8;
  }
}
