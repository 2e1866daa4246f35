// The record of one archive entry in memory, TDirItem: its central header as it
// will be written, names, comment, extra blocks, Zip64 values and pending work.
// It sits above the zip format's records and below everything that reads, packs,
// seals or lists an entry; the directory (ZADirArray.h) holds a whole archive's
// items.
//
// An item's extra blocks are one area of bytes, so every copy of an item is deep;
// its source Stream (in its Work record) is shared by the item's copies and freed
// with the last of them (ZADirArray.h tells the rules for a directory's items).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archiver/ZATypes.h"
#include "archiver/internal/format/ZAExtraBlocks.h"
#include "archiver/internal/format/ZARecords.h"
#include "platform/Streams.h"

// An item's 64-bit values; each counts only where the matching 32-bit field of the
// central header holds its escape value (0xFFFFFFFF, 0xFFFF for the disk).
struct TZAZip64ExtendedInfo {
  int64_t uncompSize = 0;
  int64_t compSize = 0;
  int64_t relOffsetLH = 0;
  uint32_t diskNumberStart = 0;
};

// What only an item with work pending needs: where its new data comes from, how
// it is packed and sealed, and its name before a rename.  Most items of a large
// archive never have any, so an item holds this by pointer (see TDirItem::Work).
struct TZAItemWork {
  std::string OldName;   // the name before a rename in the pending update
  std::string Password;  // bytes
  std::shared_ptr<TStream> Stream;  // source of new data from memory; empty for disk files
  bool bDestroyStream = false;      // the item owns Stream (see the note on ownership)
  std::string SrcFileName;          // disk path of new data
  // The folder a disk search started from, which SrcFileName begins with: no link
  // below it is followed to reach the file (empty: SrcFileName as it stands).
  std::string SrcBase;
  int SrcItemNo = -1;               // a merged record's item in the other archive's directory
  uint8_t CompressionMode = 0;
  bool UseOldRijndael = false;
};

// A pointer that copies what it points to, so that an item holding one copies
// as a value does.
template <class T>
class TZADeepPtr {
 public:
  TZADeepPtr() = default;
  TZADeepPtr(const TZADeepPtr& other) : FPtr(other.FPtr ? std::make_unique<T>(*other.FPtr) : nullptr) {}
  TZADeepPtr(TZADeepPtr&&) noexcept = default;
  TZADeepPtr& operator=(const TZADeepPtr& other) {
    if (this != &other) FPtr = other.FPtr ? std::make_unique<T>(*other.FPtr) : nullptr;
    return *this;
  }
  TZADeepPtr& operator=(TZADeepPtr&&) noexcept = default;

  const T* get() const { return FPtr.get(); }
  T& Ensure() {
    if (!FPtr) FPtr = std::make_unique<T>();
    return *FPtr;
  }
  void reset() { FPtr.reset(); }

 private:
  std::unique_ptr<T> FPtr;
};

// One directory entry: its central header as it will be written, its names and
// comment, extra blocks, Zip64 values, and the state of pending work.  A large
// archive holds hundreds of thousands of these, and every byte of one is touched
// when a directory is read or copied: what only pending work needs lives in the
// side record Work().
struct TDirItem {
  TZAZipCentralDir CentralDir;
  std::string Name;      // stored name, "/" separators, folders end in "/"
  TZAExtraBlocks ExtraFields;  // a Zip64 block (ID 1) here is never written
  // The item's index in the rollback copy (RBCDir) of the update under way, which
  // is how a commit finds the item's old record; -1 for an item new in this update.
  int SnapshotIndex = -1;
  TZACryptoAlgorithm ZAEncryptionAlgorithm = TZACryptoAlgorithm::caPkzipClassic;
  TZAProcessOperation Operation = poAdd;
  uint16_t CompressionMethod = 0;
  bool bHugeFile = false;
  bool Modified = false;
  bool Tagged = false;
  // While RawNameKept is true the directory writer stores exactly the bytes
  // RawName() gives (the ones the item's local header holds, with bit 11 of
  // CentralDir.genPurposeFlag telling their encoding), so that a kept item's
  // central name never drifts from its local one; SetItemName clears it, and
  // whoever writes a fresh local header keeps the new bytes with KeepRawName.
  bool RawNameKept = false;

  // The entry's comment (bytes, written after the name and extra blocks); empty
  // for the many items that have none.
  const std::string& Comment() const;
  void SetComment(std::string text);

  // The 64-bit values behind escaped fields; zeros for the many items that have none.
  const TZAZip64ExtendedInfo& Zip64ExtInfo() const;
  // The 64-bit values to change, made when the item has none yet.
  TZAZip64ExtendedInfo& EditZip64ExtInfo() { return FRare.Ensure().Zip64; }

  // Keeps bytes as the item's raw name (RawNameKept := true).  Bytes equal to Name,
  // as most are, are not stored twice.
  void KeepRawName(const std::string& bytes);
  const std::string& RawName() const;

  // The item's pending work; an empty record for an item that has none.
  const TZAItemWork& Work() const;
  // The item's pending work to change, made when the item has none yet.
  TZAItemWork& EditWork() { return FWork.Ensure(); }

  // Makes stream the item's source.  own: the item (with its copies) frees it when
  // the last of them lets go; otherwise the caller keeps it alive as long as needed.
  void SetSourceStream(TStream* stream, bool own);
  void SetSourceStream(std::unique_ptr<TStream> stream);
  // Lets go of the source stream (freeing it when this was its last owner).
  void ReleaseStream();

 private:
  // What few items have, behind one pointer for all.
  struct TRare {
    std::string RawName;  // only when the raw bytes differ from Name
    TZAZip64ExtendedInfo Zip64;
    std::string Comment;
  };
  bool FRawNameIsName = false;
  TZADeepPtr<TRare> FRare;
  TZADeepPtr<TZAItemWork> FWork;
};
