// IsFilePasswordValid: whether a password opens one item, decided by the item's
// encryption header and, when that passes, by a test extraction.
//
// The traditional header lets about one wrong password in 256 through, and the AES
// verifier one in 65,536, so a header that passes is confirmed by decoding the item
// (its CRC-32 or authentication code must agree).
#include <exception>
#include <utility>

#include "archiver/ZABaseArchiver.h"
#include "archiver/operations/open/ZAArchiveReadLock.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/operations/read/ZAItemPassword.h"
#include "archiver/operations/read/ZAReadArchive.h"
#include "platform/Streams.h"

bool TZABaseArchiver::IsFilePasswordValid(const std::string& FileName, const std::string& Password) {
  CheckActive();
  CheckNotInUpdate();
  const TZAArchiveReadLock lock = ReadLock(true);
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
  return ::EncryptionHeaderAccepts(ReadArchive(), ItemNo, Password, Archive);
}
