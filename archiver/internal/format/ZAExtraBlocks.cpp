// An item's extra blocks held as one area of bytes.
#include "archiver/internal/format/ZAExtraBlocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "archiver/internal/format/ZARecords.h"

namespace {

// Reads a little-endian u16 straight from the area's bytes, with no bounds check: callers point it
// inside a block header.
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The header of a block of id with count data bytes, as the area holds it.
std::array<uint8_t, ExtraBlockHeaderSize> BlockHeader(uint16_t id, std::size_t count) {
  // Throws before anything is changed, so a failed push_back or Replace leaves the area as it was.
  if (count > MaxFieldLength16) throw std::length_error("extra block data longer than 65,535 bytes");
  return {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(count),
          static_cast<uint8_t>(count >> 8)};
}

}  // namespace

TZAExtraFieldDataBlock TZAExtraFieldDataBlock::Make(uint16_t id, const void* bytes, std::size_t count) {
  // The length check comes first, so no block is made with a dataSize that disagrees with its
  // data.
  if (count > MaxFieldLength16) throw std::length_error("extra block data longer than 65,535 bytes");
  TZAExtraFieldDataBlock block;
  block.headerID = id;
  block.dataSize = static_cast<uint16_t>(count);
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (count) block.data.assign(p, p + count);
  return block;
}

TZAExtraBlockView TZAExtraBlocks::TIterator::operator*() const {
  // Decodes the block at FAt; this relies on the area holding only whole blocks, which AppendArea
  // checks and push_back, Replace and erase keep.
  return TZAExtraBlockView(GetU16(FAt), std::span<const uint8_t>(FAt + ExtraBlockHeaderSize, GetU16(FAt + 2)));
}

TZAExtraBlocks::TIterator& TZAExtraBlocks::TIterator::operator++() {
  // The next block begins after this one's header and its declared data bytes.
  FAt += ExtraBlockHeaderSize + GetU16(FAt + 2);
  return *this;
}

TZAExtraBlocks::TZAExtraBlocks(const TZAExtraBlocks& other) : FSize(other.FSize) {
  if (FSize == 0) return;
  // An empty source leaves FBytes null, so begin() and end() are both null and equal.
  FBytes = std::make_unique_for_overwrite<uint8_t[]>(FSize);
  std::memcpy(FBytes.get(), other.FBytes.get(), FSize);
}

TZAExtraBlocks& TZAExtraBlocks::operator=(const TZAExtraBlocks& other) {
  // Copying into a temporary and moving it in means a failed allocation leaves this area
  // unchanged.
  if (this != &other) *this = TZAExtraBlocks(other);
  return *this;
}

// Counting walks every block, so size() is linear in the number of blocks.
std::size_t TZAExtraBlocks::size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

std::size_t TZAExtraBlocks::OffsetOf(std::size_t index) const {
  std::size_t offset = 0;
  // Each step skips one block header and its data; an index equal to size() yields FSize, the end
  // of the area.
  for (std::size_t k = 0; k < index; ++k) offset += ExtraBlockHeaderSize + GetU16(FBytes.get() + offset + 2);
  return offset;
}

TZAExtraBlockView TZAExtraBlocks::operator[](std::size_t index) const {
  return *TIterator(FBytes.get() + OffsetOf(index));
}

TZAExtraBlockView TZAExtraBlocks::back() const {
  TZAExtraBlockView last;
  // Walks the whole area; on an empty area the default view (ID 0, no data) is returned.
  for (const TZAExtraBlockView block : *this) last = block;
  return last;
}

void TZAExtraBlocks::Splice(std::size_t at, std::size_t removed, std::span<const uint8_t> head,
                            std::span<const uint8_t> data) {
  const std::size_t inserted = head.size() + data.size();
  // An area of 20 bytes losing an 8-byte block and gaining a 4-byte header with 6 data bytes
  // becomes 20 - 8 + 10 = 22 bytes.
  const std::size_t size = FSize - removed + inserted;
  if (size > UINT32_MAX) throw std::length_error("extra area too long");
  // An area shrunk to nothing frees its allocation, matching a default-made TZAExtraBlocks.
  if (size == 0) {
    clear();
    return;
  }
  // A new area, filled before the old one goes: the data may be the old area's own.
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
  if (at > 0) std::memcpy(bytes.get(), FBytes.get(), at);
  if (!head.empty()) std::memcpy(bytes.get() + at, head.data(), head.size());
  if (!data.empty()) std::memcpy(bytes.get() + at + head.size(), data.data(), data.size());
  const std::size_t rest = FSize - at - removed;
  // The bytes after the removed range follow the inserted ones, keeping the order of the remaining
  // blocks.
  if (rest > 0) std::memcpy(bytes.get() + at + inserted, FBytes.get() + at + removed, rest);
  FBytes = std::move(bytes);
  FSize = static_cast<uint32_t>(size);
}

void TZAExtraBlocks::push_back(TZAExtraBlockView block) {
  // Appending is a splice at the end with nothing removed.
  Splice(FSize, 0, BlockHeader(block.headerID, block.data.size()), block.data);
}

void TZAExtraBlocks::AppendArea(std::span<const uint8_t> area) {
  std::size_t at = 0;
  while (at < area.size()) {
    // The whole area is checked before Splice, so a throw here appends nothing.
    if (area.size() - at < ExtraBlockHeaderSize) throw std::invalid_argument("extra area cut inside a block header");
    at += ExtraBlockHeaderSize + GetU16(area.data() + at + 2);
  }
  if (at != area.size()) throw std::invalid_argument("extra block runs past its area");
  // The checked area goes in as the head with no data after it.
  Splice(FSize, 0, area, {});
}

void TZAExtraBlocks::Replace(std::size_t index, std::span<const uint8_t> bytes) {
  const std::size_t at = OffsetOf(index);
  const TZAExtraBlockView old = *TIterator(FBytes.get() + at);
  // The block keeps its ID; its header is rebuilt with the new data size, which BlockHeader checks
  // before anything changes.
  Splice(at, ExtraBlockHeaderSize + old.data.size(), BlockHeader(old.headerID, bytes.size()), bytes);
}

void TZAExtraBlocks::erase(std::size_t index) {
  const std::size_t at = OffsetOf(index);
  // The removed span is the block's header plus its data; nothing is inserted.
  Splice(at, ExtraBlockHeaderSize + (*TIterator(FBytes.get() + at)).data.size(), {}, {});
}
