// The encryption of one new item's stored bytes, made from a plain description
// (TZACipherPlan) so that it can be set up on any thread: the AES key derivation
// (PBKDF2, about a millisecond) runs on a worker while the caller writes others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archiver/ZATypes.h"

// Encrypts the stored bytes of one new item; each item has its own.
class TZAItemEncryptor {
 public:
  virtual ~TZAItemEncryptor() = default;
  // What precedes the data: the 12-byte traditional header, or the AES salt and
  // password verifier.
  virtual std::string StartBytes() = 0;
  // Encrypts Count bytes in place.
  virtual void EncryptBuffer(uint8_t* Data, int64_t Count) = 0;
  // What follows the data: the AES authentication code; empty for the traditional
  // cipher.
  virtual std::string EndBytes() = 0;
};

// How one item is encrypted, fixed on the caller's thread when the item is planned.
struct TZACipherPlan {
  bool Encrypted = false;
  bool Aes = false;
  TZACryptoAlgorithm Algorithm = TZACryptoAlgorithm::caPkzipClassic;
  std::string Password;        // the item's own (bytes)
  uint16_t CompressionMethod = 0;  // the method the AES block names

  // The traditional header carries the CRC-32 of the whole source, which must be
  // known before the first stored byte.
  bool NeedsCrcFirst() const { return Encrypted && !Aes; }
};

// The item's encryptor; PlainCrc32 is the final CRC-32 of the source (used by the
// traditional cipher only).  Thread-safe: it touches nothing shared.
std::unique_ptr<TZAItemEncryptor> MakeItemEncryptor(const TZACipherPlan& Plan, uint32_t PlainCrc32);
