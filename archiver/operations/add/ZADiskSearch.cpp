#include "archiver/operations/add/ZADiskSearch.h"

#include <algorithm>
#include <cerrno>

#include "archiver/ZAExcept.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/support/ZAWildcard.h"
#include "archiver/operations/ZAOperationContext.h"

namespace {

constexpr int AttrDirectory = platform::faDirectory;
// Subfolders are listed with these bits, so hidden and system folders are searched
// whatever the caller's attribute set holds.
constexpr int SubfolderSearchAttr = platform::faDirectory | platform::faHidden | platform::faSysFile;
// A file with no attribute bit at all is taken only when the set holds all of these.
constexpr int NoAttrFileMask = platform::faArchive | platform::faReadOnly | platform::faHidden |
                               platform::faSysFile;
// The bits by which a search's attribute set may leave a file out.
constexpr int ExcludableFileAttrs = platform::faHidden | platform::faSysFile | platform::faVolumeID;
constexpr uint16_t MethodUnknown = 255;

bool TakesEveryName(const std::string& Mask) { return Mask == "*" || Mask == "*.*"; }

bool HasWildcards(const std::string& Mask) {
  return Mask.find_first_of("*?") != std::string::npos;
}

std::string ExtractLastDirName(std::string Path) {
  if (!Path.empty() && Path.back() == '/') Path.pop_back();
  return ZAExtractFileName(Path);
}

std::string WithTrailingSlash(const std::string& Path) {
  return Path.empty() || Path.back() == '/' ? Path : Path + '/';
}

// Root in the form the paths of found files take (see ProcessFoundFile): what
// their opening walks down from; empty for the folders the masks name, whose
// files are opened by their paths.
std::string SourceBaseOf(TZAFileSystem& Files, const std::string& Root, const std::string& BaseFolder) {
  return Root.empty() ? std::string() : FirstDirWithBackslash(ExpandPath(Files, Root, "", BaseFolder), BaseFolder);
}

}  // namespace

bool DiskPathMatchesMask(TZAFileSystem& Files, const std::string& Path, const std::string& Mask, bool IsDir,
                         const std::string& BaseFolder, const std::string& BaseDir) {
  if (Mask == "*.*") return true;
  std::string path = Path;
  std::string mask = Mask;
  if (IsDir) {
    path = WithTrailingSlash(path);
    if (!mask.empty() && mask.back() != '*') mask = WithTrailingSlash(mask);
  }
  std::string resolved = mask;
  bool plainRelative = false;
  if (mask.empty() || mask.front() != '/')
    ResolveDiskPath(Files, mask, BaseFolder, BaseFolder, resolved, plainRelative);
  else
    resolved = ZAExpandFileName(mask);

  if (plainRelative) {
    std::string p = ZAExtractRelativePath(WithTrailingSlash(BaseFolder), path);
    // A mask with a folder part ("sub/*.log") names that folder only; one without
    // matches the name in every folder.
    const bool hasFolderPart = mask.find('/') != std::string::npos;
    if (!hasFolderPart) p = ZAExtractFileName(p);
    if (p.empty()) p = ExtractLastDirName(path);
    if (!hasFolderPart && WildcardMatch(p, ZAExtractFileName(resolved), true)) return true;
    const std::string base = FirstDirWithBackslash(BaseDir, BaseFolder);
    return WildcardMatch(p, ZAExtractRelativePath(WithTrailingSlash(ExpandPath(Files, base, "", BaseFolder)), resolved),
                         true);
  }
  const std::string pathDir = ZALowerCase(ZAExtractFilePath(path));
  const std::string maskDir = ZALowerCase(ZAExtractFilePath(resolved));
  if (pathDir == maskDir) return WildcardMatch(path, resolved, true);
  return ZAExtractFileName(resolved) == "*.*" && pathDir.rfind(maskDir, 0) == 0;
}

TZADiskSearch::TZADiskSearch(TZAOperationContext& Context, const TComponent* Owner, TZADiskSearchRequest Request,
                             TEnterItem EnterItem)
    : FContext(Context), FOwner(Owner), FRequest(std::move(Request)), FEnterItem(std::move(EnterItem)) {
  FStoredRoot = ExpandPath(FContext.Files, FRequest.BaseFolder, "", FRequest.BaseFolder);
  for (const std::string& file : FRequest.ArchiveFiles) {
    if (file.empty()) continue;
    const platform::FileFacts facts = FContext.Files.GetFileFacts(file, true);
    if (facts.exists) FArchiveFiles.emplace_back(facts.device, facts.inode);
  }
}

TZADiskSearchResult TZADiskSearch::Run() {
  for (const std::string& mask : FRequest.Masks)
    SearchDiskFiles(FRequest.BaseFolder, mask, FRequest.Recurse, std::string());
  return FResult;
}

bool TZADiskSearch::MatchesMask(const std::string& Path, const std::string& Mask, bool IsDir) const {
  return DiskPathMatchesMask(FContext.Files, Path, Mask, IsDir, FRequest.BaseFolder, FRequest.BaseDir);
}

bool TZADiskSearch::IsSpecialFile(const std::string& Path) {
  const platform::FileFacts facts = FContext.Files.GetFileFacts(Path, true);
  return facts.isSpecial && !facts.isDangling;
}

void TZADiskSearch::SearchDiskFiles(const std::string& Folder, const std::string& Mask, bool Recurse,
                                    const std::string& Root) {
  if (Mask.empty()) return;
  std::string resolved;
  bool relative = false;
  ResolveDiskPath(FContext.Files, Mask, Folder, FRequest.BaseFolder, resolved, relative);
  const std::string resolvedDir = ZAExtractFilePath(resolved);

  // A search never lists a FIFO, socket or device (nothing may block on one), but
  // one asked for by its name is a failure of that source, not a silent nothing.
  if (!HasWildcards(Mask))
    while (IsSpecialFile(resolved) && RetryAfterSearchFailure(resolved)) {
    }

  if (!Mask.empty() && Mask.front() == '/' && !HasWildcards(Mask)) {
    for (const TListedEntry& entry : ListDiskFolder(resolved, FRequest.SearchAttr, Root)) {
      ProcessFoundFile(resolvedDir, entry, std::string());
      break;
    }
    return;
  }

  const int fileAttr = FRequest.SearchAttr & ~AttrDirectory;
  const bool wantsFolders = (FRequest.SearchAttr & AttrDirectory) != 0 || Recurse;
  std::string dir = resolvedDir;
  if (relative && ExpandPath(FContext.Files, dir, "", FRequest.BaseFolder).find(ZAExcludeTrailingBackslash(Folder)) ==
                      std::string::npos)
    dir = WithTrailingSlash(Folder);
  dir = WithTrailingSlash(dir);
  // Absolute and plain (no "." or ".." parts), as the folders below it are walked to.
  const std::string subRoot = Root.empty() ? WithTrailingSlash(ZAExpandFileName(dir)) : Root;
  const std::string sourceBase = SourceBaseOf(FContext.Files, Root, FRequest.BaseFolder);
  // A mask that takes every name of the folder the subfolders are looked for in
  // lists it once for both: each entry is looked at once, not twice.
  const bool listOnce =
      wantsFolders && TakesEveryName(ZAExtractFileName(resolved)) && WithTrailingSlash(resolvedDir) == dir;

  // The subfolders are collected before the files are entered: entering items may
  // run event handlers, which must not see a search handle half way.
  std::vector<TListedEntry> listed =
      ListDiskFolder(resolved, listOnce ? fileAttr | SubfolderSearchAttr : fileAttr, Root);
  const auto isSubfolder = [](const TListedEntry& Entry) {
    return (Entry.Attr & AttrDirectory) != 0 && Entry.Name != "." && Entry.Name != "..";
  };
  std::vector<TListedEntry> subfolders;
  if (listOnce)
    for (const TListedEntry& entry : listed)
      if (isSubfolder(entry)) subfolders.push_back(entry);
  for (const TListedEntry& entry : listed) {
    if (entry.Attr & AttrDirectory) continue;
    // Hidden files come with the subfolders' listing even when the files' would
    // leave them out.
    if (listOnce && (entry.Attr & ~fileAttr & ExcludableFileAttrs) != 0) continue;
    const bool taken = (entry.Attr & fileAttr) != 0 ||
                       (entry.Attr == 0 && (fileAttr & NoAttrFileMask) == NoAttrFileMask);
    if (taken) ProcessFoundFile(resolvedDir, entry, sourceBase);
  }

  if (!wantsFolders) return;
  if (!listOnce)
    for (TListedEntry& entry : ListDiskFolder(dir + "*", SubfolderSearchAttr, Root))
      if (isSubfolder(entry)) subfolders.push_back(std::move(entry));

  for (const TListedEntry& folder : subfolders) {
    const std::string sub = dir + folder.Name;
    const bool excluded = std::any_of(FRequest.Exclusions.begin(), FRequest.Exclusions.end(),
                                      [&](const std::string& ex) { return MatchesMask(sub, ex, true); });
    if (excluded) continue;
    if ((FRequest.SearchAttr & AttrDirectory) &&
        (WildcardMatch(sub, resolved, true) || WildcardMatch(sub + ".", resolved, true))) {
      ProcessFoundFile(dir, folder, std::string());
      SearchDiskFiles(sub, ZAExtractFileName(Mask), true, subRoot);
    } else if (Recurse) {
      std::string next = Mask;
      if (Mask.find('/') != std::string::npos) {
        if (!HasWildcards(Mask)) continue;
        next = ZAExtractFileName(resolved);
      }
      SearchDiskFiles(sub, next, true, subRoot);
    }
  }
}

std::vector<TZADiskSearch::TListedEntry> TZADiskSearch::ListDiskFolder(const std::string& Path, int Attr,
                                                                       const std::string& Root) {
  for (;;) {
    std::vector<TListedEntry> entries;
    platform::TSearchRec rec;
    // Root is absolute and plain; so is the path walked down from it.
    int rc = Root.empty() ? FContext.Files.FindFirst(Path, Attr, rec)
                          : FContext.Files.FindFirstBelow(Root, ZAExpandFileName(Path), Attr, rec);
    for (; rc == 0; rc = FContext.Files.FindNext(rec))
      entries.push_back({rec.Name, rec.Attr, rec.Size, rec.Time, rec.Device, rec.Inode});
    FContext.Files.FindClose(rec);
    // ENOENT: nothing (more) matched, or no such folder; ENOTDIR: a file stands
    // where the mask has a folder.  Anything else: the folder is there and cannot
    // be read, and its contents would be missing without a word.
    if (rc == ENOENT || rc == ENOTDIR) return entries;
    if (!RetryAfterSearchFailure(ZAExtractFilePath(Path))) return entries;
  }
}

bool TZADiskSearch::RetryAfterSearchFailure(const std::string& Path) {
  const EZAException failure(NativeCannotOpenSource, FOwner, Path);
  TZAAction action = fxaIgnore;
  FContext.Events.ProcessFileFailure(Path, FRequest.Move ? poMove : poAdd, failure.NativeError(),
                                     failure.ErrorCode(), failure.what(), action);
  if (action == fxaAbort) throw failure;
  return action == fxaRetry;
}

TZAOutcome TZADiskSearch::ProcessFoundFile(const std::string& Folder, const TListedEntry& Entry,
                                           const std::string& SourceBase) {
  const bool isDir = (Entry.Attr & AttrDirectory) != 0;
  if (FListedFolderPath.empty() || FListedFolder != Folder) {
    FListedFolder = Folder;
    FListedFolderPath = FirstDirWithBackslash(ExpandPath(FContext.Files, Folder, "", FRequest.BaseFolder), FRequest.BaseFolder);
  }
  std::string path = FListedFolderPath + Entry.Name;
  if (isDir) path += '/';
  for (const std::string& ex : FRequest.Exclusions)
    if (MatchesMask(path, ex, isDir)) return TZAOutcome::Skipped();
  if (!isDir && !FArchiveFiles.empty() && IsArchiveBeingWritten(path, Entry)) return TZAOutcome::Skipped();
  ++FResult.Found;
  return AddFoundFile(path, Entry, path.rfind(SourceBase, 0) == 0 ? SourceBase : std::string());
}

// A file system of the caller's may list entries without their device and inode:
// then the file is looked at once more.
bool TZADiskSearch::IsArchiveBeingWritten(const std::string& Path, const TListedEntry& Entry) {
  std::pair<uint64_t, uint64_t> id(Entry.Device, Entry.Inode);
  if (id == std::pair<uint64_t, uint64_t>(0, 0)) {
    const platform::FileFacts facts = FContext.Files.GetFileFacts(Path, true);
    if (!facts.exists) return false;
    id = {facts.device, facts.inode};
  }
  return std::find(FArchiveFiles.begin(), FArchiveFiles.end(), id) != FArchiveFiles.end();
}

TZAOutcome TZADiskSearch::AddFoundFile(const std::string& Path, const TListedEntry& Entry,
                                       const std::string& SourceBase) {
  bool confirm = true;
  FContext.Events.ConfirmProcessFile(Path, FRequest.Move ? poMove : poAdd, confirm);
  if (!confirm) return TZAOutcome::Skipped();
  TZADiskEntry disk;
  disk.Exists = true;
  disk.IsFolder = (Entry.Attr & AttrDirectory) != 0;
  disk.Attr = Entry.Attr;
  disk.DosTime = Entry.DosTime;
  TDirItem* entered = FEnterItem(Path, FStoredRoot, disk);
  if (entered == nullptr) return TZAOutcome::Skipped();
  ++FResult.Entered;
  const bool isDir = disk.IsFolder;
  TDirItem& item = *entered;
  if (FRequest.Move) item.Operation = poMove;
  item.EditWork().SrcBase = isDir ? std::string() : SourceBase;
  for (const std::string& mask : FRequest.NoCompressionMasks) {
    if (!MatchesMask(Path, mask, isDir)) continue;
    const uint16_t asked = FRequest.Settings.CompressionMethod;
    const uint16_t method = asked == MethodStored || asked == MethodDeflated ? MethodStored : MethodUnknown;
    item.EditWork().CompressionMode = 0;
    item.CompressionMethod = method;
    item.CentralDir.compMethod = method;
    break;
  }
  SetUncompressedSize(item, Entry.Size, FRequest.Settings.Zip64Mode == zmAlways);
  return TZAOutcome::Done();
}
