// Values of a directory item as the reading code needs them: the effective
// (Zip64-aware) sizes and offset, its DOS time, and whether it is a folder.
#pragma once

#include <cstdint>

#include "archiver/ZAOptions.h"
#include "archiver/internal/item/ZADirItem.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZAMadeByHost.h"
#include "archiver/internal/format/ZARecords.h"

inline constexpr uint32_t ItemFolderAttr = 0x10;
inline constexpr uint32_t ItemArchiveAttr = 0x20;

inline uint64_t EffectiveCompressedSize(const TDirItem& item) {
  if (item.CentralDir.compSize == Zip64Escape32) return static_cast<uint64_t>(item.Zip64ExtInfo().compSize);
  return item.CentralDir.compSize;
}

inline uint64_t EffectiveUncompressedSize(const TDirItem& item) {
  if (item.CentralDir.unCompSize == Zip64Escape32)
    return static_cast<uint64_t>(item.Zip64ExtInfo().uncompSize);
  return item.CentralDir.unCompSize;
}

// Negative when the archive's value cannot be a stream position.
inline int64_t EffectiveLocalHeaderOffset(const TDirItem& item) {
  if (item.CentralDir.relOffsetLH == Zip64Escape32) return item.Zip64ExtInfo().relOffsetLH;
  return item.CentralDir.relOffsetLH;
}

// What item's central entry says that its local header must repeat (the name
// only where its stored bytes are known); valid while item lives.
inline TZACentralClaims CentralClaimsOf(const TDirItem& item) {
  TZACentralClaims claims;
  claims.Method = item.CentralDir.compMethod;
  if (item.RawNameKept) claims.Name = item.RawName();
  claims.Crc = item.CentralDir.crc32;
  claims.CompressedSize = EffectiveCompressedSize(item);
  claims.UncompressedSize = EffectiveUncompressedSize(item);
  claims.Deferred = (item.CentralDir.genPurposeFlag & FlagDataDescriptor) != 0;
  return claims;
}

// Gives one of item's sizes or offsets the value Value: in its 32-bit Field while it
// lies below 0xFFFFFFFF, else (or when In64Bits asks for it anyway) as the Zip64
// value Zip64Field behind the escaped field.  The item's Zip64 values are made only
// then: most items have none.  Field is a field of item's central record or of a
// copy of it that is given back to item later.
inline void SetEscapingToZip64(TDirItem& item, uint32_t& field, int64_t TZAZip64ExtendedInfo::*zip64Field,
                               int64_t value, bool in64Bits = false) {
  if (in64Bits || value >= static_cast<int64_t>(Zip64Escape32)) {
    item.bHugeFile = true;
    field = Zip64Escape32;
    item.EditZip64ExtInfo().*zip64Field = value;
  } else {
    field = static_cast<uint32_t>(value);
  }
}

// The local-header offset by that rule.  Every writer that moves a record sets its
// offset here.
inline void SetLocalHeaderOffset(TDirItem& item, int64_t offset, bool in64Bits = false) {
  SetEscapingToZip64(item, item.CentralDir.relOffsetLH, &TZAZip64ExtendedInfo::relOffsetLH, offset, in64Bits);
}

// The size of the data before packing by that rule.
inline void SetUncompressedSize(TDirItem& item, int64_t size, bool in64Bits = false) {
  SetEscapingToZip64(item, item.CentralDir.unCompSize, &TZAZip64ExtendedInfo::uncompSize, size, in64Bits);
}

// Packed DOS date and time, date in the high word.  Compared as unsigned values:
// as signed ones every date from 2044 on would count as older than 1980.
inline uint32_t ItemDosTime(const TDirItem& item) {
  return (static_cast<uint32_t>(item.CentralDir.lastModDate) << 16) | item.CentralDir.lastModTime;
}

// A name ending in "/" is a folder's, whatever the attributes say (bsdtar stores
// folders without the folder bit).  Otherwise an entry that holds data is a file,
// whatever its attributes claim, as unzip and Python take it: made a folder, its
// data would be lost without a word (as 7-Zip and bsdtar lose them).  An empty entry
// made on Unix is what its mode says, a folder bit beside a regular file's mode
// notwithstanding; any other is a folder by its folder bit (FAT writers store
// folders without the "/").
inline bool IsFolderItem(const TDirItem& item) {
  if (!item.Name.empty() && item.Name.back() == '/') return true;
  if (EffectiveUncompressedSize(item) != 0) return false;
  const uint32_t attr = item.CentralDir.externalAttr;
  return UnixModeIsFolder(item.CentralDir.versionMadeBy, attr).value_or((attr & ItemFolderAttr) != 0);
}
