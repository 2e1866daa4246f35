// The archiver's file, folder and path helpers: thin wrappers of the platform's
// path routines, path resolution against a base folder, and the stored name of a
// disk path.  None of them throws; each reports through its result.  Those that
// look at the disk do it through the file system they are given, the archiver's.
//
// On Linux "/" is the only separator and a path is absolute when it begins with
// "/".  The routines keep their "Backslash" names but work with "/"; ":"
// and "\" are ordinary characters of a file name, there are no drives or UNC
// names, and a trailing "." is part of a name.
#pragma once

#include <cstdint>
#include <string>

#include "archiver/ZATypes.h"

class TZAFileSystem;

// ---------------------------------------------------------------- wrappers

// Path with "/" appended unless it already ends in one; "" stays "" (an empty
// path never becomes the root).
std::string ZAIncludeTrailingBackslash(const std::string& Path);
// Path less one trailing "/"; "" stays "", and the root "/" stays "/".
std::string ZAExcludeTrailingBackslash(const std::string& Path);
// Both names exist and lead to one file (device and inode; links followed).
bool ZASameFile(TZAFileSystem& Files, const std::string& A, const std::string& B);
// Only the ASCII letters are mapped.
std::string ZALowerCase(const std::string& S);
std::string ZAUpperCase(const std::string& S);
bool ZAWildcardMatch(const std::string& Name, const std::string& Pattern, bool IgnoreCase);

inline constexpr int rfReplaceAll = 0x1;
inline constexpr int rfIgnoreCase = 0x2;  // ASCII letters only
std::string ZAStringReplace(const std::string& S, const std::string& OldPattern,
                            const std::string& NewPattern, int Flags);
// 2 x the number of UTF-16 units of S (the size of S as UTF-16 text).
int ZAByteLength(const std::string& S);

std::string ZAExtractRelativePath(const std::string& BaseName, const std::string& DestName);
std::string ZAExtractFileName(const std::string& Path);
std::string ZAExtractFilePath(const std::string& Path);
std::string ZAExtractFileExt(const std::string& Path);
std::string ZAExpandFileName(const std::string& Path);
std::string ZAGetCurrentDir();

// What adding a disk entry takes from the disk, from one look at it (links
// followed): the same answers as the file system's DirectoryExists, FileGetAttr
// and FileAge would give one by one, without asking the system three times.
struct TZADiskEntry {
  bool Exists = false;   // a file or folder; a dangling link is not
  bool IsFolder = false;
  int Attr = -1;         // attribute bits, as FileGetAttr
  int32_t DosTime = -1;  // packed DOS date and time, as FileAge
};
TZADiskEntry ZALookAtDiskEntry(TZAFileSystem& Files, const std::string& Name);

// ---------------------------------------------------------------- drives

// Floppy drives do not exist on Linux: always false.
bool IsFloppyDrive(const std::string& Path);
// True when the block device under Path reports itself removable.
bool IsRemovableDrive(TZAFileSystem& Files, const std::string& Path);

// ---------------------------------------------------------------- folders and paths

// Removes the folder Dir (with or without a trailing "/") and its empty
// subfolders, depth first; deletes no file and never follows a link.  False at
// the first folder that cannot be removed and still exists.
bool RemoveDirTree(TZAFileSystem& Files, const std::string& Dir);
// FirstDir with a trailing "/" when it is not empty, else SecondDir as it is.
std::string FirstDirWithBackslash(const std::string& FirstDir, const std::string& SecondDir);

// FileName resolved against BaseDir (CurrentDir when BaseDir is empty; the
// process's current folder when CurrentDir is empty too).  An absolute FileName
// is only normalised.  With an empty FileName the folder itself is wanted: a
// BaseDir that does not exist comes back unchanged, otherwise its absolute form
// with a trailing "/" ("/" stays the root).
std::string ExpandPath(TZAFileSystem& Files, const std::string& BaseDir, const std::string& FileName,
                       const std::string& CurrentDir);

// The name under which the disk path FileName is stored, by StorePath:
//   spNoPath            the last component only;
//   spRelativePath      the path relative to BaseDir; a path outside BaseDir is
//                       stored as with spFullPath;
//   spFullPath          the absolute path less its leading "/";
//   spFullPathWithDrive the same as spFullPath: Linux paths have no drive.
// A stored name never begins with "/", never holds a ".." component and uses "/"
// only as the separator; ":" and "\" stay as they are.  A trailing "/" is cut
// (a folder's stored "/" is the caller's to add); the root gives "".
std::string MakeStoredName(TZAFileSystem& Files, const std::string& FileName, const std::string& BaseDir,
                           TZAStorePathMode StorePath, const std::string& CurrentDir);
// The same with BaseDir already resolved (Root: ExpandPath(Files, BaseDir, "",
// CurrentDir)), for a search that stores many names relative to one folder.
std::string MakeStoredNameUnder(TZAFileSystem& Files, const std::string& FileName, const std::string& Root,
                                TZAStorePathMode StorePath, const std::string& CurrentDir);

// Resolves a mask or path (Path) given for a disk search in folder Dir, with the
// archiver's working folder CurrentDir.  Path empty: nothing is assigned.
//   "/..."          absolute: Path normalised; PlainRelative false ("/" alone is
//                   the root).
//   "./..."         under Dir; PlainRelative false.
//   ".." component  Path unchanged; PlainRelative false.
//   anything else   under Dir; PlainRelative true.
void ResolveDiskPath(TZAFileSystem& Files, const std::string& Path, const std::string& Dir,
                     const std::string& CurrentDir, std::string& Resolved, bool& PlainRelative);
