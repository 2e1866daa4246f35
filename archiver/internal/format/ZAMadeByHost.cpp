// Names and attributes by the system that made an entry (see ZAMadeByHost.h).
#include "archiver/internal/format/ZAMadeByHost.h"

namespace {

constexpr uint8_t HostMsDos = 0;
constexpr uint8_t HostNtfs = 10;
constexpr uint8_t HostInfoZipNtfs = 11;
constexpr uint8_t HostVfat = 14;

// The parts of a Unix mode, as stat(2) has them and zip tools store them.
constexpr uint32_t ModeTypeMask = 0170000;
constexpr uint32_t ModeRegular = 0100000;
constexpr uint32_t ModeFolder = 0040000;
constexpr uint32_t ModePermissions = 0777;
constexpr uint32_t ModeWriteBits = 0222;
constexpr uint32_t ModeOwnerRead = 0400;
constexpr uint32_t ModeOwnerWrite = 0200;
constexpr uint32_t ModeOwnerSearch = 0100;
constexpr uint32_t ModeAllBits = 07777;
constexpr uint32_t DosReadOnly = 0x01;
constexpr uint32_t DosFolder = 0x10;

}  // namespace

bool HostSeparatesWithBackslash(uint16_t VersionMadeBy) {
  switch (HostOf(VersionMadeBy)) {
    case HostMsDos:
    case HostNtfs:
    case HostInfoZipNtfs:
    case HostVfat:
      return true;
    default:
      return false;
  }
}

bool NameClimbsOut(const std::string& Name, uint16_t VersionMadeBy) {
  const bool backslash = HostSeparatesWithBackslash(VersionMadeBy);
  const auto separates = [backslash](char c) { return c == '/' || (backslash && c == '\\'); };
  // A leading separator puts the name at the root.
  if (!Name.empty() && separates(Name.front())) return true;
  size_t start = 0;
  // The loop runs one step past the last character, so the final part, which no separator ends, is
  // tested too: for "a/.." the part ".." is found at i == 4. Only a part that is exactly ".."
  // matches.
  for (size_t i = 0; i <= Name.size(); ++i) {
    if (i < Name.size() && !separates(Name[i])) continue;
    if (Name.compare(start, i - start, "..") == 0) return true;
    start = i + 1;
  }
  return false;
}

uint32_t UnixModeOfAttributes(uint32_t DosAttr) {
  // For example, DOS attributes 0x11 (read-only folder) give 040755 less 0222, which is 040555.
  const uint32_t mode = (DosAttr & DosFolder) != 0 ? ModeFolder | 0755 : ModeRegular | 0644;
  return (DosAttr & DosReadOnly) != 0 ? mode & ~ModeWriteBits : mode;
}

std::optional<bool> UnixModeIsFolder(uint16_t VersionMadeBy, uint32_t Attr) {
  const uint32_t type = (Attr >> 16) & ModeTypeMask;
  // A type of 0 means the high word holds no Unix file type, so the mode tells nothing.
  if (HostOf(VersionMadeBy) != ZA_HOST_UNIX || type == 0) return std::nullopt;
  return type == ModeFolder;
}

std::optional<uint32_t> UnixPermissionsOf(uint16_t VersionMadeBy, uint32_t Attr) {
  if (HostOf(VersionMadeBy) != ZA_HOST_UNIX) return std::nullopt;
  const uint32_t mode = Attr >> 16;
  const uint32_t type = mode & ModeTypeMask;
  // A symbolic link (type 0120000) or a mode with no permission bit set yields nothing.
  if ((type != 0 && type != ModeRegular) || (mode & ModePermissions) == 0) return std::nullopt;
  return mode & ModePermissions;
}

uint32_t FileAttributesOf(uint16_t VersionMadeBy, uint32_t Attr) {
  // A Unix folder mode such as 040755 becomes 0100755: the type is swapped and the permissions are
  // kept.
  uint32_t attr = Attr & ~DosFolder;
  if (UnixModeIsFolder(VersionMadeBy, attr).value_or(false))
    attr = (attr & ~(ModeTypeMask << 16)) | (ModeRegular << 16);
  return attr;
}

uint32_t ChangedExternalAttr(uint16_t VersionMadeBy, uint32_t OldAttr, uint32_t NewAttr) {
  const uint32_t attr = NewAttr | (OldAttr & DosFolder);
  if (HostOf(VersionMadeBy) != ZA_HOST_UNIX) return attr;
  uint32_t mode = NewAttr >> 16;
  if (mode == 0) {
    const uint32_t old = OldAttr >> 16;
    const uint32_t standIn = UnixModeOfAttributes(attr);
    mode = ((old & ModeTypeMask) != 0 ? old & ModeTypeMask : standIn & ModeTypeMask) |
           ((old & ModePermissions) != 0 ? old & ModeAllBits : standIn & ModePermissions);
    mode = (attr & DosReadOnly) != 0 ? mode & ~ModeWriteBits : mode | ModeOwnerWrite;
  }
  mode |= ModeOwnerRead;
  if ((attr & DosFolder) != 0 || (mode & ModeTypeMask) == ModeFolder) mode |= ModeOwnerSearch;
  // Only the low 16 bits of the mode and of the DOS attributes are packed.
  return (mode & 0xFFFF) << 16 | (attr & 0xFFFF);
}
