// TZAChunkDeflater: deflates an item chunk by chunk so that the chunks can be made
// on different threads and still join into one raw deflate stream (RFC 1951).
//
// Every chunk but the last ends with a sync flush (an empty stored block), which
// leaves the stream byte-aligned, so the next chunk's bytes simply follow; the last
// ends with the final block.  Each chunk is primed with the 32 KiB of plain data in
// front of it as its dictionary, so matches reach back across the seam as far as
// in an unbroken stream.  A chunk's bytes depend only on its own data, its
// dictionary, the level and whether it is the last: whoever makes them, on
// whatever thread, in whatever order, an item comes out byte for byte the same.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// What a chunk is primed with: the plain bytes right before it, at most this many.
inline constexpr size_t DeflateDictionarySize = 32768;

// The plain bytes in front of the chunk that starts at Offset that prime it.
inline size_t DictionaryBefore(int64_t Offset) {
  return Offset < static_cast<int64_t>(DeflateDictionarySize) ? static_cast<size_t>(Offset)
                                                              : DeflateDictionarySize;
}

class TZAChunkDeflater {
 public:
  // Throws ECompressionError when zlib cannot start.
  explicit TZAChunkDeflater(int Level);
  ~TZAChunkDeflater();
  TZAChunkDeflater(const TZAChunkDeflater&) = delete;
  TZAChunkDeflater& operator=(const TZAChunkDeflater&) = delete;

  int Level() const { return FLevel; }
  // Appends to Out the deflated form of the Count bytes at Data, primed with the
  // DictLen bytes right before Data (the same buffer), ended by a sync flush or,
  // when Last, by the final block.  Throws ECompressionError.
  void Deflate(const uint8_t* Data, size_t Count, size_t DictLen, bool Last, std::vector<uint8_t>& Out);

 private:
  z_stream FStream{};
  int FLevel;
  bool FUsed = false;
};
