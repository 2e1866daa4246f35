// The data engine's shared small routines: CRC-32, the per-mode tables of the
// chunked deflate compressor, and the check of zlib's deflate results.
//
// CRC-32 routines work on the raw register: every caller starts it at 0xFFFFFFFF
// and stores its complement; the routines invert nothing.  They run on zlib's
// crc32 (same polynomial, reflected 0xEDB88320), which works on the complemented
// register, so they complement on the way in and out.
#pragma once

#include <cstdint>

#include "archiver/ZATypes.h"

// Returns Code when it is 0 or more; a negative Code throws ECompressionError
// "error <Code>".
int CheckCompressionResult(int Code);

// Read-chunk size of the compressor for a compression mode (zlib level 0..9):
// 512 KiB for 1-3, 1 MiB for 0 and 4-6, 1.5 MiB for 7-9, 1 MiB for anything else.
int GetBufferSizeByMode(uint8_t Mode);
// 0 -> clNone, 1-3 -> clFastest, 4-6 -> clNormal, 7-9 -> clMax, 10+ -> clNone.
TZACompressionLevel ModeToLevel(uint8_t Mode);
// clNone 0, clFastest 1, clNormal 6, clMax 9.
uint8_t LevelToMode(TZACompressionLevel Level);
// The two-byte zlib header a stream of that mode starts with, 0x78 in the low byte
// (written little-endian it gives the bytes in stream order); 0 for 10 and more.
uint16_t GetZlibHeader(int Mode);

// Runs the register Crc over Count bytes; Count <= 0 returns Crc unchanged.
uint32_t UpdateCRC32Buffer(uint32_t Crc, const void* Buffer, int64_t Count);
// The same, storing the new register into Crc too.
uint32_t UpdateCRC32(const void* Buffer, int64_t Count, uint32_t& Crc);
// One byte of the same step.
uint32_t CRC32Step(uint8_t B, uint32_t Crc);
