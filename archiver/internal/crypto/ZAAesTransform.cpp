// WinZip AES transform: PBKDF2-HMAC-SHA1 key derivation, AES in counter mode with a
// little-endian counter, HMAC-SHA1 authentication, and the 0x9901 extra field.
// Every primitive comes from OpenSSL libcrypto; this file only arranges them.
#include "archiver/internal/crypto/ZAAesTransform.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/crypto/ZACryptoRandom.h"
#include "archiver/internal/format/ZARecords.h"
#include "platform/Streams.h"

namespace {

// The AE format fixes these: PBKDF2 iterations, verifier length, the code's length
// and the largest salt byte our writer draws (our archives have never held a salt
// byte of 255; keeping to that costs nothing and keeps every archive we write alike).
constexpr int Pbkdf2Iterations = 1000;
constexpr int VerifierSize = 2;
constexpr int AuthenticationCodeSize = 10;
constexpr uint8_t MaxSaltByte = 254;
constexpr int AesBlockSize = 16;
constexpr int Sha1DigestSize = 20;
constexpr uint8_t AeVendorIdByte0 = 0x41;  // 'A'
constexpr uint8_t AeVendorIdByte1 = 0x45;  // 'E'

const EVP_CIPHER* EcbCipherFor(std::size_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: throw std::invalid_argument("AES key length must be 16, 24 or 32 bytes");
  }
}

uint8_t StrengthOfKeyLength(uint16_t keyLengthBytes) {
  return static_cast<uint8_t>(keyLengthBytes / 8 - 1);  // 16 -> 1, 24 -> 2, 32 -> 3
}

// Bytes a stream delivers from its position, without raising on a short read:
// an archive that ends early is judged by the caller, not by an exception.
std::vector<uint8_t> ReadUpTo(TStream& stream, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
  int64_t got = 0;
  while (got < count) {
    const int64_t n = stream.Read(bytes.data() + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

void Cleanse(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace

// ---------------------------------------------------------------------------------
// AES in WinZip's counter mode.  Key-stream block n is AES(n as a 16-byte
// little-endian number), n = 1, 2, 3 ...; the position inside a block carries over
// between calls.  Blocks are made in batches so that one EVP call covers many.
class TAESCryptoTransform::TCounterCipher {
 public:
  explicit TCounterCipher(const std::vector<uint8_t>& key) : FContext(EVP_CIPHER_CTX_new()) {
    if (!FContext) RaiseCryptoError("EVP_CIPHER_CTX_new");
    if (EVP_EncryptInit_ex(FContext.get(), EcbCipherFor(key.size()), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(FContext.get(), 0) != 1) {
      RaiseCryptoError("AES key setup");
    }
  }

  void Apply(uint8_t* data, std::size_t count) {
    while (count > 0) {
      if (FUsed == FKeyStream.size()) Refill();
      const std::size_t n = std::min(count, FKeyStream.size() - FUsed);
      const uint8_t* k = FKeyStream.data() + FUsed;
      for (std::size_t i = 0; i < n; ++i) data[i] ^= k[i];
      FUsed += n;
      data += n;
      count -= n;
    }
  }

 private:
  static constexpr std::size_t BatchBlocks = 256;
  using TBatch = std::array<uint8_t, BatchBlocks * AesBlockSize>;

  struct TContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };

  void NextCounterBlock(uint8_t* block) {
    if (++FCounterLow == 0) ++FCounterHigh;
    for (int i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(FCounterLow >> (8 * i));
    for (int i = 0; i < 8; ++i) block[8 + i] = static_cast<uint8_t>(FCounterHigh >> (8 * i));
  }

  void Refill() {
    TBatch counters;
    for (std::size_t b = 0; b < BatchBlocks; ++b) NextCounterBlock(counters.data() + b * AesBlockSize);
    int produced = 0;
    if (EVP_EncryptUpdate(FContext.get(), FKeyStream.data(), &produced, counters.data(),
                          static_cast<int>(counters.size())) != 1 ||
        produced != static_cast<int>(counters.size())) {
      RaiseCryptoError("AES block encryption");
    }
    FUsed = 0;
  }

  std::unique_ptr<EVP_CIPHER_CTX, TContextFree> FContext;
  uint64_t FCounterLow = 0;  // the 128-bit counter, low and high halves
  uint64_t FCounterHigh = 0;
  TBatch FKeyStream{};
  std::size_t FUsed = FKeyStream.size();  // empty until the first use
};

// ---------------------------------------------------------------------------------
// Incremental HMAC-SHA1 through OpenSSL's EVP_MAC interface.
class TAESCryptoTransform::THmacSha1 {
 public:
  explicit THmacSha1(const std::vector<uint8_t>& key) {
    FContext.reset(EVP_MAC_CTX_new(Mac()));
    if (!FContext) RaiseCryptoError("EVP_MAC_CTX_new");
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(FContext.get(), key.data(), key.size(), params) != 1) RaiseCryptoError("HMAC setup");
  }

  void Update(const uint8_t* data, std::size_t count) {
    if (count > 0 && EVP_MAC_update(FContext.get(), data, count) != 1) RaiseCryptoError("HMAC update");
  }

  std::vector<uint8_t> Final() {
    std::vector<uint8_t> digest(Sha1DigestSize);
    std::size_t length = 0;
    if (EVP_MAC_final(FContext.get(), digest.data(), &length, digest.size()) != 1 ||
        length != digest.size()) {
      RaiseCryptoError("HMAC final");
    }
    return digest;
  }

 private:
  struct TMacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  };
  struct TContextFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };

  // Fetched once per process: fetching is a provider look-up, too slow per item.
  static EVP_MAC* Mac() {
    static const std::unique_ptr<EVP_MAC, TMacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) RaiseCryptoError("EVP_MAC_fetch(HMAC)");
    return mac.get();
  }

  std::unique_ptr<EVP_MAC_CTX, TContextFree> FContext;
};

// ---------------------------------------------------------------------------------

void TZACryptoTransform::Initialize(TCryptoTransformMode mode, const TDirItem&) { FTransformMode = mode; }

TAESCryptoTransform::TAESCryptoTransform(int32_t strength, uint16_t cryptVersion, uint16_t actualCompMethod)
    : FKeyLengthBytes(static_cast<uint16_t>(strength / 8)),
      FVersion(cryptVersion),
      FActualCompressionMethod(actualCompMethod),
      FAuthenticationCodeSize(AuthenticationCodeSize) {
  if (strength != 128 && strength != 192 && strength != 256) {
    throw std::invalid_argument("AES strength must be 128, 192 or 256 bits");
  }
}

TAESCryptoTransform::~TAESCryptoTransform() { ForgetKeys(); }

std::unique_ptr<TAESCryptoTransform> TAESCryptoTransform::CreateAESEncryption(int32_t keyLengthBits,
                                                                              uint16_t versionNumber,
                                                                              uint16_t compressionMethod) {
  return std::make_unique<TAESCryptoTransform>(keyLengthBits, versionNumber, compressionMethod);
}

void TAESCryptoTransform::Initialize(TCryptoTransformMode mode, const TDirItem& item) {
  TZACryptoTransform::Initialize(mode, item);
}

void TAESCryptoTransform::DrawFreshSalt() {
  FSaltValue.assign(static_cast<std::size_t>(SaltSize()), 0);
  FillRandomBytesUpTo(FSaltValue.data(), FSaltValue.size(), MaxSaltByte);
}

void TAESCryptoTransform::GenerateKey(const std::string& password) {
  FPassword = password;
  if (FTransformMode == TCryptoTransformMode::Decryption) {
    // Reading derives from the stored salt; until that is loaded there is nothing
    // worth a PBKDF2 run: a salt drawn here would only be overwritten by the load.
    if (FStartBlockLoaded) DeriveKeys();
    return;
  }
  DrawFreshSalt();
  DeriveKeys();
}

void TAESCryptoTransform::GenerateKeyWithSalt(const std::string& password, const std::vector<uint8_t>& salt) {
  if (salt.size() != static_cast<std::size_t>(SaltSize())) throw std::invalid_argument("AES salt has the wrong length");
  FPassword = password;
  FSaltValue = salt;
  DeriveKeys();
}

std::vector<uint8_t> TAESCryptoTransform::DeriveBytes(const std::string& password) const {
  std::vector<uint8_t> derived(2 * FKeyLengthBytes + VerifierSize);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), FSaltValue.data(),
                        static_cast<int>(FSaltValue.size()), Pbkdf2Iterations, EVP_sha1(),
                        static_cast<int>(derived.size()), derived.data()) != 1) {
    RaiseCryptoError("PKCS5_PBKDF2_HMAC");
  }
  return derived;
}

void TAESCryptoTransform::DeriveKeys() {
  const bool sameInputs = FHaveKeys && FKeysPassword == FPassword && FKeysSalt == FSaltValue;
  if (!sameInputs) {
    std::vector<uint8_t> derived = DeriveBytes(FPassword);
    const auto k = static_cast<std::ptrdiff_t>(FKeyLengthBytes);
    Cleanse(FEncryptionKey);
    Cleanse(FHashKey);
    FEncryptionKey.assign(derived.begin(), derived.begin() + k);
    FHashKey.assign(derived.begin() + k, derived.begin() + 2 * k);
    FDerivedVerifier.assign(derived.begin() + 2 * k, derived.end());
    Cleanse(derived);
    FKeysPassword = FPassword;
    FKeysSalt = FSaltValue;
    FHaveKeys = true;
  }
  // Once a start block is loaded its stored verifier is what passwords are checked
  // against; a new password's keys must not overwrite it with their own.
  const bool keepStoredVerifier = FTransformMode == TCryptoTransformMode::Decryption && FStartBlockLoaded;
  if (!keepStoredVerifier) FPasswordVerificationValue = FDerivedVerifier;
  // A derivation starts the authentication code and the key stream afresh.
  FHMAC_Context = std::make_unique<THmacSha1>(FHashKey);
  FCryptor = std::make_unique<TCounterCipher>(FEncryptionKey);
  FComputedCode.clear();
}

bool TAESCryptoTransform::CheckPassword(const std::string& password, const TDirItem&) {
  if (FPasswordVerificationValue.size() != VerifierSize || FSaltValue.empty()) return false;
  if (FHaveKeys && password == FKeysPassword && FKeysSalt == FSaltValue) {
    return FDerivedVerifier == FPasswordVerificationValue;
  }
  std::vector<uint8_t> derived = DeriveBytes(password);
  const bool match = std::equal(derived.end() - VerifierSize, derived.end(), FPasswordVerificationValue.begin());
  Cleanse(derived);
  return match;
}

const uint8_t* TAESCryptoTransform::GetKey() const { return FHaveKeys ? FEncryptionKey.data() : nullptr; }

void TAESCryptoTransform::ForgetKeys() {
  FHMAC_Context.reset();
  FCryptor.reset();
  Cleanse(FEncryptionKey);
  Cleanse(FHashKey);
  Cleanse(FDerivedVerifier);
  FPasswordVerificationValue.clear();
  FKeysPassword.clear();
  FKeysSalt.clear();
  FHaveKeys = false;
  FComputedCode.clear();
}

void TAESCryptoTransform::Reset() {
  ForgetKeys();
  FPassword.clear();
  FSaltValue.clear();
  FAuthenticationCode.clear();
  FStartBlockLoaded = false;
  FEndBlockLoaded = false;
}

void TAESCryptoTransform::RequireKeys() const {
  if (!FCryptor || !FHMAC_Context) throw std::logic_error("AES transform used before a key was generated");
}

int32_t TAESCryptoTransform::EncryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                                           uint8_t* outputBuffer, int32_t outputOffset) {
  if (inputCount <= 0) return 0;
  RequireKeys();
  uint8_t* out = outputBuffer + outputOffset;
  std::memmove(out, inputBuffer + inputOffset, static_cast<std::size_t>(inputCount));
  FCryptor->Apply(out, static_cast<std::size_t>(inputCount));
  FHMAC_Context->Update(out, static_cast<std::size_t>(inputCount));
  return inputCount;
}

int32_t TAESCryptoTransform::DecryptBuffer(const uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                                           uint8_t* outputBuffer, int32_t outputOffset) {
  if (inputCount <= 0) return 0;
  RequireKeys();
  const uint8_t* in = inputBuffer + inputOffset;
  FHMAC_Context->Update(in, static_cast<std::size_t>(inputCount));
  uint8_t* out = outputBuffer + outputOffset;
  std::memmove(out, in, static_cast<std::size_t>(inputCount));
  FCryptor->Apply(out, static_cast<std::size_t>(inputCount));
  return inputCount;
}

std::vector<uint8_t> TAESCryptoTransform::GetFileStorageStartBlock() {
  RequireKeys();
  std::vector<uint8_t> block = FSaltValue;
  block.insert(block.end(), FPasswordVerificationValue.begin(), FPasswordVerificationValue.end());
  return block;
}

int32_t TAESCryptoTransform::GetFileStorageStartBlockSize() const { return SaltSize() + VerifierSize; }

void TAESCryptoTransform::LoadFileStorageStartBlock(TStream& stream, int64_t offset) {
  if (offset != 0) stream.Seek(offset, TSeekOrigin::soCurrent);
  FStartBlockLoaded = false;
  std::vector<uint8_t> salt = ReadUpTo(stream, SaltSize());
  std::vector<uint8_t> verifier = ReadUpTo(stream, VerifierSize);
  if (salt.size() != static_cast<std::size_t>(SaltSize()) || verifier.size() != VerifierSize) {
    FPasswordVerificationValue.clear();  // CheckPassword fails from here on
    return;
  }
  FSaltValue = std::move(salt);
  // The stored verifier replaces the derived one; CheckPassword compares the two.
  FPasswordVerificationValue = std::move(verifier);
  FStartBlockLoaded = true;
  DeriveKeys();
}

std::vector<uint8_t> TAESCryptoTransform::GetFileStorageEndBlock() {
  RequireKeys();
  if (FComputedCode.empty()) {
    FComputedCode = FHMAC_Context->Final();
    FComputedCode.resize(static_cast<std::size_t>(FAuthenticationCodeSize));
  }
  FAuthenticationCode = FComputedCode;
  return FAuthenticationCode;
}

void TAESCryptoTransform::LoadFileStorageEndBlock(TStream& stream, int64_t offset) {
  if (offset != 0) stream.Seek(offset, TSeekOrigin::soCurrent);
  FAuthenticationCode = ReadUpTo(stream, FAuthenticationCodeSize);
  FEndBlockLoaded = FAuthenticationCode.size() == static_cast<std::size_t>(FAuthenticationCodeSize);
}

bool TAESCryptoTransform::IsDirItemCorrupted(const TDirItem&, uint32_t) {
  if (!FCryptor || !FHMAC_Context || !FEndBlockLoaded) return true;
  if (FComputedCode.empty()) {
    FComputedCode = FHMAC_Context->Final();
    FComputedCode.resize(static_cast<std::size_t>(FAuthenticationCodeSize));
  }
  return CRYPTO_memcmp(FComputedCode.data(), FAuthenticationCode.data(), FComputedCode.size()) != 0;
}

TZAExtraFieldDataBlock TAESCryptoTransform::GetExtraFieldData() const {
  TZAAesExtraInfo info;
  info.vendorVersion = FVersion;
  info.strength = StrengthOfKeyLength(FKeyLengthBytes);
  info.actualMethod = FActualCompressionMethod;
  const auto data = BuildAesExtraData(info);
  return TZAExtraFieldDataBlock::Make(AesExtraID, data.data(), data.size());
}

// ---------------------------------------------------------------------------------
// The 0x9901 block: vendor version u16, vendor id "AE", strength u8, method u16.

std::array<uint8_t, AesExtraDataSize> BuildAesExtraData(const TZAAesExtraInfo& info) {
  std::vector<uint8_t> bytes;
  TZAByteWriter writer(bytes);
  writer.PutU16(info.vendorVersion);
  writer.PutU8(AeVendorIdByte0);
  writer.PutU8(AeVendorIdByte1);
  writer.PutU8(info.strength);
  writer.PutU16(info.actualMethod);
  std::array<uint8_t, AesExtraDataSize> data{};
  std::copy(bytes.begin(), bytes.end(), data.begin());
  return data;
}

bool ParseAesExtraData(const uint8_t* data, std::size_t size, TZAAesExtraInfo& info) {
  TZAByteReader reader(data, size);
  TZAAesExtraInfo parsed;
  parsed.vendorVersion = reader.GetU16();
  parsed.vendorId = reader.GetU16();
  parsed.strength = reader.GetU8();
  parsed.actualMethod = reader.GetU16();
  if (!reader.Ok()) return false;
  info = parsed;
  return true;
}

int32_t AesKeyBits(TZACryptoAlgorithm algorithm) {
  switch (algorithm) {
    case TZACryptoAlgorithm::caAES_128: return 128;
    case TZACryptoAlgorithm::caAES_192: return 192;
    case TZACryptoAlgorithm::caAES_256: return 256;
    default: return 0;
  }
}

bool IsAesAlgorithm(TZACryptoAlgorithm algorithm) { return AesKeyBits(algorithm) != 0; }

bool AesAlgorithmFromStrength(uint8_t strength, TZACryptoAlgorithm& algorithm) {
  switch (strength) {
    case 1: algorithm = TZACryptoAlgorithm::caAES_128; return true;
    case 2: algorithm = TZACryptoAlgorithm::caAES_192; return true;
    case 3: algorithm = TZACryptoAlgorithm::caAES_256; return true;
    default: return false;
  }
}

// AE-2 items store 0 in place of the CRC-32 (the authentication code guards the
// data instead); AE-1 items carry a real CRC-32.  Without a readable AES block
// the item is taken as AE-2, whose code is checked in any case.
bool AesItemCarriesCrc(const TDirItem& item) {
  for (const TZAExtraBlockView block : item.ExtraFields) {
    TZAAesExtraInfo info;
    if (block.headerID == AesExtraID && ParseAesExtraData(block.data.data(), block.data.size(), info))
      return info.vendorVersion == AesVendorVersion1;
  }
  return false;
}
