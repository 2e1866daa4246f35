// Building and walking extra areas (layout in ZAExtraArea.h).
#include "archiver/internal/format/ZAExtraArea.h"

#include <algorithm>

// Builds the extra areas written into headers and walks the ones read from archives. Writing goes
// through TZAByteWriter: LocalExtraArea puts the local Zip64 block first, then the item's other
// blocks through PutNonZip64Blocks, which drops any block with ID 1. Reading goes through
// TZAByteReader over the same "ID, size, data" layout: IsWholeExtraArea refuses an area that does
// not end exactly on a block boundary, while ForEachExtraBlock tolerates such an area, cutting the
// last block short or ignoring a short tail.
void PutNonZip64Blocks(TZAByteWriter& out, const TZAExtraBlocks& blocks) {
  for (const TZAExtraBlockView block : blocks)
    if (block.headerID != Zip64ExtraID) PutExtraBlock(out, block);
}

void PutExtraBlock(TZAByteWriter& out, uint16_t id, std::string_view data) {
  out.PutU16(id);
  out.PutU16(static_cast<uint16_t>(data.size()));
  out.PutString(data);
}

void PutExtraBlock(TZAByteWriter& out, TZAExtraBlockView block) {
  out.PutU16(block.headerID);
  out.PutU16(static_cast<uint16_t>(block.data.size()));
  out.PutBytes(block.data.data(), block.data.size());
}

void PutLocalZip64Block(TZAByteWriter& out, uint64_t uncompSize, uint64_t compSize) {
  out.PutU16(Zip64ExtraID);
  out.PutU16(LocalZip64DataSize);
  out.PutU64(uncompSize);
  out.PutU64(compSize);
}

std::size_t CentralZip64BlockLength(const TZAZipCentralDir& cd) {
  std::size_t length = 0;
  // Each escaped field adds its full width: both sizes escaped and the disk number escaped give 8
  // + 8 + 4 = 20 data bytes, plus the block header.
  if (cd.unCompSize == Zip64Escape32) length += 8;
  if (cd.compSize == Zip64Escape32) length += 8;
  if (cd.relOffsetLH == Zip64Escape32) length += 8;
  if (cd.diskNumberStart == Zip64Escape16) length += 4;
  return length == 0 ? 0 : length + ExtraBlockHeaderSize;
}

std::string LocalExtraArea(bool withZip64, uint64_t uncompSize, uint64_t compSize,
                           const TZAExtraBlocks& blocks) {
  std::string area;
  TZAByteWriter out(area);
  if (withZip64) PutLocalZip64Block(out, uncompSize, compSize);
  PutNonZip64Blocks(out, blocks);
  return area;
}

bool IsWholeExtraArea(std::string_view area) {
  TZAByteReader reader(area);
  // A tail shorter than a block header ends this loop with bytes left, so the check below returns
  // false.
  while (reader.Remaining() >= ExtraBlockHeaderSize) {
    reader.GetU16();
    const uint16_t declared = reader.GetU16();
    // Testing the declared size before skipping means the skip never fails and the reader never
    // reaches its failure flag.
    if (declared > reader.Remaining()) return false;
    reader.Skip(declared);
  }
  return reader.Remaining() == 0;
}

void ForEachExtraBlock(std::string_view area,
                       const std::function<bool(uint16_t id, std::string_view data)>& visit) {
  TZAByteReader reader(area);
  while (reader.Remaining() >= ExtraBlockHeaderSize) {
    // Two statements: the size must be read before what is left is measured.
    const uint16_t id = reader.GetU16();
    const uint16_t declared = reader.GetU16();
    // A 10-byte area whose one block declares 20 bytes gives visit the 6 bytes after the header.
    const std::size_t size = std::min<std::size_t>(declared, reader.Remaining());
    // The data is a view into area itself, so it is only valid as long as the caller's area is.
    const std::string_view data = area.substr(reader.Offset(), size);
    reader.Skip(size);
    if (!visit(id, data)) return;
  }
}
