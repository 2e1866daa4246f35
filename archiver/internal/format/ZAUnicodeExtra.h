// The Unicode-name extra field ('NU'): an item's whole name in UTF-16LE, kept beside
// the 8-bit stored name so that a name the code pages cannot hold survives intact.
//
// Block layout (little-endian, offsets from the start of the block):
//   0  headerID   2  0x554E ("NU")
//   2  dataSize   2  2n + 8
//   4  signature  4  "NUCX"
//   8  n          4  UTF-16 code units of the name
//  12  name      2n  the name ("/" separators) in UTF-16LE, no terminator
// A valid block's name wins over the name decoded from the stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TStream;

// One 'NU' block at a time: loads and saves the data part (after the 4-byte block
// header).  Names are UTF-8 text on our side, UTF-16LE in the archive.
class TUnicodeExtendedInfo {
 public:
  // Reads the data of one block (size bytes at data).  False, with Name() left as
  // it was, when the signature is not "NUCX" or the block cannot hold all 2n bytes.
  bool Load(const uint8_t* data, size_t size);
  // The same from a stream's start (position 0).
  bool LoadFromStream(TStream& stream);
  // Writes "NUCX", the count of UTF-16 code units of Name() and the code units at
  // the stream's position.
  void SaveToStream(TStream& stream) const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }

 private:
  std::string FName;
  int32_t FAdditionalSignature = 0;
};

// The data part of a 'NU' block for utf8Name ("NUCX", n, the UTF-16LE code units):
// what the writers and the rename step store under the header ID 0x554E.
std::string MakeUnicodeExtraData(const std::string& utf8Name);
