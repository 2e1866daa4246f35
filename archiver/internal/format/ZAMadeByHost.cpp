// Names and attributes by the system that made an entry (see ZAMadeByHost.h).
#include "archiver/internal/format/ZAMadeByHost.h"

namespace {

constexpr uint8_t HostMsDos = 0;
constexpr uint8_t HostNtfs = 10;
constexpr uint8_t HostInfoZipNtfs = 11;
constexpr uint8_t HostVfat = 14;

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
  if (!Name.empty() && separates(Name.front())) return true;
  size_t start = 0;
  for (size_t i = 0; i <= Name.size(); ++i) {
    if (i < Name.size() && !separates(Name[i])) continue;
    if (Name.compare(start, i - start, "..") == 0) return true;
    start = i + 1;
  }
  return false;
}
