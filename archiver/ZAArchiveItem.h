// TZAArchiveItem: what an item search (FindFirst / FindNext) reports about one
// item of the open archive, with the search's own state in Handle.
//
// A search keeps all of its state here; the archiver keeps nothing between
// FindFirst and FindNext, so any number of searches may run side by side.
#pragma once

#include <cstdint>
#include <string>

// The state of one search over the live directory.
struct TInternalSearchRec {
  int ItemNo = 0;                // where the next step starts; after a hit, the item found
  std::string CFindMask;         // the explicit search's mask ("/" separators, no leading "/")
  bool FWildCards = false;       // CFindMask holds "*" or "?"
  int FFindAttr = 0;             // the attribute set of the search
  std::string ExclusionMask;     // the explicit search's exclusion mask
  bool UseProperties = false;    // FileMasks / ExclusionMasks instead of the two masks above
  bool Recurse = true;           // the explicit search descends into subfolders
};

struct TZAArchiveItem {
  std::string FileName;          // last part of the stored name ("b" for "a/b/" and "a/b")
  std::string StoredPath;        // folder part, ending in "/" ("a/"; empty at the root)
  int64_t CompressedSize = 0;    // effective (Zip64-aware) sizes
  int64_t UncompressedSize = 0;
  double CompressionRate = 0;    // (1 - compressed / uncompressed) * 100, 0 .. 100
  bool Encrypted = false;
  uint16_t LastModFileDate = 0;  // DOS date and time
  uint16_t LastModFileTime = 0;
  uint32_t CRC = 0;
  uint32_t ExternalFileAttributes = 0;
  std::string Comment;           // bytes as stored
  TInternalSearchRec Handle;
};
