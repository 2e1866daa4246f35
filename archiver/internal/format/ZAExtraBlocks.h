// An item's extra blocks in memory: TZAExtraBlocks keeps them as the bytes of one
// extra area ("ID, data size, data" after another, little-endian as in a header)
// in a single allocation.  Most items of an archive made by Info-ZIP zip carry two
// small blocks, which as a list of blocks each owning a byte vector took three
// allocations and some 170 bytes an item; an item without blocks pays a pointer
// and a length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

// One extra block that owns its bytes, for making blocks and handing them on.
// dataSize is data.size().
struct TZAExtraFieldDataBlock {
  uint16_t headerID = 0;
  uint16_t dataSize = 0;
  std::vector<uint8_t> data;

  // A block of id holding count bytes from bytes (count <= 65,535).
  static TZAExtraFieldDataBlock Make(uint16_t id, const void* bytes, std::size_t count);
};

// One block of an item's area: valid until the area changes.
struct TZAExtraBlockView {
  uint16_t headerID = 0;
  std::span<const uint8_t> data;

  TZAExtraBlockView() = default;
  TZAExtraBlockView(uint16_t id, std::span<const uint8_t> bytes) : headerID(id), data(bytes) {}
  TZAExtraBlockView(const TZAExtraFieldDataBlock& block) : headerID(block.headerID), data(block.data) {}  // NOLINT
};

class TZAExtraBlocks {
 public:
  class TIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TZAExtraBlockView;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TZAExtraBlockView;

    TIterator() = default;
    TIterator(const uint8_t* at) : FAt(at) {}  // NOLINT
    TZAExtraBlockView operator*() const;
    TIterator& operator++();
    TIterator operator++(int) {
      TIterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const TIterator& other) const { return FAt == other.FAt; }

   private:
    const uint8_t* FAt = nullptr;
  };

  TZAExtraBlocks() = default;
  TZAExtraBlocks(const TZAExtraBlocks& other);
  TZAExtraBlocks(TZAExtraBlocks&&) noexcept = default;
  TZAExtraBlocks& operator=(const TZAExtraBlocks& other);
  TZAExtraBlocks& operator=(TZAExtraBlocks&&) noexcept = default;

  TIterator begin() const { return TIterator(FBytes.get()); }
  TIterator end() const { return TIterator(FBytes.get() + FSize); }
  bool empty() const { return FSize == 0; }
  // The number of blocks (a walk over them).
  std::size_t size() const;
  // Block index (< size()) and the last block (not empty()).
  TZAExtraBlockView operator[](std::size_t index) const;
  TZAExtraBlockView back() const;

  // Appends block (its data at most 65,535 bytes).
  void push_back(TZAExtraBlockView block);
  // Appends the blocks of area, which must be whole blocks (std::invalid_argument
  // otherwise, nothing appended).
  void AppendArea(std::span<const uint8_t> area);
  // Block index (< size()) holds bytes from now on, in its place.
  void Replace(std::size_t index, std::span<const uint8_t> bytes);
  // Removes block index (< size()).
  void erase(std::size_t index);
  // Removes every block for which pred(view) holds; the number removed.
  template <class TPred>
  std::size_t EraseIf(TPred pred) {
    std::vector<std::size_t> doomed;
    std::size_t index = 0;
    for (const TZAExtraBlockView block : *this) {
      if (pred(block)) doomed.push_back(index);
      ++index;
    }
    for (std::size_t k = doomed.size(); k-- > 0;) erase(doomed[k]);
    return doomed.size();
  }
  void clear() {
    FBytes.reset();
    FSize = 0;
  }

 private:
  // Where block index begins in the area.
  std::size_t OffsetOf(std::size_t index) const;
  // The area with bytes [at, at + removed) taken out and head, then data, put there.
  void Splice(std::size_t at, std::size_t removed, std::span<const uint8_t> head, std::span<const uint8_t> data);

  std::unique_ptr<uint8_t[]> FBytes;
  uint32_t FSize = 0;
};
