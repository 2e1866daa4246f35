// Path text routines with "/" as the only separator.  Nothing here touches the disk
// except ExpandFileName, which reads the current folder.
#include "platform/Paths.h"

#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

std::vector<std::string> SplitComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find(PathDelim, start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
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
  if (path.empty()) return path;
  const std::string absolute =
      path[0] == PathDelim ? path : IncludeTrailingPathDelimiter(GetCurrentDir()) + path;
  std::vector<std::string> kept;
  for (const std::string& part : SplitComponents(absolute)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string result;
  for (const std::string& part : kept) result += PathDelim + part;
  if (result.empty()) return std::string(1, PathDelim);
  if (path.back() == PathDelim) result += PathDelim;
  return result;
}

std::string ExtractRelativePath(const std::string& baseName, const std::string& dest) {
  const std::vector<std::string> base = SplitComponents(ExpandFileName(ExtractFilePath(baseName)));
  const std::string destFull = ExpandFileName(dest);
  const std::vector<std::string> destDirs = SplitComponents(ExtractFilePath(destFull));
  size_t common = 0;
  while (common < base.size() && common < destDirs.size() && base[common] == destDirs[common]) {
    ++common;
  }
  std::string result;
  for (size_t i = common; i < base.size(); ++i) result += "../";
  for (size_t i = common; i < destDirs.size(); ++i) result += destDirs[i] + PathDelim;
  return result + ExtractFileName(destFull);
}

bool HasParentReference(const std::string& path) {
  for (const std::string& part : SplitComponents(path)) {
    if (part == "..") return true;
  }
  return false;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  size_t skip = 0;
  while (skip < name.size() && name[skip] == PathDelim) ++skip;
  if (dir.empty()) return name.substr(skip);
  return IncludeTrailingPathDelimiter(dir) + name.substr(skip);
}

}  // namespace platform
