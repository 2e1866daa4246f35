// The archiver's file, folder and path helpers (see ZAFileUtils.h).
#include "archiver/internal/support/ZAFileUtils.h"

#include "archiver/ZAFileSystem.h"
#include "archiver/internal/support/ZAWildcard.h"
#include "platform/CodePages.h"
#include "platform/DosTime.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// Only ASCII letters change; bytes from 0x80 up, the parts of UTF-8 sequences, pass through, so
// lengths and byte positions stay the same.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

// ---------------------------------------------------------------- wrappers

std::string ZAIncludeTrailingBackslash(const std::string& Path) {
  return platform::IncludeTrailingPathDelimiter(Path);
}

std::string ZAExcludeTrailingBackslash(const std::string& Path) {
  return platform::ExcludeTrailingPathDelimiter(Path);
}

bool ZASameFile(TZAFileSystem& Files, const std::string& A, const std::string& B) {
  const platform::FileFacts a = Files.GetFileFacts(A, true);
  const platform::FileFacts b = Files.GetFileFacts(B, true);
  // Two names that both do not exist are not the same file.
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

std::string ZALowerCase(const std::string& S) {
  std::string out = S;
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string ZAUpperCase(const std::string& S) {
  std::string out = S;
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool ZAWildcardMatch(const std::string& Name, const std::string& Pattern, bool IgnoreCase) {
  return WildcardMatch(Name, Pattern, IgnoreCase);
}

std::string ZAStringReplace(const std::string& S, const std::string& OldPattern,
                            const std::string& NewPattern, int Flags) {
  // An empty pattern would match at every position; the string comes back unchanged instead.
  if (OldPattern.empty()) return S;
  const bool ignoreCase = (Flags & rfIgnoreCase) != 0;
  // Positions found in the lowered copy are used to copy from S itself, which works because ASCII
  // lowering keeps every byte in place. Example: "ABab", "ab" to "x" with both flags gives "xx";
  // without rfReplaceAll the loop stops after the first match and gives "xab".
  const std::string haystack = ignoreCase ? ZALowerCase(S) : S;
  const std::string needle = ignoreCase ? ZALowerCase(OldPattern) : OldPattern;
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t at = haystack.find(needle, from);
    if (at == std::string::npos) break;
    out.append(S, from, at - from);
    out += NewPattern;
    from = at + needle.size();
    if ((Flags & rfReplaceAll) == 0) break;
  }
  out.append(S, from, std::string::npos);
  return out;
}

int ZAByteLength(const std::string& S) {
  return static_cast<int>(platform::Utf8ToUtf16LE(S).size());
}

std::string ZAExtractRelativePath(const std::string& BaseName, const std::string& DestName) {
  return platform::ExtractRelativePath(BaseName, DestName);
}

std::string ZAExtractFileName(const std::string& Path) { return platform::ExtractFileName(Path); }

std::string ZAExtractFilePath(const std::string& Path) { return platform::ExtractFilePath(Path); }

std::string ZAExtractFileExt(const std::string& Path) { return platform::ExtractFileExt(Path); }

std::string ZAExpandFileName(const std::string& Path) { return platform::ExpandFileName(Path); }

std::string ZAGetCurrentDir() { return platform::GetCurrentDir(); }

TZADiskEntry ZALookAtDiskEntry(TZAFileSystem& Files, const std::string& Name) {
  const platform::FileFacts facts = Files.GetFileFacts(Name, true);
  TZADiskEntry entry;
  // A missing name or a dangling link leaves every field at its default: Exists false, Attr and
  // DosTime -1.
  if (!facts.exists || facts.isDangling) return entry;
  entry.Exists = true;
  entry.IsFolder = facts.isDirectory;
  // The trailing "/" is cut first so that "dir/" passes "dir" as the name rather than an empty
  // last component.
  entry.Attr = platform::AttributesOf(ZAExtractFileName(platform::ExcludeTrailingPathDelimiter(Name)), facts);
  entry.DosTime = static_cast<int32_t>(platform::DateTimeToDos(facts.mtime));
  return entry;
}

// ---------------------------------------------------------------- drives

bool IsFloppyDrive(const std::string&) { return false; }

bool IsRemovableDrive(TZAFileSystem& Files, const std::string& Path) {
  // IsFloppyDrive always answers false, so the file system alone decides.
  return IsFloppyDrive(Path) || Files.IsRemovablePath(Path);
}

// ---------------------------------------------------------------- folders and paths

bool RemoveDirTree(TZAFileSystem& Files, const std::string& Dir) {
  const std::string folder = ZAIncludeTrailingBackslash(Dir);
  // An empty Dir stays empty after the slash is added; without this check the search below would
  // run on the bare mask "*".
  if (folder.empty()) return false;
  platform::TSearchRec entry;
  // Every attribute but the volume bit, so hidden folders are found too; links to
  // folders are never listed, so the walk stays inside the tree.
  constexpr int kAllButVolume = 0x1F7;
  int found = Files.FindFirst(folder + "*", kAllButVolume, entry);
  while (found == 0) {
    if ((entry.Attr & platform::faDirectory) != 0 && entry.Name != "." && entry.Name != "..") {
      // Subfolders go first, since a folder can be removed only once it is empty; on a failure the
      // open search is closed before returning.
      if (!RemoveDirTree(Files, folder + entry.Name + "/")) {
        Files.FindClose(entry);
        return false;
      }
    }
    found = Files.FindNext(entry);
  }
  Files.FindClose(entry);
  // A folder that cannot be removed but no longer exists counts as removed; one still holding a
  // file stays and gives false.
  if (Files.RemoveDir(folder)) return true;
  return !Files.DirectoryExists(folder);
}

std::string FirstDirWithBackslash(const std::string& FirstDir, const std::string& SecondDir) {
  return FirstDir.empty() ? SecondDir : ZAIncludeTrailingBackslash(FirstDir);
}

std::string ExpandPath(TZAFileSystem& Files, const std::string& BaseDir, const std::string& FileName,
                       const std::string& CurrentDir) {
  const std::string current = CurrentDir.empty() ? ZAGetCurrentDir() : CurrentDir;
  const std::string base = ZAIncludeTrailingBackslash(BaseDir.empty() ? current : BaseDir);
  if (IsAbsolute(FileName)) return ZAExpandFileName(FileName);
  if (FileName.empty()) {
    // Example: a BaseDir "missing/sub" that does not exist comes back as "missing/sub", unexpanded
    // and without a trailing "/".
    if (!BaseDir.empty() && !Files.DirectoryExists(base)) return BaseDir;
    return ZAExpandFileName(base);
  }
  return ZAExpandFileName(base + FileName);
}

std::string MakeStoredName(TZAFileSystem& Files, const std::string& FileName, const std::string& BaseDir,
                           TZAStorePathMode StorePath, const std::string& CurrentDir) {
  return MakeStoredNameUnder(Files, FileName, ExpandPath(Files, BaseDir, "", CurrentDir), StorePath, CurrentDir);
}

std::string MakeStoredNameUnder(TZAFileSystem& Files, const std::string& FileName, const std::string& Root,
                                TZAStorePathMode StorePath, const std::string& CurrentDir) {
  std::string full = ExpandPath(Files, Root, FileName, CurrentDir);
  // Cut so that a folder given as "/a/b/" yields "b" under spNoPath and carries no trailing "/"
  // under the other modes.
  if (!full.empty() && full.back() == '/') full.pop_back();

  switch (StorePath) {
    case spNoPath:
      full = ZAExtractFileName(full);
      break;
    case spRelativePath: {
      // Taken relative to Root with a "/", or to CurrentDir as given when Root is empty. Example:
      // Root "/home/u/" and FileName "/etc/x" give "../../etc/x", so "/etc/x" is kept and ends
      // stored as "etc/x".
      const std::string relative =
          ZAExtractRelativePath(FirstDirWithBackslash(Root, CurrentDir), full);
      // Outside the base folder the name would climb out of any destination; it
      // is stored by its full path instead.
      if (!platform::HasParentReference(relative)) full = relative;
      break;
    }
    case spFullPath:
    case spFullPathWithDrive:
      break;
  }
  // Every leading "/" goes, so the full-path modes store "a/b" for "/a/b" and the root gives "".
  size_t start = 0;
  while (start < full.size() && full[start] == '/') ++start;
  std::string stored = full.substr(start);
  // A base that did not exist is kept as given and may be relative with "..";
  // no stored name may hold a parent reference.
  if (platform::HasParentReference(stored)) stored = ZAExpandFileName("/" + stored).substr(1);
  // By here a ".." left by a base that did not exist has been expanded under a prefixed "/", where
  // it cannot climb higher, and that "/" taken off again.
  return stored;
}

void ResolveDiskPath(TZAFileSystem& Files, const std::string& Path, const std::string& Dir,
                     const std::string& CurrentDir, std::string& Resolved, bool& PlainRelative) {
  // Resolved and PlainRelative keep whatever they held, so the caller must set them beforehand.
  if (Path.empty()) return;
  const std::string folder = ZAIncludeTrailingBackslash(ExpandPath(Files, Dir, "", CurrentDir));
  if (IsAbsolute(Path)) {
    PlainRelative = false;
    Resolved = ZAExpandFileName(Path);
  } else if (Path.rfind("./", 0) == 0) {
    PlainRelative = false;
    Resolved = folder + Path.substr(2);
  } else if (platform::HasParentReference(Path)) {
    PlainRelative = false;
    // A path with ".." is not joined to Dir at all and comes back exactly as given.
    Resolved = Path;
  } else {
    PlainRelative = true;
    Resolved = folder + Path;
  }
}
