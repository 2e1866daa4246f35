// The two raw-deflate decoders behind TZAInflater, and the choice between them.
#include "archiver/internal/codec/ZAInflateEngine.h"

#include <zlib.h>

#include <atomic>
#include <cstring>

#include "archiver/ZAZlib.h"

#ifdef ZA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

// Raw deflate: negative window bits tell zlib there is no header and no trailer.
constexpr int kRawDeflateWindowBits = -15;

#ifdef ZA_HAVE_ISAL
std::atomic<TZAInflateLibrary> GLibrary{TZAInflateLibrary::Isal};
#else
std::atomic<TZAInflateLibrary> GLibrary{TZAInflateLibrary::Zlib};
#endif

// zlib and ISA-L count in 32-bit units; callers hand over at most a chunk at a time.
uint32_t Count32(size_t count) { return static_cast<uint32_t>(count); }

class TZlibEngine final : public TZAInflateEngine {
 public:
  TZlibEngine() {
    std::memset(&FStream, 0, sizeof(FStream));
    if (inflateInit2(&FStream, kRawDeflateWindowBits) < 0) throw EDecompressionError("error");
  }
  ~TZlibEngine() override { inflateEnd(&FStream); }
  TZlibEngine(const TZlibEngine&) = delete;
  TZlibEngine& operator=(const TZlibEngine&) = delete;

  TZAInflateResult Inflate(TZAInflateIO& io, bool last) override {
    FStream.next_in = const_cast<Bytef*>(io.NextIn);
    FStream.avail_in = Count32(io.AvailIn);
    FStream.next_out = io.NextOut;
    FStream.avail_out = Count32(io.AvailOut);
    // Z_FINISH on the last input: zlib then keeps no 32 KiB window for a stream that
    // ends within it, which a small item would otherwise allocate and fill for nothing.
    const int r = inflate(&FStream, last ? Z_FINISH : Z_NO_FLUSH);
    io.NextIn = FStream.next_in;
    io.AvailIn = FStream.avail_in;
    io.NextOut = FStream.next_out;
    io.AvailOut = FStream.avail_out;
    if (r == Z_STREAM_END) return TZAInflateResult::Ended;
    if (r == Z_BUF_ERROR) return TZAInflateResult::Stuck;
    if (r == Z_NEED_DICT || r < 0) return TZAInflateResult::Broken;
    return TZAInflateResult::Going;
  }

  void Reset() override {
    if (inflateReset(&FStream) < 0) throw EDecompressionError("error");
  }

 private:
  z_stream FStream;
};

#ifdef ZA_HAVE_ISAL
class TIsalEngine final : public TZAInflateEngine {
 public:
  // The state holds ISA-L's window and tables, 85 KiB, made once for a reader's
  // whole run of items and cleared then, whatever isal_inflate_init leaves as it was.
  TIsalEngine() : FState(std::make_unique<inflate_state>()) { Reset(); }

  TZAInflateResult Inflate(TZAInflateIO& io, bool) override {
    inflate_state& s = *FState;
    s.next_in = const_cast<uint8_t*>(io.NextIn);
    s.avail_in = Count32(io.AvailIn);
    s.next_out = io.NextOut;
    s.avail_out = Count32(io.AvailOut);
    const int r = isal_inflate(&s);
    io.NextIn = s.next_in;
    io.AvailIn = s.avail_in;
    io.NextOut = s.next_out;
    io.AvailOut = s.avail_out;
    if (r < 0 || r == ISAL_NEED_DICT) return TZAInflateResult::Broken;
    if (s.block_state == ISAL_BLOCK_FINISH) return TZAInflateResult::Ended;
    return TZAInflateResult::Going;
  }

  void Reset() override {
    isal_inflate_init(FState.get());
    FState->crc_flag = ISAL_DEFLATE;
  }

  size_t HeldInput() const override {
    return static_cast<size_t>(FState->tmp_in_size > 0 ? FState->tmp_in_size : 0) +
           static_cast<size_t>(FState->read_in_length > 0 ? FState->read_in_length / 8 : 0);
  }

 private:
  std::unique_ptr<inflate_state> FState;
};
#endif

}  // namespace

std::unique_ptr<TZAInflateEngine> MakeInflateEngine() {
#ifdef ZA_HAVE_ISAL
  if (GLibrary.load(std::memory_order_relaxed) == TZAInflateLibrary::Isal) return std::make_unique<TIsalEngine>();
#endif
  return std::make_unique<TZlibEngine>();
}

bool InflateLibraryBuilt(TZAInflateLibrary library) {
#ifdef ZA_HAVE_ISAL
  (void)library;
  return true;
#else
  return library == TZAInflateLibrary::Zlib;
#endif
}

void UseInflateLibrary(TZAInflateLibrary library) {
  GLibrary.store(InflateLibraryBuilt(library) ? library : TZAInflateLibrary::Zlib, std::memory_order_relaxed);
}

TZAInflateLibrary InflateLibraryInUse() { return GLibrary.load(std::memory_order_relaxed); }
