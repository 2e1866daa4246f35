// The bounds-checked little-endian cursor and the appending writer.
#include "archiver/internal/format/ZAByteBuffer.h"

#include <cstring>

// Turns archive bytes into integers and back, low byte first. Every get goes through Take, the one
// bounds check, and decodes from the bytes Take reserves, returning 0 or an empty result when Take
// fails. A null data pointer gives a reader of size 0, so any get of a nonzero count fails on it.
// Every put builds its value's bytes low byte first and hands them to PutBytes, which appends them
// to whichever of the two targets the constructor set.
TZAByteReader::TZAByteReader(const void* data, std::size_t size)
    : FData(static_cast<const uint8_t*>(data)), FSize(data ? size : 0) {}

const uint8_t* TZAByteReader::Take(std::size_t count) {
  // Compared as what remains rather than as FOffset + count, so a huge count cannot wrap past the
  // end; FOffset never exceeds FSize. Once FOk is false every later Take fails, even one of 0
  // bytes, and a failing Take leaves FOffset where it was.
  if (!FOk || count > FSize - FOffset) {
    FOk = false;
    return nullptr;
  }
  const uint8_t* start = FData + FOffset;
  FOffset += count;
  return start;
}

uint8_t TZAByteReader::GetU8() {
  const uint8_t* p = Take(1);
  return p ? p[0] : 0;
}

uint16_t TZAByteReader::GetU16() {
  const uint8_t* p = Take(2);
  return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint32_t TZAByteReader::GetU32() {
  const uint8_t* p = Take(4);
  if (!p) return 0;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t TZAByteReader::GetU64() {
  const uint8_t* p = Take(8);
  if (!p) return 0;
  uint64_t value = 0;
  // Walking from p[7] down puts p[0] in the lowest byte: bytes 01 00 00 00 00 00 00 00 give 1.
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

bool TZAByteReader::GetBytes(void* dest, std::size_t count) {
  const uint8_t* p = Take(count);
  if (!p) return false;
  // A zero count succeeds without touching dest.
  if (count) std::memcpy(dest, p, count);
  return true;
}

std::string TZAByteReader::GetString(std::size_t count) {
  const uint8_t* p = Take(count);
  return p ? std::string(reinterpret_cast<const char*>(p), count) : std::string();
}

bool TZAByteReader::Skip(std::size_t count) { return Take(count) != nullptr; }

void TZAByteWriter::PutBytes(const void* data, std::size_t count) {
  // Returning here means neither target is touched for zero bytes.
  if (count == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  // Exactly one of FVector and FString is set, by the constructor that was used.
  if (FVector) {
    FVector->insert(FVector->end(), p, p + count);
  } else {
    FString->append(reinterpret_cast<const char*>(p), count);
  }
}

void TZAByteWriter::PutU8(uint8_t value) { PutBytes(&value, 1); }

void TZAByteWriter::PutU16(uint16_t value) {
  // 0x1234 goes out as 34 12.
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  PutBytes(bytes, sizeof bytes);
}

void TZAByteWriter::PutU32(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  PutBytes(bytes, sizeof bytes);
}

void TZAByteWriter::PutU64(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  PutBytes(bytes, sizeof bytes);
}
