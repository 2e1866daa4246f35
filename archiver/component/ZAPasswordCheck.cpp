// IsFilePasswordValid: whether a password opens one item, decided by the item's
// encryption header and, when that passes, by a test extraction.
//
// The traditional header lets about one wrong password in 256 through, and the AES
// verifier one in 65,536, so a header that passes is confirmed by decoding the item
// (its CRC-32 or authentication code must agree).
#include <exception>
#include <memory>
#include <utility>

#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/state/ZAArchiverState.h"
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

bool TZABaseArchiver::IsFilePasswordValid(const std::string& FileName, const std::string& Password) {
  CheckActive();
  CheckNotInUpdate();
  TZAArchiveItem found;
  if (!FindFirst(FileName, found, AnyItemSearchAttr, "") || !NamesOneItem(found))
    throw EZAException(NativePasswordItemNotFound, this, FileName);
  if (!found.Encrypted) return true;
  const int itemNo = found.Handle.ItemNo;
  const TDirItem& item = *std::as_const(DMHandle->CDir).GetItemPtr(itemNo);
  if (!EncryptionHeaderAccepts(itemNo, Password)) return false;

  // A folder has no data to decode: the test road passes it.
  if (IsFolderItem(item)) return true;
  try {
    TNullStream nothing;
    ExtractItemToStream(itemNo, nothing, 0, 0, &Password);
    return true;
  } catch (const std::exception&) {
    // Whatever stops the trial extraction (a bad CRC or code, data that do not
    // inflate, a stream error) means the same: this password does not open it.
    return false;
  }
}

bool TZABaseArchiver::EncryptionHeaderAccepts(int ItemNo, const std::string& Password, TStream* Archive) {
  const TDirItem& item = *std::as_const(DMHandle->CDir).GetItemPtr(ItemNo);

  if (item.CompressionMethod != MethodStored && item.CompressionMethod != MethodDeflated) return false;
  const std::unique_ptr<TStream> volumes = OpenItemVolumes(item);

  const bool aes = IsAesAlgorithm(item.ZAEncryptionAlgorithm);
  const std::unique_ptr<TAESCryptoTransform> transform =
      aes ? TAESCryptoTransform::CreateAESEncryption(AesKeyBits(item.ZAEncryptionAlgorithm), AesVendorVersion2,
                                                     item.CompressionMethod)
          : nullptr;
  TStream& stream = volumes ? *volumes : Archive ? *Archive : *ReadingStream();
  SeekToEncryptionHeader(stream, item, FState->isZIPFormat ? ZipLocalHeaderSignature : NativeLocalHeaderSignature,
                         aes ? transform->GetFileStorageStartBlockSize() : ClassicHeaderSize, volumes != nullptr,
                         this);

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
      throw EZAException(NativeBadItemData, this);  // the volumes end inside the header
    }
  }
  return headerPasses;
}
