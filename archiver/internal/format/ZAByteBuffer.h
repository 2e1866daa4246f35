// The one place where archive bytes become integers and integers become bytes.
//
// TZAByteReader is a cursor over bytes it does not own.  Every get is checked
// against the end; a get that would run past it returns 0 (or nothing), leaves the
// cursor where it was and sets the failure flag, which then stays set: later gets
// fail too.  A parser therefore reads a whole record and checks Ok() once.
//
// TZAByteWriter appends little-endian values to a std::vector<uint8_t> or a
// std::string that the caller owns and that outlives the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TZAByteReader {
 public:
  TZAByteReader(const void* data, std::size_t size);
  explicit TZAByteReader(std::span<const uint8_t> bytes) : TZAByteReader(bytes.data(), bytes.size()) {}
  explicit TZAByteReader(std::string_view bytes) : TZAByteReader(bytes.data(), bytes.size()) {}

  uint8_t GetU8();
  uint16_t GetU16();
  uint32_t GetU32();
  uint64_t GetU64();
  // Copies count bytes to dest; false (dest untouched) when fewer remain.
  bool GetBytes(void* dest, std::size_t count);
  // count bytes as a byte string; empty when fewer remain.
  std::string GetString(std::size_t count);
  // Moves the cursor count bytes on; fails when fewer remain.
  bool Skip(std::size_t count);

  bool Ok() const { return FOk; }
  std::size_t Offset() const { return FOffset; }
  std::size_t Size() const { return FSize; }
  std::size_t Remaining() const { return FSize - FOffset; }

 private:
  // Reserves count bytes at the cursor and returns where they start, or nullptr
  // (failure flag set) when they are not all there.
  const uint8_t* Take(std::size_t count);

  const uint8_t* FData;
  std::size_t FSize;
  std::size_t FOffset = 0;
  bool FOk = true;
};

class TZAByteWriter {
 public:
  explicit TZAByteWriter(std::vector<uint8_t>& out) : FVector(&out) {}
  explicit TZAByteWriter(std::string& out) : FString(&out) {}

  void PutU8(uint8_t value);
  void PutU16(uint16_t value);
  void PutU32(uint32_t value);
  void PutU64(uint64_t value);
  void PutBytes(const void* data, std::size_t count);
  void PutString(std::string_view bytes) { PutBytes(bytes.data(), bytes.size()); }

  // Bytes in the target, including what was there before this writer.
  std::size_t Size() const { return FVector ? FVector->size() : FString->size(); }

 private:
  std::vector<uint8_t>* FVector = nullptr;
  std::string* FString = nullptr;
};
