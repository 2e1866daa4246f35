// The raw-deflate decoder under TZAInflater: ISA-L's where the build found it (about
// twice as fast as zlib on the items of a typical archive), zlib's otherwise.  Both
// answer the same way: what they decoded before damage or before their input ran
// out is handed back, and the end of the deflate stream is its own end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

enum class TZAInflateLibrary : uint8_t { Isal, Zlib };

// Where one decoding step reads and writes; the engine moves both past what it used.
struct TZAInflateIO {
  const uint8_t* NextIn = nullptr;
  size_t AvailIn = 0;
  uint8_t* NextOut = nullptr;
  size_t AvailOut = 0;
};

enum class TZAInflateResult : uint8_t {
  Going,   // used input or made output; may go on
  Ended,   // the deflate stream ended
  Broken,  // the data are not valid deflate
  Stuck,   // no progress was possible (no input, or no room)
};

class TZAInflateEngine {
 public:
  virtual ~TZAInflateEngine() = default;
  // Decodes from io's input into its output.  Last: no input follows, so the
  // engine need keep no window when the stream ends within this input.
  virtual TZAInflateResult Inflate(TZAInflateIO& io, bool last) = 0;
  // Starts over on a new stream, keeping the memory of the state.
  virtual void Reset() = 0;
  // Input taken into the engine's own buffers but not decoded, once the stream has
  // ended: bytes that followed it.
  virtual size_t HeldInput() const { return 0; }
};

// A decoder of the library in use.  Throws EDecompressionError when it cannot start.
std::unique_ptr<TZAInflateEngine> MakeInflateEngine();

// Whether this build holds the library.  zlib is always there.
bool InflateLibraryBuilt(TZAInflateLibrary library);
// The library of the decoders made from now on, process-wide: the tests run the
// readers' cases on each.  Where it is not built, zlib is used.
void UseInflateLibrary(TZAInflateLibrary library);
TZAInflateLibrary InflateLibraryInUse();
