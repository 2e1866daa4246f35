// The zip format's extra-area and name rules applied to one item's record: the
// central extra area written for it, the marks of a name stored as its raw disk
// bytes, and its Unicode Path block.  The rules themselves (the block layouts, the
// name encodings) are format's, in ZAExtraArea.h, ZAStoredName.h and
// ZAUnicodePathExtra.h.
#pragma once

#include <cstddef>
#include <string>

#include "archiver/internal/item/ZADirItem.h"

// The central extra area of an item: its Zip64 block, built from Zip64ExtInfo, then
// every other block of ExtraFields in list order.  Blocks with ID 1 in ExtraFields
// are never written: the header's escape values decide what the Zip64 block holds.
std::string CentralExtraArea(const TDirItem& item);
std::size_t CentralExtraAreaLength(const TDirItem& item);

// Marks Item as made on Unix with its name as raw disk bytes (see IsRawDiskName in
// ZAStoredName.h) when its Name is a raw disk name or holds "\", its timestamp
// block last among its ExtraFields; false (Item untouched) otherwise.  A Unix mode
// the item has already stays.
bool MarkRawDiskName(TDirItem& Item);

// Appends to item's ExtraFields the block for utf8Name stored as storedName.
// False, adding nothing, when the block would push the item's extra area (with the
// largest Zip64 block a header may need) past its 16-bit length: the name is then
// stored without it, as the stored bytes (and bit 11) still name it for most readers.
bool AddUnicodePathBlock(TDirItem& item, const std::string& storedName, const std::string& utf8Name);
