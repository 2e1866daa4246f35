// The data engine's shared small routines: CRC-32, the chunk sizes and levels of
// the chunked deflate compressor, and the check of zlib's deflate results.  The
// compressor that turns one item's source into its stored bytes works as follows
// (TZAItemCompressor writes what the feeds make, ZAChunkFeed.h):
//
// The stored data of a deflated item is one raw deflate stream (RFC 1951): zlib is
// started with -15 window bits, so it writes neither the zlib header nor the
// Adler-32 trailer that a zlib stream would carry and that zip readers must not
// see.  The source is cut in chunks whose size depends on the level; each chunk is
// deflated on its own, primed with the 32 KiB before it and ended by a sync flush
// (ZAChunkDeflater.h), so that chunks made on several threads join into the same
// stream one thread makes.  Their CRC-32s join with crc32_combine.  Memory does not
// grow with the size of a file: a feed holds one chunk at a time.
#include "archiver/internal/codec/ZACompressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "archiver/ZAZlib.h"

namespace {

constexpr int ChunkSmall = 0x80000;    // 512 KiB: the fast levels, where zlib is quick
constexpr int ChunkMedium = 0x100000;  // 1 MiB
constexpr int ChunkLarge = 0x180000;   // 1.5 MiB: the slow levels

}  // namespace

// ------------------------------------------------------------------ small routines

int CheckCompressionResult(int Code) {
  if (Code < 0) throw ECompressionError("error " + std::to_string(Code));
  return Code;
}

int GetBufferSizeByMode(uint8_t Mode) {
  if (Mode >= 1 && Mode <= 3) return ChunkSmall;
  if (Mode >= 7 && Mode <= 9) return ChunkLarge;
  return ChunkMedium;
}

TZACompressionLevel ModeToLevel(uint8_t Mode) {
  if (Mode >= 1 && Mode <= 3) return clFastest;
  if (Mode >= 4 && Mode <= 6) return clNormal;
  if (Mode >= 7 && Mode <= 9) return clMax;
  return clNone;
}

uint8_t LevelToMode(TZACompressionLevel Level) {
  switch (Level) {
    case clFastest: return 1;
    case clNormal: return 6;
    case clMax: return 9;
    case clNone: break;
  }
  return 0;
}

uint16_t GetZlibHeader(int Mode) {
  // The second byte is the FLEVEL/FCHECK byte zlib itself writes for that level.
  if (Mode == 0) return 0xDA78;
  if (Mode == 1 || Mode == 2) return 0x0178;
  if (Mode == 3 || Mode == 4) return 0x5E78;
  if (Mode == 5 || Mode == 6) return 0x9C78;
  if (Mode >= 7 && Mode <= 9) return 0xDA78;
  return 0;
}

// zlib's crc32 keeps the register complemented between calls; ours is raw.
uint32_t UpdateCRC32Buffer(uint32_t Crc, const void* Buffer, int64_t Count) {
  if (Count <= 0) return Crc;
  uLong reg = ~Crc & 0xFFFFFFFFu;
  const auto* p = static_cast<const Bytef*>(Buffer);
  while (Count > 0) {
    const uInt piece = static_cast<uInt>(std::min<int64_t>(Count, std::numeric_limits<uInt>::max()));
    reg = crc32(reg, p, piece);
    p += piece;
    Count -= piece;
  }
  return ~static_cast<uint32_t>(reg);
}

uint32_t UpdateCRC32(const void* Buffer, int64_t Count, uint32_t& Crc) {
  Crc = UpdateCRC32Buffer(Crc, Buffer, Count);
  return Crc;
}

uint32_t CRC32Step(uint8_t B, uint32_t Crc) { return UpdateCRC32Buffer(Crc, &B, 1); }
