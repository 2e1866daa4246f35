// The item encryptors (see ZAItemCipher.h).
#include "archiver/internal/codec/ZAItemCipher.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/item/ZADirItem.h"

namespace {

// The traditional PKWARE cipher over one item: its 12-byte header, then every
// stored byte encrypted with keys driven by the plain bytes.
class TClassicItemEncryptor : public TZAItemEncryptor {
 public:
  TClassicItemEncryptor(const std::string& Password, uint32_t PlainCrc32)
      : FHeader(ClassicMakeEncryptionHeader(Password, PlainCrc32, FKeys)) {}
  std::string StartBytes() override { return std::string(FHeader.begin(), FHeader.end()); }
  void EncryptBuffer(uint8_t* Data, int64_t Count) override {
    ClassicEncryptBuffer(Count, 0, Data, FKeys);
  }
  std::string EndBytes() override { return {}; }

 private:
  TZAClassicKeys FKeys;
  TZAClassicHeader FHeader;
};

// WinZip AES over one item: salt and password verifier, the counter-mode
// ciphertext, then the 10-byte authentication code of that ciphertext.
class TAesItemEncryptor : public TZAItemEncryptor {
 public:
  explicit TAesItemEncryptor(const TZACipherPlan& Plan)
      : FTransform(TAESCryptoTransform::CreateAESEncryption(AesKeyBits(Plan.Algorithm), AesVendorVersion2,
                                                            Plan.CompressionMethod)) {
    FTransform->Initialize(TCryptoTransformMode::Encryption, TDirItem{});
    FTransform->GenerateKey(Plan.Password);
  }
  std::string StartBytes() override { return AsString(FTransform->GetFileStorageStartBlock()); }
  void EncryptBuffer(uint8_t* Data, int64_t Count) override {
    // Compressor pieces are far below 2 GiB; the loop only keeps the int32 API honest.
    while (Count > 0) {
      const auto piece = static_cast<int32_t>(std::min<int64_t>(Count, std::numeric_limits<int32_t>::max()));
      FTransform->EncryptBuffer(Data, 0, piece, Data, 0);
      Data += piece;
      Count -= piece;
    }
  }
  std::string EndBytes() override { return AsString(FTransform->GetFileStorageEndBlock()); }

 private:
  static std::string AsString(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }
  std::unique_ptr<TAESCryptoTransform> FTransform;
};

}  // namespace

std::unique_ptr<TZAItemEncryptor> MakeItemEncryptor(const TZACipherPlan& Plan, uint32_t PlainCrc32) {
  if (Plan.Aes) return std::make_unique<TAesItemEncryptor>(Plan);
  return std::make_unique<TClassicItemEncryptor>(Plan.Password, PlainCrc32);
}
