// Path text routines with "/" as the only separator.  Nothing here touches the disk
// except ExpandFileName, which reads the current folder.
#include "platform/Paths.h"

#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

// The next non-empty name of path from pos on: false past the last.  pos moves
// past the name.  Every routine here takes a path apart with it, without copying
// its names: packing takes every file's name apart several times.
bool NextComponent(std::string_view path, size_t& pos, std::string_view& part) {
  while (pos < path.size()) {
    const size_t slash = path.find(PathDelim, pos);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    part = path.substr(pos, end - pos);
    pos = end == path.size() ? end : end + 1;
    if (!part.empty()) return true;
  }
  return false;
}

// Whether ExpandFileName would give path back unchanged: absolute, with no empty,
// "." or ".." name (a "/" at the end is kept).
bool IsExpanded(std::string_view path) {
  if (path.empty() || path[0] != PathDelim) return false;
  for (size_t pos = 1; pos < path.size();) {
    const size_t slash = path.find(PathDelim, pos);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (path.empty() || path.back() == PathDelim) return path;
  return path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  if (path.size() > 1 && path.back() == PathDelim) return path.substr(0, path.size() - 1);
  return path;
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.rfind(PathDelim);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.rfind(PathDelim);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
  const std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ExpandFileName(const std::string& path) {
  if (path.empty() || IsExpanded(path)) return path;
  const std::string absolute =
      path[0] == PathDelim ? path : IncludeTrailingPathDelimiter(GetCurrentDir()) + path;
  std::vector<std::string_view> kept;
  size_t pos = 0;
  std::string_view part;
  while (NextComponent(absolute, pos, part)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string result;
  for (const std::string_view keptPart : kept) {
    result += PathDelim;
    result += keptPart;
  }
  if (result.empty()) return std::string(1, PathDelim);
  if (path.back() == PathDelim) result += PathDelim;
  return result;
}

std::string ExtractRelativePath(const std::string& baseName, const std::string& dest) {
  const std::string base = ExpandFileName(ExtractFilePath(baseName));
  const std::string destFull = ExpandFileName(dest);
  const size_t slash = destFull.rfind(PathDelim);
  const std::string_view destDirs =
      slash == std::string::npos ? std::string_view() : std::string_view(destFull).substr(0, slash + 1);
  const std::string_view destName =
      slash == std::string::npos ? std::string_view(destFull) : std::string_view(destFull).substr(slash + 1);
  // The folders both have in common are passed over; every folder of base left
  // is a step up, every one of dest's left a step down.
  size_t basePos = 0, destPos = 0;
  std::string_view basePart, destPart;
  bool inBase = NextComponent(base, basePos, basePart);
  bool inDest = NextComponent(destDirs, destPos, destPart);
  while (inBase && inDest && basePart == destPart) {
    inBase = NextComponent(base, basePos, basePart);
    inDest = NextComponent(destDirs, destPos, destPart);
  }
  std::string result;
  for (; inBase; inBase = NextComponent(base, basePos, basePart)) result += "../";
  for (; inDest; inDest = NextComponent(destDirs, destPos, destPart)) {
    result += destPart;
    result += PathDelim;
  }
  result += destName;
  return result;
}

bool HasParentReference(const std::string& path) {
  size_t pos = 0;
  std::string_view part;
  while (NextComponent(path, pos, part))
    if (part == "..") return true;
  return false;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  size_t skip = 0;
  while (skip < name.size() && name[skip] == PathDelim) ++skip;
  if (dir.empty()) return name.substr(skip);
  return IncludeTrailingPathDelimiter(dir) + name.substr(skip);
}

}  // namespace platform
