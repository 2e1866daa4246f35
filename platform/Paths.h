// Path routines with "/" as the only separator.
#pragma once

#include <string>

namespace platform {

inline constexpr char PathDelim = '/';

// An empty path stays empty (it never turns into the root "/").
std::string IncludeTrailingPathDelimiter(const std::string& path);
// Drops one trailing "/"; the root "/" itself stays "/".
std::string ExcludeTrailingPathDelimiter(const std::string& path);
// "a/b/c.txt" -> "c.txt"
std::string ExtractFileName(const std::string& path);
// "a/b/c.txt" -> "a/b/"
std::string ExtractFilePath(const std::string& path);
// "a/b/c.txt" -> ".txt"; "" when the last component has no dot
std::string ExtractFileExt(const std::string& path);
// Absolute form of path against the current folder, with "." and ".." components
// resolved as text (links are not resolved) and repeated "/" collapsed; a trailing
// "/" is kept.  "" stays "".
std::string ExpandFileName(const std::string& path);
// The path of dest relative to the folder part of baseName (up to its last "/"),
// using "../" where dest lies outside it.  Folder names compare exactly, as Linux
// file systems do ("/Data" is not "/data").  Both are expanded first.
std::string ExtractRelativePath(const std::string& baseName, const std::string& dest);
// True when one "/"-separated component of path is "..".
bool HasParentReference(const std::string& path);
// Joins a folder and a relative name as text: never lets an absolute right side
// replace the left.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace platform
