// Turning stored names into destination paths that cannot escape the destination.
#include "archiver/internal/support/ZAExtractPath.h"

#include <vector>

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name written with a drive on another system ("C:/data/f.txt") keeps only
// the part after the drive.
std::string WithoutDrivePrefix(const std::string& name) {
  // Leading slashes go first so that "/C:/x" loses its drive too; a name of slashes alone gives
  // "", which ends as an empty Name.
  const size_t start = name.find_first_not_of('/');
  if (start == std::string::npos) return {};
  // Example: "C:/data/f.txt" gives "/data/f.txt", whose leading "/" then splits off as an empty
  // component and is dropped; "C:f" gives "f".
  if (name.size() >= start + 2 && IsAsciiLetter(name[start]) && name[start + 1] == ':')
    return name.substr(start + 2);
  return name.substr(start);
}

// Empty components are kept: "a//b/" gives "a", "", "b", "", and the caller skips the empty ones.
std::vector<std::string> SplitComponents(const std::string& name) {
  std::vector<std::string> parts;
  std::string current;
  for (const char c : name) {
    if (c == '/') {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

std::string WithTrailingSlash(const std::string& dir) {
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}

}  // namespace

bool MakeExtractTarget(const std::string& destDir, const std::string& name,
                       bool fullPathAllowed, TZAExtractTarget& target) {
  target.DestDir = WithTrailingSlash(destDir);
  target.Name = name;
  if (name.find('\0') != std::string::npos) return false;
  if (fullPathAllowed && !name.empty() && name.front() == '/') {
    target.DestDir.clear();
    return true;
  }
  const bool isFolder = !name.empty() && name.back() == '/';
  std::string safe;
  for (const std::string& part : SplitComponents(WithoutDrivePrefix(name))) {
    if (part.empty() || part == ".") continue;
    // A ".." anywhere refuses the whole name; it is never dropped or cancelled against an earlier
    // component.
    if (part == "..") return false;
    if (!safe.empty()) safe.push_back('/');
    safe += part;
  }
  // The folder's "/" comes back only when a component survived: "./" gives an empty Name, not "/".
  if (isFolder && !safe.empty()) safe.push_back('/');
  target.Name = safe;
  return true;
}
