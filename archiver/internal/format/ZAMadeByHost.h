// What the system that made an entry (the high byte of its versionMadeBy) says
// about the entry's name and its external attributes.
//
// Names: DOS and Windows writers may put "\" between a name's parts (MS-DOS 0,
// Windows NTFS 10 and 11 - PKWARE and Info-ZIP number it differently - and VFAT
// 14); everywhere else "\" is a character of the name, as it is on Linux.
//
// Attributes: an entry made on Unix (host 3) holds its file's mode in the high
// word of its external attributes; every other entry holds DOS attribute bits only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint8_t ZA_HOST_UNIX = 3;

inline uint8_t HostOf(uint16_t VersionMadeBy) { return static_cast<uint8_t>(VersionMadeBy >> 8); }

bool HostSeparatesWithBackslash(uint16_t VersionMadeBy);

// True when Name, read with the separators of the host VersionMadeBy, begins at the
// root or has a ".." part: such a name would climb out of any destination.
bool NameClimbsOut(const std::string& Name, uint16_t VersionMadeBy);

// The Unix mode (file type and permission bits) that stands for DOS attributes:
// a folder 040755, a file 0100644, less the write bits when read-only.
uint32_t UnixModeOfAttributes(uint32_t DosAttr);

// Whether an entry made on Unix is a folder by its mode, whatever DOS bits stand
// beside it (Unix readers go by the mode alone): nothing for an entry made
// elsewhere, or one whose attributes hold no file type.
std::optional<bool> UnixModeIsFolder(uint16_t VersionMadeBy, uint32_t Attr);

// The permission bits (rwx for owner, group and others) an extracted file takes
// from an entry made on Unix with external attributes Attr; none for any other
// entry, and for one whose mode is no regular file's (a symbolic link, stored as
// the text of its target) or holds no permission bit, which keep the DOS road.
std::optional<uint32_t> UnixPermissionsOf(uint16_t VersionMadeBy, uint32_t Attr);

// The external attributes of an entry holding a file's data whose attributes Attr
// claim a folder: the folder bit dropped and, for an entry made on Unix, a folder's
// mode made a regular file's (its permissions kept), so that every reader takes it
// for the file it is.  Attributes that claim no folder are given back as they are.
uint32_t FileAttributesOf(uint16_t VersionMadeBy, uint32_t Attr);

// The external attributes ChangeFilesAttr gives an item made by VersionMadeBy
// whose attributes were OldAttr: NewAttr, a folder staying a folder.  An item
// made on Unix keeps a mode in step, since Unix readers go by the mode alone:
// read-only takes every write bit away, writable gives the owner one, the rest of
// the old mode (or the one its attributes stand for, when it had none) stays; a
// mode given in NewAttr's high word is taken as it is.  Either way its owner can
// still read it (and enter it, for a folder).
uint32_t ChangedExternalAttr(uint16_t VersionMadeBy, uint32_t OldAttr, uint32_t NewAttr);
