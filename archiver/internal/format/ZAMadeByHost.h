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
#include <string>

inline constexpr uint8_t ZA_HOST_UNIX = 3;

inline uint8_t HostOf(uint16_t VersionMadeBy) { return static_cast<uint8_t>(VersionMadeBy >> 8); }

bool HostSeparatesWithBackslash(uint16_t VersionMadeBy);

// True when Name, read with the separators of the host VersionMadeBy, begins at the
// root or has a ".." part: such a name would climb out of any destination.
bool NameClimbsOut(const std::string& Name, uint16_t VersionMadeBy);
