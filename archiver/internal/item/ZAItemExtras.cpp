// An item's central extra area, raw-name marks and Unicode Path block (see
// ZAItemExtras.h).
#include "archiver/internal/item/ZAItemExtras.h"

#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZAMadeByHost.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/format/ZAStoredName.h"
#include "archiver/internal/format/ZAUnicodePathExtra.h"
#include "platform/CodePages.h"
#include "platform/DosTime.h"

namespace {

// A central Zip64 block holding all four values: header, three sizes, a disk number.
constexpr std::size_t LargestZip64Block = ExtraBlockHeaderSize + 3 * 8 + 4;

void PutCentralZip64Block(TZAByteWriter& out, const TDirItem& item) {
  const TZAZipCentralDir& cd = item.CentralDir;
  // Zero length means no central field holds an escape value, and no block is written.
  const std::size_t length = CentralZip64BlockLength(cd);
  if (length == 0) return;
  out.PutU16(Zip64ExtraID);
  // The block's size field counts its data only, without the block header.
  out.PutU16(static_cast<uint16_t>(length - ExtraBlockHeaderSize));
  // Values go in the fixed order uncompressed size, compressed size, local header offset, disk
  // number, each only when its central field is escaped: with only compSize escaped the data is
  // one 8-byte value.
  if (cd.unCompSize == Zip64Escape32) out.PutU64(static_cast<uint64_t>(item.Zip64ExtInfo().uncompSize));
  if (cd.compSize == Zip64Escape32) out.PutU64(static_cast<uint64_t>(item.Zip64ExtInfo().compSize));
  if (cd.relOffsetLH == Zip64Escape32) out.PutU64(static_cast<uint64_t>(item.Zip64ExtInfo().relOffsetLH));
  if (cd.diskNumberStart == Zip64Escape16) out.PutU32(item.Zip64ExtInfo().diskNumberStart);
}

}  // namespace

std::string CentralExtraArea(const TDirItem& item) {
  std::string area;
  TZAByteWriter out(area);
  PutCentralZip64Block(out, item);
  // The Zip64 block comes first, built from Zip64ExtInfo rather than from any block with ID 1 that
  // ExtraFields may hold.
  PutNonZip64Blocks(out, item.ExtraFields);
  return area;
}

std::size_t CentralExtraAreaLength(const TDirItem& item) {
  // This must give the same count as CentralExtraArea's output, without building it: the Zip64
  // block's length plus each non-Zip64 block with its header.
  std::size_t length = CentralZip64BlockLength(item.CentralDir);
  for (const TZAExtraBlockView block : item.ExtraFields)
    if (block.headerID != Zip64ExtraID) length += ExtraBlockHeaderSize + block.data.size();
  return length;
}

bool MarkRawDiskName(TDirItem& Item) {
  if (!IsRawDiskName(Item.Name) && Item.Name.find('\\') == std::string::npos) return false;
  TZAZipCentralDir& central = Item.CentralDir;
  // The Unix mode lives in the upper 16 bits of externalAttr; one made from the low attributes
  // replaces it only when the host was not Unix or no mode was set, and the low 16 bits are kept.
  if (HostOf(central.versionMadeBy) != ZA_HOST_UNIX || (central.externalAttr >> 16) == 0)
    central.externalAttr = UnixModeOfAttributes(central.externalAttr) << 16 | (central.externalAttr & 0xFFFF);
  // The host goes into the high byte; the low byte, the format version, stays.
  central.versionMadeBy = static_cast<uint16_t>(ZA_HOST_UNIX << 8 | (central.versionMadeBy & 0xFF));
  // The block's time is the item's own (DOS, local) time, in Unix seconds.
  const uint32_t dos = static_cast<uint32_t>(central.lastModDate) << 16 | central.lastModTime;
  std::string data;
  TZAByteWriter w(data);
  // Flag 1 says the block holds the modification time and no other time.
  w.PutU8(1);  // the modification time only
  w.PutU32(static_cast<uint32_t>(platform::DosToDateTime(dos)));
  // Any earlier timestamp block is removed first, so the item holds one and it comes last.
  Item.ExtraFields.EraseIf([](const TZAExtraBlockView& b) { return b.headerID == ZA_EXTENDED_TIME_ID; });
  Item.ExtraFields.push_back(TZAExtraFieldDataBlock::Make(ZA_EXTENDED_TIME_ID, data.data(), data.size()));
  return true;
}

bool AddUnicodePathBlock(TDirItem& item, const std::string& storedName, const std::string& utf8Name) {
  // A disk name that is not UTF-8 is stored as its own bytes; no block could name it.
  if (!platform::IsValidUtf8(utf8Name)) return false;
  const std::string data = MakeUnicodePathExtraData(storedName, utf8Name);
  if (data.empty()) return false;
  // The largest Zip64 block (its header plus 28 bytes) is counted whether or not the item needs
  // one now, so that a later escape of every field still fits; any Zip64 block in ExtraFields is
  // left out, as it is never written.
  size_t length = LargestZip64Block + ExtraBlockHeaderSize + data.size();
  for (const TZAExtraBlockView block : item.ExtraFields)
    if (block.headerID != Zip64ExtraID) length += ExtraBlockHeaderSize + block.data.size();
  // Past the 16-bit limit the block is left out and the name goes without it.
  if (length > MaxFieldLength16) return false;
  item.ExtraFields.push_back(TZAExtraFieldDataBlock::Make(UnicodePathExtraID, data.data(), data.size()));
  return true;
}
