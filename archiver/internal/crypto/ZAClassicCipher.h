// The traditional PKWARE stream cipher ("ZipCrypto") of the zip application note,
// section 6.1: three 32-bit keys driven by the plain bytes, and the 12-byte
// encryption header stored in front of an item's data.
//
// The cipher is weak by today's standards; it exists so that archives written by and
// for other zip tools can be read and written.  Choose AES for new secrets.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class TStream;

// The cipher state.  Key arithmetic is modulo 2^32, so plain 32-bit fields hold it.
struct TZAClassicKeys {
  uint32_t key0 = 0;
  uint32_t key1 = 0;
  uint32_t key2 = 0;
};

inline constexpr int ClassicHeaderSize = 12;
inline constexpr int ClassicRandomHeaderBytes = 10;
using TZAClassicHeader = std::array<uint8_t, ClassicHeaderSize>;
using TZAClassicHeaderSeed = std::array<uint8_t, ClassicRandomHeaderBytes>;

// Sets the keys to their fixed start values and feeds them the password's bytes
// (the password is a byte string in the ANSI code page).
void ClassicInitKeys(const std::string& password, TZAClassicKeys& keys);
// Advances the keys by one plain byte.
void ClassicUpdateKeys(uint8_t b, TZAClassicKeys& keys);
// The key-stream byte for the current keys (used in both directions); keys unchanged.
uint8_t ClassicDecryptByte(const TZAClassicKeys& keys);
// Returns b encrypted and advances the keys by b.
uint8_t ClassicEncryptByte(uint8_t b, TZAClassicKeys& keys);
// Encrypts buffer[start .. start+count-1] in place.
void ClassicEncryptBuffer(int64_t count, int64_t start, uint8_t* buffer, TZAClassicKeys& keys);
// Decrypts buffer[0 .. count-1] in place.
void ClassicDecryptBuffer(uint8_t* buffer, int64_t count, TZAClassicKeys& keys);

// Starts the keys from password and returns header decrypted; the keys are left
// ready for the item's data.
TZAClassicHeader ClassicDecryptHeader(const std::string& password, TZAClassicKeys& keys,
                                      const TZAClassicHeader& header);

// Builds the encrypted header of an item whose plain data has CRC-32 crc32: bytes 0-9
// from seed, byte 10 and 11 the CRC's bits 16-23 and 24-31.  Starts the keys from
// password and leaves them ready for the item's data.
TZAClassicHeader ClassicEncryptHeader(const std::string& password, uint32_t crc32,
                                      const TZAClassicHeaderSeed& seed, TZAClassicKeys& keys);
// The same with a seed from the cryptographic random source (FillRandomBytes).
// Throws ECryptoError when that source fails.
TZAClassicHeader ClassicMakeEncryptionHeader(const std::string& password, uint32_t crc32,
                                             TZAClassicKeys& keys);

// The check byte a decrypted header must end with: the high byte of the DOS time when
// the flag word has bit 3 (the sizes and CRC follow the data, so the writer did not
// know the CRC yet), else the CRC's top byte.  Byte 10 is never compared: writers
// that stream fill it differently.
uint8_t ClassicCheckByte(uint32_t crc32, uint16_t dosTime, uint16_t flags);

// Reads the 12-byte header at stream's position and tells whether password opens it
// (about one wrong password in 256 passes; the data's CRC catches those).  On return
// keys stand ready for the data and the stream at its first byte.  A stream with
// fewer than 12 bytes left raises EReadError from ReadBuffer.
bool CheckClassicPassword(TStream& stream, const std::string& password, TZAClassicKeys& keys,
                          uint32_t crc32, uint16_t dosTime, uint16_t flags);
