// Whether a password passes an item's encryption header (see ZAItemPassword.h).
#include "archiver/operations/read/ZAItemPassword.h"

#include <memory>
#include <utility>

#include "archiver/ZAExcept.h"
#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "platform/Streams.h"

namespace {

// Leaves the stream at the item's encryption header.  Offsets and lengths come from
// the archive, so the local header must be one and the encryption header
// (headerSize bytes) must lie inside the stream: otherwise native error 8.  The
// stream of a multi-volume archive goes on into the next volume, so there the header
// may run past the end of the first.
void SeekToEncryptionHeader(TStream& Stream, const TDirItem& Item, uint32_t LocalSignature, int64_t HeaderSize,
                            bool SpansVolumes, const TComponent* Owner) {
  TZALocalRecord local;
  if (!ReadLocalRecord(Stream, EffectiveLocalHeaderOffset(Item), local) || local.Header.signature != LocalSignature)
    throw EZAException(NativeBadItemData, Owner);
  const int64_t dataPos = local.DataStart();
  if (!SpansVolumes && dataPos + HeaderSize > Stream.Size()) throw EZAException(NativeBadItemData, Owner);
  Stream.SetPosition(dataPos);
}

}  // namespace

bool EncryptionHeaderAccepts(const TZAReadArchive& Archive, int ItemNo, const std::string& Password,
                             TStream* Stream) {
  const TDirItem& item = *std::as_const(Archive.Dir.CDir).GetItemPtr(ItemNo);

  if (item.CompressionMethod != MethodStored && item.CompressionMethod != MethodDeflated) return false;
  const std::unique_ptr<TStream> volumes = Archive.OpenItemVolumes(item);

  const bool aes = IsAesAlgorithm(item.ZAEncryptionAlgorithm);
  const std::unique_ptr<TAESCryptoTransform> transform =
      aes ? TAESCryptoTransform::CreateAESEncryption(AesKeyBits(item.ZAEncryptionAlgorithm), AesVendorVersion2,
                                                     item.CompressionMethod)
          : nullptr;
  TStream& stream = volumes ? *volumes : Stream ? *Stream : *Archive.ReadingStream();
  const uint32_t localSignature = Archive.Settings.ZipFormat ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  SeekToEncryptionHeader(stream, item, localSignature,
                         aes ? transform->GetFileStorageStartBlockSize() : ClassicHeaderSize, volumes != nullptr,
                         Archive.Owner);

  bool headerPasses = false;
  if (aes) {
    transform->Initialize(TCryptoTransformMode::Decryption, item);
    transform->GenerateKey(Password);
    transform->LoadFileStorageStartBlock(stream, 0);
    headerPasses = transform->CheckPassword(Password, item);
  } else {
    TZAClassicKeys scratch;
    try {
      headerPasses = CheckClassicPassword(stream, Password, scratch, item.CentralDir.crc32,
                                          item.CentralDir.lastModTime, item.CentralDir.genPurposeFlag);
    } catch (const EStreamError&) {
      throw EZAException(NativeBadItemData, Archive.Owner);  // the volumes end inside the header
    }
  }
  return headerPasses;
}
