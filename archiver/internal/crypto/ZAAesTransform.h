// WinZip AES encryption of one item's data (the "AE-1"/"AE-2" format) and its 0x9901
// extra field.
//
// Stored layout of an AES item's data:  salt (K/2 bytes) | password verifier (2) |
// AES-CTR ciphertext of the compressed data | authentication code (10), where K is
// the key length in bytes (16, 24 or 32).  PBKDF2-HMAC-SHA1 (1000 iterations) turns
// password and salt into 2K+2 bytes: the AES key, the HMAC-SHA1 key and the
// verifier.  The authentication code is HMAC-SHA1 over the ciphertext, cut to 10
// bytes.  The counter of the CTR mode is a 128-bit LITTLE-endian number that starts
// at 1, which is why the key stream is made here from AES-ECB blocks rather than
// with OpenSSL's (big-endian) CTR mode.
//
// A transform serves one item in one direction.  Writing: CreateAESEncryption,
// Initialize(Encryption), GenerateKey, GetFileStorageStartBlock, EncryptBuffer per
// chunk, GetFileStorageEndBlock.  Reading: Initialize(Decryption), GenerateKey,
// LoadFileStorageStartBlock, CheckPassword (GenerateKey again after a new password,
// then LoadFileStorageStartBlock again), DecryptBuffer per chunk,
// LoadFileStorageEndBlock, IsDirItemCorrupted.  The HMAC and the counter restart at
// every key derivation.  Primitives: OpenSSL libcrypto only.  Operations that need
// libcrypto throw ECryptoError (ZACryptoRandom.h) when it fails; EncryptBuffer and
// DecryptBuffer before any key throw std::logic_error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archiver/internal/item/ZADirItem.h"
#include "archiver/ZATypes.h"

class TStream;

// The abstract transform of one item's data.
class TZACryptoTransform {
 public:
  TZACryptoTransform() = default;
  TZACryptoTransform(const TZACryptoTransform&) = delete;
  TZACryptoTransform& operator=(const TZACryptoTransform&) = delete;
  virtual ~TZACryptoTransform() = default;

  // New keys from password (and a fresh salt when encrypting).
  virtual void GenerateKey(const std::string& password) = 0;
  // Whether password fits the verifier of the loaded start block; changes nothing.
  virtual bool CheckPassword(const std::string& password, const TDirItem& item) = 0;
  // The cipher key bytes, or nullptr while no key is derived.  Owned by the transform.
  virtual const uint8_t* GetKey() const = 0;
  virtual std::string GetPassword() const = 0;
  virtual void Initialize(TCryptoTransformMode mode, const TDirItem& item);
  // Forgets password, keys and salt; GenerateKey is needed before further use.
  virtual void Reset() = 0;
  // Both return inputCount; input and output may be the same bytes.
  virtual int32_t DecryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                                uint8_t* outputBuffer, int32_t outputOffset) = 0;
  virtual int32_t EncryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                                uint8_t* outputBuffer, int32_t outputOffset) = 0;
  // What precedes the ciphertext in the archive (a new buffer, owned by the caller).
  virtual std::vector<uint8_t> GetFileStorageStartBlock() = 0;
  virtual void LoadFileStorageStartBlock(TStream& stream, int64_t offset) = 0;
  virtual int32_t GetFileStorageStartBlockSize() const = 0;
  // What follows the ciphertext (a new buffer, owned by the caller).
  virtual std::vector<uint8_t> GetFileStorageEndBlock() = 0;
  virtual void LoadFileStorageEndBlock(TStream& stream, int64_t offset) = 0;
  virtual int32_t GetFileStorageEndBlockSize() const = 0;
  // True when the data read does not match the loaded end block (damage or tampering).
  virtual bool IsDirItemCorrupted(const TDirItem& item, uint32_t crc32) = 0;
  // The extra block that describes this encryption (header ID, size and data).
  virtual TZAExtraFieldDataBlock GetExtraFieldData() const = 0;

  TCryptoTransformMode TransformMode() const { return FTransformMode; }

 protected:
  TCryptoTransformMode FTransformMode = TCryptoTransformMode::Encryption;
};

// AES-128/192/256 in WinZip's AE format.
class TAESCryptoTransform : public TZACryptoTransform {
 public:
  // strength: key length in bits, 128, 192 or 256 (anything else raises
  // std::invalid_argument); cryptVersion: the AE vendor version written into the
  // extra field; actualCompMethod: the real compression method written there.
  TAESCryptoTransform(int32_t strength, uint16_t cryptVersion, uint16_t actualCompMethod);
  ~TAESCryptoTransform() override;

  // A transform made as by the constructor, owned by the caller.
  static std::unique_ptr<TAESCryptoTransform> CreateAESEncryption(int32_t keyLengthBits,
                                                                  uint16_t versionNumber,
                                                                  uint16_t compressionMethod);

  void GenerateKey(const std::string& password) override;
  bool CheckPassword(const std::string& password, const TDirItem& item) override;
  const uint8_t* GetKey() const override;
  std::string GetPassword() const override { return FPassword; }
  void Initialize(TCryptoTransformMode mode, const TDirItem& item) override;
  void Reset() override;
  int32_t DecryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                        uint8_t* outputBuffer, int32_t outputOffset) override;
  int32_t EncryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                        uint8_t* outputBuffer, int32_t outputOffset) override;
  std::vector<uint8_t> GetFileStorageStartBlock() override;
  // Reads salt then verifier at the stream's position + offset.  A stream that ends
  // early leaves the transform without a verifier, so CheckPassword fails.
  void LoadFileStorageStartBlock(TStream& stream, int64_t offset) override;
  int32_t GetFileStorageStartBlockSize() const override;
  // Finishes the HMAC: call once, after the last EncryptBuffer.
  std::vector<uint8_t> GetFileStorageEndBlock() override;
  // Reads the 10-byte code; a stream that ends early makes IsDirItemCorrupted true.
  void LoadFileStorageEndBlock(TStream& stream, int64_t offset) override;
  int32_t GetFileStorageEndBlockSize() const override { return FAuthenticationCodeSize; }
  // Finishes the HMAC and compares it with the loaded code (in constant time).
  bool IsDirItemCorrupted(const TDirItem& item, uint32_t crc32) override;
  TZAExtraFieldDataBlock GetExtraFieldData() const override;

  uint16_t KeyLengthBytes() const { return FKeyLengthBytes; }
  const std::vector<uint8_t>& SaltValue() const { return FSaltValue; }
  const std::vector<uint8_t>& PasswordVerificationValue() const { return FPasswordVerificationValue; }
  // Tests: derives keys as GenerateKey does, with a given salt instead of a fresh one.
  void GenerateKeyWithSalt(const std::string& password, const std::vector<uint8_t>& salt);

 private:
  class TCounterCipher;
  class THmacSha1;

  int32_t SaltSize() const { return FKeyLengthBytes / 2; }
  // PBKDF2 of (password, FSaltValue) into 2K+2 bytes.
  std::vector<uint8_t> DeriveBytes(const std::string& password) const;
  // Keys, verifier, HMAC and counter from FPassword and FSaltValue.
  void DeriveKeys();
  void DrawFreshSalt();
  void RequireKeys() const;
  void ForgetKeys();

  std::unique_ptr<THmacSha1> FHMAC_Context;
  std::unique_ptr<TCounterCipher> FCryptor;
  uint16_t FKeyLengthBytes;
  std::vector<uint8_t> FHashKey;
  std::vector<uint8_t> FEncryptionKey;
  std::vector<uint8_t> FPasswordVerificationValue;
  std::vector<uint8_t> FSaltValue;
  std::vector<uint8_t> FAuthenticationCode;
  std::string FPassword;
  uint16_t FVersion;
  uint16_t FActualCompressionMethod;
  int32_t FAuthenticationCodeSize = 10;

  // The verifier the current keys came with, and the (password, salt) they came from:
  // a password check or a repeated load with the same values needs no second PBKDF2.
  std::vector<uint8_t> FDerivedVerifier;
  std::string FKeysPassword;
  std::vector<uint8_t> FKeysSalt;
  bool FHaveKeys = false;
  bool FStartBlockLoaded = false;   // a whole start block was read
  bool FEndBlockLoaded = false;     // a whole end block was read
  std::vector<uint8_t> FComputedCode;  // the finished HMAC, once taken
};

// The AES extra field (block 0x9901): 7 data bytes.
struct TZAAesExtraInfo {
  uint16_t vendorVersion = 2;
  uint16_t vendorId = 0x4541;  // the bytes "AE"
  uint8_t strength = 3;        // 1, 2, 3 for 128, 192, 256-bit keys
  uint16_t actualMethod = 0;
};
inline constexpr std::size_t AesExtraDataSize = 7;
inline constexpr uint16_t AesVendorVersion1 = 1;
inline constexpr uint16_t AesVendorVersion2 = 2;  // AE-2: the CRC-32 field holds 0

std::array<uint8_t, AesExtraDataSize> BuildAesExtraData(const TZAAesExtraInfo& info);
// False when the block holds fewer than 7 bytes; trailing bytes are ignored.
bool ParseAesExtraData(const uint8_t* data, std::size_t size, TZAAesExtraInfo& info);

// Key length in bits for an AES algorithm, 0 for the traditional cipher.
int32_t AesKeyBits(TZACryptoAlgorithm algorithm);
bool IsAesAlgorithm(TZACryptoAlgorithm algorithm);
// The algorithm of an extra field's strength byte; false for a strength other than 1-3.
bool AesAlgorithmFromStrength(uint8_t strength, TZACryptoAlgorithm& algorithm);
// Whether an AES item carries a real CRC-32 (AE-1) beside its authentication code;
// AE-2 items store 0 there.  Without a readable AES block the item counts as AE-2.
bool AesItemCarriesCrc(const TDirItem& item);
