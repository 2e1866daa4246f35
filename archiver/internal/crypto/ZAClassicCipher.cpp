// The traditional PKWARE stream cipher, as the zip application note (6.1) lays it
// down: keys are always advanced by the PLAIN byte, in both directions.
#include "archiver/internal/crypto/ZAClassicCipher.h"

#include <zlib.h>

#include "archiver/internal/crypto/ZACryptoRandom.h"
#include "archiver/internal/format/ZARecords.h"
#include "platform/Streams.h"

namespace {

constexpr uint32_t ClassicKey0Start = 0x12345678;
constexpr uint32_t ClassicKey1Start = 0x23456789;
constexpr uint32_t ClassicKey2Start = 0x34567890;
// The multiplier of the note's linear congruential key1 step.
constexpr uint32_t ClassicKey1Multiplier = 134775813;  // 0x08088405

// One byte of the zip CRC-32 register step without inversion; zlib's table is the
// standard reflected 0xEDB88320 one, so no table of our own is kept.
uint32_t CRC32Step(uint32_t crc, uint8_t b) {
  static const z_crc_t* const table = get_crc_table();
  return static_cast<uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
}

}  // namespace

void ClassicInitKeys(const std::string& password, TZAClassicKeys& keys) {
  keys.key0 = ClassicKey0Start;
  keys.key1 = ClassicKey1Start;
  keys.key2 = ClassicKey2Start;
  // An empty password leaves the keys at their three start values; each byte is fed as an unsigned
  // value, so bytes above 0x7F enter the CRC step as 128..255.
  for (const char c : password) ClassicUpdateKeys(static_cast<uint8_t>(c), keys);
}

void ClassicUpdateKeys(uint8_t b, TZAClassicKeys& keys) {
  keys.key0 = CRC32Step(keys.key0, b);
  // Only the low byte of the new key0 enters key1, and the multiply wraps modulo 2^32 in uint32_t,
  // which the cipher relies on.
  keys.key1 = (keys.key1 + (keys.key0 & 0xFF)) * ClassicKey1Multiplier + 1;
  keys.key2 = CRC32Step(keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
}

uint8_t ClassicDecryptByte(const TZAClassicKeys& keys) {
  // OR with 2 keeps bit 1 set, and the 16-bit mask keeps t*(t^1) below 2^32; with key2 = 0, t = 2,
  // the product is 6 and the returned byte 0.
  const uint32_t t = (keys.key2 | 2) & 0xFFFF;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

uint8_t ClassicEncryptByte(uint8_t b, TZAClassicKeys& keys) {
  // The key-stream byte is taken before the keys advance by the plain byte, so decryption must
  // update with the recovered plain byte, as ClassicDecryptBuffer does.
  const uint8_t k = ClassicDecryptByte(keys);
  ClassicUpdateKeys(b, keys);
  return b ^ k;
}

void ClassicEncryptBuffer(int64_t count, int64_t start, uint8_t* buffer, TZAClassicKeys& keys) {
  for (int64_t i = start; i < start + count; ++i) buffer[i] = ClassicEncryptByte(buffer[i], keys);
}

void ClassicDecryptBuffer(uint8_t* buffer, int64_t count, TZAClassicKeys& keys) {
  for (int64_t i = 0; i < count; ++i) {
    // The plain byte must exist before the update, since the keys advance by it and not by the
    // ciphertext.
    const uint8_t plain = buffer[i] ^ ClassicDecryptByte(keys);
    ClassicUpdateKeys(plain, keys);
    buffer[i] = plain;
  }
}

TZAClassicHeader ClassicDecryptHeader(const std::string& password, TZAClassicKeys& keys,
                                      const TZAClassicHeader& header) {
  // Any earlier key state is discarded; decrypting the 12 header bytes advances the keys past
  // them, which leaves them positioned for the item's data.
  ClassicInitKeys(password, keys);
  TZAClassicHeader plain = header;
  ClassicDecryptBuffer(plain.data(), ClassicHeaderSize, keys);
  return plain;
}

TZAClassicHeader ClassicEncryptHeader(const std::string& password, uint32_t crc32,
                                      const TZAClassicHeaderSeed& seed, TZAClassicKeys& keys) {
  TZAClassicHeader header{};
  for (int i = 0; i < ClassicRandomHeaderBytes; ++i) header[i] = seed[i];
  // With flag bit 3 clear, byte 11 is what ClassicCheckByte later compares; for CRC 0x12345678,
  // bytes 10 and 11 hold 0x34 and 0x12.
  header[10] = static_cast<uint8_t>(crc32 >> 16);
  header[11] = static_cast<uint8_t>(crc32 >> 24);
  ClassicInitKeys(password, keys);
  ClassicEncryptBuffer(ClassicHeaderSize, 0, header.data(), keys);
  return header;
}

TZAClassicHeader ClassicMakeEncryptionHeader(const std::string& password, uint32_t crc32,
                                             TZAClassicKeys& keys) {
  TZAClassicHeaderSeed seed{};
  // When FillRandomBytes throws, the exception propagates and no header is built from the zeroed
  // seed.
  FillRandomBytes(seed.data(), seed.size());
  return ClassicEncryptHeader(password, crc32, seed, keys);
}

uint8_t ClassicCheckByte(uint32_t crc32, uint16_t dosTime, uint16_t flags) {
  // For dosTime 0x5A3C with the flag set the check byte is 0x5A; otherwise CRC 0x12345678 gives
  // 0x12.
  if (flags & FlagDataDescriptor) return static_cast<uint8_t>(dosTime >> 8);
  return static_cast<uint8_t>(crc32 >> 24);
}

bool CheckClassicPassword(TStream& stream, const std::string& password, TZAClassicKeys& keys,
                          uint32_t crc32, uint16_t dosTime, uint16_t flags) {
  TZAClassicHeader header{};
  stream.ReadBuffer(header.data(), ClassicHeaderSize);
  const TZAClassicHeader plain = ClassicDecryptHeader(password, keys, header);
  // Only byte 11 is compared, so the keys are advanced by all 12 bytes whatever the result.
  return plain[ClassicHeaderSize - 1] == ClassicCheckByte(crc32, dosTime, flags);
}
