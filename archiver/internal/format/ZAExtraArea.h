// An item's extra area: the run of extra blocks after the name in a local or a
// central header, each block an ID (u16), a data size (u16) and that many bytes
// (APPNOTE 4.5.1).  Every extra area the archiver writes is built here, and every
// walk over one read from an archive goes through ForEachExtraBlock.
//
// Zip64 block (ID 1, APPNOTE 4.5.3), little-endian:
//   local header    uncompressed size u64 | compressed size u64   (both, always)
//   central header  only the values whose 32-bit (16-bit) field holds its escape
//                   value, in this order: uncompressed size u64, compressed size
//                   u64, local-header offset u64, disk number u32
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZAExtraBlocks.h"
#include "archiver/internal/format/ZARecords.h"

// Data bytes of the Zip64 block a local header carries.
inline constexpr uint16_t LocalZip64DataSize = 16;

// Appends one block: ID, data size, data (at most 65,535 bytes, the caller's check).
void PutExtraBlock(TZAByteWriter& out, uint16_t id, std::string_view data);
void PutExtraBlock(TZAByteWriter& out, TZAExtraBlockView block);

// The local header's Zip64 block (20 bytes with its header).
void PutLocalZip64Block(TZAByteWriter& out, uint64_t uncompSize, uint64_t compSize);

// Bytes of the central Zip64 block for this header, its block header included; 0
// when no field holds its escape value (no block is written then).
std::size_t CentralZip64BlockLength(const TZAZipCentralDir& cd);

// Appends every block of blocks but a Zip64 one (ID 1), in list order: a header's
// Zip64 block is built from its own values, never copied from a list.
void PutNonZip64Blocks(TZAByteWriter& out, const TZAExtraBlocks& blocks);

// A local extra area: a Zip64 block when withZip64 (both sizes), then blocks, in
// order, leaving out any with ID 1.
std::string LocalExtraArea(bool withZip64, uint64_t uncompSize, uint64_t compSize,
                           const TZAExtraBlocks& blocks);

// True when area is a run of whole blocks: every block's header and data inside it,
// the last ending where it ends.  Readers such as unzip refuse an item whose extra
// area is not ("bad extra-field entry").
bool IsWholeExtraArea(std::string_view area);

// Calls visit(id, data) for each block of area, in order.  A block whose data size
// runs past the area is cut to the bytes left; a tail too short for a block header
// ends the walk.  visit returns false to stop early.
void ForEachExtraBlock(std::string_view area,
                       const std::function<bool(uint16_t id, std::string_view data)>& visit);
