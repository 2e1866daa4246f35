// IsFilePasswordValid: whether a password opens one item, decided by the item's
// encryption header and, when that passes, by a test extraction.
//
// The traditional header lets about one wrong password in 256 through, and the AES
// verifier one in 65,536, so a header that passes is confirmed by decoding the item
// (its CRC-32 or authentication code must agree).
#include <exception>
#include <memory>

#include "ZAAesTransform.h"
#include "ZABaseArchiver.h"
#include "ZAClassicCipher.h"
#include "ZADirManager.h"
#include "ZARecords.h"

namespace {

constexpr int NativePasswordItemNotFound = 42;
constexpr int NativeItemUnreadable = 8;
// The attribute set of the look-up: every kind of item.
constexpr int AllItemsSearchAttr = 0x28BF;

// Restores Password and the prompting state however the test extraction ends.
class TSilentPasswordTrial {
 public:
  TSilentPasswordTrial(TZABaseArchiver& Archiver, bool& SuppressPasswordEvent, const std::string& Password)
      : FArchiver(Archiver), FSuppress(SuppressPasswordEvent), FSaved(Archiver.Password()) {
    FSuppress = true;
    FArchiver.SetPassword(Password);
  }
  ~TSilentPasswordTrial() {
    FSuppress = false;
    FArchiver.SetPassword(FSaved);
  }
  TSilentPasswordTrial(const TSilentPasswordTrial&) = delete;
  TSilentPasswordTrial& operator=(const TSilentPasswordTrial&) = delete;

 private:
  TZABaseArchiver& FArchiver;
  bool& FSuppress;
  const std::string FSaved;
};

}  // namespace

bool TZABaseArchiver::IsFilePasswordValid(const std::string& FileName, const std::string& Password) {
  CheckActive();
  CheckNotInUpdate();
  TZAArchiveItem found;
  if (!FindFirst(FileName, found, AllItemsSearchAttr, "")) throw EZAException(NativePasswordItemNotFound, this, FileName);
  if (!found.Encrypted) return true;
  const int itemNo = found.Handle.ItemNo;
  const TDirItem& item = *DMHandle->CDir.GetItemPtr(itemNo);

  TZAVolumeNumberInfo volume;
  uint32_t disk = item.CentralDir.diskNumberStart;
  if (disk == Zip64Escape16) disk = DMHandle->FZip64 ? item.Zip64ExtInfo.diskNumberStart : 0;
  volume.SetVolumeNumber(static_cast<int32_t>(disk));
  uint32_t lastDisk = DMHandle->CentralDirEnd.diskNumber;
  if (lastDisk == Zip64Escape16)
    lastDisk = DMHandle->FZip64 ? DMHandle->Zip64CentralDirEndLocator.totalNumberOfDisks - 1 : 0;
  volume.SetLastVolumeNumber(static_cast<int32_t>(lastDisk));
  if (FSpanningMode != TZASpanningMode::smNone || FCompressedStream == nullptr) OpenVolume(volume);

  TStream& stream = *FCompressedStream;
  const int64_t offset = item.CentralDir.relOffsetLH == Zip64Escape32 ? item.Zip64ExtInfo.relOffsetLH
                                                                      : item.CentralDir.relOffsetLH;
  if (offset < 0 || offset > stream.Size() - static_cast<int64_t>(LocalHeaderRecordSize))
    throw EZAException(NativeItemUnreadable, this);
  stream.SetPosition(offset);
  TZALocalFileHeader local;
  if (!ReadRecord(stream, local)) throw EZAException(NativeItemUnreadable, this);
  stream.Seek(static_cast<int64_t>(local.nameLength) + local.extraLength, TSeekOrigin::soCurrent);

  if (item.CompressionMethod != MethodStored && item.CompressionMethod != MethodDeflated) return false;

  const bool singleFile = FSpanningMode == TZASpanningMode::smNone;
  bool headerPasses = false;
  if (IsAesAlgorithm(item.ZAEncryptionAlgorithm)) {
    const auto transform = TAESCryptoTransform::CreateAESEncryption(AesKeyBits(item.ZAEncryptionAlgorithm),
                                                                    AesVendorVersion2, item.CompressionMethod);
    transform->Initialize(TCryptoTransformMode::Decryption, item);
    transform->GenerateKey(Password);
    transform->LoadFileStorageStartBlock(stream, 0);
    headerPasses = transform->CheckPassword(Password, item);
  } else if (singleFile) {
    TZAClassicKeys scratch;
    headerPasses = CheckClassicPassword(stream, Password, scratch, item.CentralDir.crc32,
                                        item.CentralDir.lastModTime, item.CentralDir.genPurposeFlag);
  }
  if (!headerPasses && singleFile) return false;

  const TSilentPasswordTrial trial(*this, FSuppressPasswordEvent, Password);
  try {
    TestItem(itemNo, FileName);
    return true;
  } catch (const std::exception&) {
    // Whatever stops the trial extraction (a bad CRC or code, data that do not
    // inflate, a stream error) means the same: this password does not open it.
    return false;
  }
}
