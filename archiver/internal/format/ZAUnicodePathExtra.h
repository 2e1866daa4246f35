// The Info-ZIP Unicode Path extra field (header ID 0x7075, "up"): the UTF-8 form of
// an entry's name, tied to the stored name bytes by their CRC-32.
//
// Block layout (little-endian, offsets from the start of the block):
//   0  headerID   2  0x7075
//   2  dataSize   2  5 + n
//   4  version    1  1
//   5  nameCrc32  4  CRC-32 of the name bytes stored in the header (not of the
//                    UTF-8 name), so a reader can tell the block has gone stale
//                    when some tool changed the stored name but not the block
//   9  name       n  the name in UTF-8, "/" separators, no terminator
//
// Why we write it: on Linux, Info-ZIP unzip 6.0 shows an OEM name of an entry
// made on host 0 (MS-DOS) as raw bytes, and runs even bit-11 (UTF-8) names of such
// entries through its OEM table; unzip, 7-Zip and bsdtar all take this block over
// the stored name.  So every name whose stored bytes are not plain ASCII carries
// it, with the same bytes in the local and central header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint16_t UnicodePathExtraID = 0x7075;

// The data part (after the 4-byte block header) for an entry whose header stores
// storedName and whose UTF-8 name is utf8Name.  Empty when it would not fit a
// 16-bit block size.
std::string MakeUnicodePathExtraData(const std::string& storedName, const std::string& utf8Name);

// The UTF-8 name held by the data part of a block (size bytes at data), when the
// block is version 1, its CRC matches storedName, and its name is non-empty valid
// UTF-8; nothing otherwise.
std::optional<std::string> ReadUnicodePathExtra(const uint8_t* data, size_t size, const std::string& storedName);

// True when the stored name bytes are not plain ASCII, so readers may show them
// wrongly without the block.
bool NeedsUnicodePathBlock(const std::string& storedName);
