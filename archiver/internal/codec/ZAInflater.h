// Raw-deflate decoding of one item's data, fed chunk by chunk, whose output can
// never pass the size the item declares.
//
// An archive is untrusted: a few kilobytes of deflate data can expand a
// thousandfold, and a crafted stream can claim one size and deliver another.  The
// inflater therefore takes the declared size as a hard limit and reports
// LimitExceeded as soon as one byte more would come out; nothing past the limit
// is ever handed on.
//
//   TZAInflater inflater(declaredSize);           // may throw EDecompressionError
//   for each chunk of compressed bytes:
//     status = inflater.Feed(chunk, n, beforeStep, deliver);
//     stop unless status is NeedInput or StreamEnd
//
// The item data are raw deflate (no zlib header or trailer): the end of the
// deflate stream is its own end marker.  The decoding itself is ISA-L's where the
// build found it, zlib's otherwise (ZAInflateEngine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Stored bytes an item is read, decrypted and inflated in at a time, on one
// thread and on the read-ahead workers alike: the same steps give the same
// progress points, and they bound the memory of any item.
inline constexpr uint64_t InflateReadStep = 0x100000;

class TZAInflateEngine;

class TZAInflater {
 public:
  enum class TStatus {
    NeedInput,      // the chunk was used up; feed the next one
    StreamEnd,      // the deflate stream ended; later input is ignored
    Failed,         // the data are not valid deflate
    LimitExceeded,  // the output would pass the declared size
    Stopped,        // beforeStep or deliver asked to stop
  };
  // Called before each inflate step with the output produced so far; false
  // stops the chunk (a progress handler cancelled).
  using TBeforeStep = std::function<bool(uint64_t totalOut)>;
  // Receives each run of output; false stops the chunk (the write gave up).
  using TDeliver = std::function<bool(const uint8_t* data, size_t count)>;

  // Starts a raw-deflate decoder.  Throws EDecompressionError when it cannot
  // start.  outputLimit is the largest number of bytes the item may give.
  explicit TZAInflater(uint64_t outputLimit, size_t outputBufferSize = 0x100000);
  ~TZAInflater();
  TZAInflater(const TZAInflater&) = delete;
  TZAInflater& operator=(const TZAInflater&) = delete;

  // Last: no input follows this chunk.  zlib then keeps no window of the output
  // when the stream ends within it, which for a small item saves allocating and
  // filling 32 KiB (ISA-L keeps its window in its state); the output and the
  // steps are the same either way.
  TStatus Feed(const uint8_t* data, size_t count, const TBeforeStep& beforeStep,
               const TDeliver& deliver, bool last = false);
  // Starts over on another item of at most outputLimit bytes, keeping the decoder's state
  // and the output buffer: a worker that inflates item after item allocates and
  // clears them once.
  void Restart(uint64_t outputLimit);
  // Whether Restart for an item of outputLimit bytes keeps the steps of a fresh
  // inflater made with outputBufferSize: the buffer is as large as that one's.
  bool FitsItem(uint64_t outputLimit, size_t outputBufferSize) const;
  uint64_t TotalOut() const { return FTotalOut; }
  bool Ended() const { return FEnded; }
  // Input fed that the stream did not use: what followed its end, in the chunk it
  // ended in and in any fed after.  Data that fill their record leave none.
  uint64_t UnusedInput() const { return FUnusedInput; }

 private:
  std::unique_ptr<TZAInflateEngine> FEngine;
  // Not cleared when made: a fresh page first written costs much more than one
  // reused, and inflate writes every byte handed on.
  std::unique_ptr<uint8_t[]> FOutput;
  size_t FOutputSize;
  uint64_t FLimit;
  uint64_t FTotalOut = 0;
  uint64_t FUnusedInput = 0;
  bool FEnded = false;
};

// Returns code when it is 0 or more; throws EDecompressionError ("error") when it
// is negative.  Only a decoder's start-up result goes through it.
int CheckDecompressionResult(int code);
