// Adding to the open archive: the disk search of AddFiles and MoveFiles, and the
// items added from streams, buffers and strings.  Each public operation is an
// update of its own; the items entered here are written by its commit.
//
// Order of the entries a disk search enters, per mask: the folder's files in name
// order, then each subfolder in name order - its own item (when folders are
// taken) directly before its contents - depth first.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archiver/internal/support/ZAAnsiText.h"
#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/support/ZAWildcard.h"
#include "archiver/internal/support/ZAStreamWindow.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "platform/CodePages.h"
#include "platform/DosTime.h"
#include "platform/FileSystem.h"
#include "platform/Lock.h"
#include "platform/Paths.h"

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

// A FIFO, socket or device (links followed); a dangling link is only missing.
bool IsSpecialFile(const std::string& Path) {
  const platform::FileFacts facts = platform::GetFileFacts(Path, true);
  return facts.isSpecial && !facts.isDangling;
}

std::string ExtractLastDirName(std::string Path) {
  if (!Path.empty() && Path.back() == '/') Path.pop_back();
  return ZAExtractFileName(Path);
}

std::string WithTrailingSlash(const std::string& Path) {
  return Path.empty() || Path.back() == '/' ? Path : Path + '/';
}

// The name an item from memory is stored under: "/" separators, no leading "/",
// and a folder's trailing "/".
std::string MemoryItemName(const std::string& FileName, bool IsFolder) {
  std::string name = FileName;
  for (char& c : name)
    if (c == '\\') c = '/';
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (IsFolder && !name.empty()) name += '/';
  return name;
}

}  // namespace

// State shared by the steps of one disk search.
struct TZABaseArchiver::TZADiskSearch {
  const TZAMaskList* Exclusions = nullptr;
  int SearchAttr = 0;
  bool Move = false;
  std::string BaseFolder;
  // BaseFolder resolved once, for the stored names of every file found.
  std::string StoredRoot;
  // The folder whose files are being taken, and its absolute form: resolved once
  // per folder, not once per file.
  std::string ListedFolder;
  std::string ListedFolderPath;
  // The archive being written (and the volume open), by device and inode: never
  // packed into itself, whatever name or link it is reached by.
  std::vector<std::pair<uint64_t, uint64_t>> ArchiveFiles;
};

namespace {

// Root in the form the paths of found files take (see ProcessFoundFile): what
// their opening walks down from; empty for the folders the masks name, whose
// files are opened by their paths.
std::string SourceBaseOf(TZAFileSystem& Files, const std::string& Root, const std::string& BaseFolder) {
  return Root.empty() ? std::string() : FirstDirWithBackslash(ExpandPath(Files, Root, "", BaseFolder), BaseFolder);
}

// An empty exclusion mask excludes nothing.
TZAMaskList MaskListOf(const std::string& Mask) {
  return Mask.empty() ? TZAMaskList{} : TZAMaskList{Mask};
}

}  // namespace

// ------------------------------------------------------------------ public

void TZABaseArchiver::AddFiles() {
  AddOrMoveFiles(FFileMasks, FOptions->SearchAttr(), FExclusionMasks, false);
}

void TZABaseArchiver::AddFiles(const std::string& FileMask, int SearchAttr,
                               const std::string& ExclusionMask) {
  AddOrMoveFiles({FileMask}, SearchAttr, MaskListOf(ExclusionMask), false);
}

void TZABaseArchiver::MoveFiles() {
  AddOrMoveFiles(FFileMasks, FOptions->SearchAttr(), FExclusionMasks, true);
}

void TZABaseArchiver::MoveFiles(const std::string& FileMask, int SearchAttr,
                                const std::string& ExclusionMask) {
  AddOrMoveFiles({FileMask}, SearchAttr, MaskListOf(ExclusionMask), true);
}

// The four public forms differ only in where the masks come from and whether the
// sources go afterwards.  The lists are copied: a handler may change the archiver's
// own lists while the search runs.
void TZABaseArchiver::AddOrMoveFiles(TZAMaskList Masks, int SearchAttr, TZAMaskList Exclusions,
                                     bool Move) {
  CheckNoChangeFromHandler(Move ? "MoveFiles" : "AddFiles");
  CheckActive();
  CheckModifySpanning();
  RunAsUpdate([&] { InternalAddFiles(Masks, SearchAttr, Exclusions, Move, FOptions->Recurse()); });
}

void TZABaseArchiver::AddFromStream(const std::string& FileName, TStream* Stream,
                                    bool CopyToBuffer, int64_t Position, int64_t Count, int Attr,
                                    time_t DateTime) {
  CheckNoChangeFromHandler("AddFromStream");
  InternalAddFromStream(FileName, Stream, CopyToBuffer, false, Position, Count, Attr, DateTime);
}

void TZABaseArchiver::AddFromBuffer(const std::string& FileName, const void* Buffer,
                                    int64_t Count, int Attr, time_t DateTime) {
  CheckNoChangeFromHandler("AddFromBuffer");
  auto stream = std::make_unique<TMemoryStream>();
  if (Count > 0) stream->WriteBuffer(Buffer, Count);
  InternalAddFromStream(FileName, stream.release(), false, true, 0, Count, Attr, DateTime);
}

void TZABaseArchiver::AddFromString(const std::string& FileName, const std::string& Text, int Attr,
                                    time_t DateTime) {
  CheckNoChangeFromHandler("AddFromString");
  auto stream = std::make_unique<TStringStream>(TextToAnsiBytes(Text));
  const int64_t size = stream->Size();
  InternalAddFromStream(FileName, stream.release(), false, true, 0, size, Attr, DateTime);
}

// ------------------------------------------------------------------ from memory

namespace {

// A caller's stream is read from its start (or the part the call chose) and put
// back where the caller had it, at once when copied, else at the commit: one that
// cannot seek could be read once and never put back, and is refused before anything
// is written.  So is the archive itself, unless copied now: read at the commit,
// while the archive is rewritten, it would give bytes that are no longer there.
void CheckCallerSource(TStream& Stream, bool CopyNow, const std::string& ItemName, const std::string& ArchiveName,
                       const TComponent* Owner) {
  try {
    static_cast<void>(Stream.Position());
  } catch (const EStreamError& e) {
    throw WithSystemReason(NativeCannotOpenSource, Owner, ItemName,
                           std::string("the stream cannot seek (") + e.what() + ")");
  }
  if (CopyNow || ArchiveName.empty()) return;
  const auto* file = dynamic_cast<const TFileStream*>(&Stream);
  if (file == nullptr) return;
  const platform::FileFacts source = platform::GetOpenFileFacts(file->Handle());
  const platform::FileFacts archive = platform::GetFileFacts(ArchiveName, true);
  if (source.exists && archive.exists && source.device == archive.device && source.inode == archive.inode)
    throw WithSystemReason(NativeCannotOpenSource, Owner, ItemName,
                           "the stream is the archive itself, which the update rewrites");
}

}  // namespace

void TZABaseArchiver::InternalAddFromStream(const std::string& FileName, TStream* Stream,
                                            bool CopyToBuffer, bool Own, int64_t Position,
                                            int64_t Count, int Attr, time_t DateTime) {
  // A stream made for this call is freed on every way out unless an item takes it.
  std::unique_ptr<TStream> owned(Own ? Stream : nullptr);
  CheckActive();
  CheckModifySpanning();
  if (MemoryItemName(FileName, (Attr & AttrDirectory) != 0).empty())
    throw EZAException(NativeBlankFileName, this);
  if (!owned) CheckCallerSource(*Stream, CopyToBuffer, FileName, FFileName, this);
  RunAsUpdate([&] {
    const int index = AddOrReplaceDirItem(FileName, std::string(), nullptr, Attr, DateTime);
    if (index < 0) return;
    TDirItem* item = DMHandle->CDir.GetItemPtr(index);
    item->CentralDir.externalAttr = static_cast<uint32_t>(Attr);
    // A folder holds no data: bytes given for one are neither read nor stored (nor
    // encrypted, which would give it a cipher header as its only bytes).
    if (IsFolderItem(*item)) return;
    if (!CopyToBuffer && Count != 0 && !owned) {
      // The part of the caller's stream the arguments choose, as the copying form
      // takes it; the caller's stream stays the caller's and must outlive the commit.
      item->SetSourceStream(std::make_unique<TZAStreamWindow>(*Stream, Position, Count));
    } else if (!CopyToBuffer) {
      // Count 0: the whole stream, whatever Position says, as when copying.
      if (owned)
        item->SetSourceStream(std::move(owned));
      else
        item->SetSourceStream(Stream, false);
    } else {
      auto copy = std::make_unique<TMemoryStream>();
      const int64_t saved = Stream->Position();
      if (Count == 0) {
        Stream->SetPosition(0);
        Count = Stream->Size();
      } else {
        Stream->SetPosition(Position);
      }
      try {
        if (Count > 0) copy->CopyFrom(*Stream, Count);
      } catch (...) {
        Stream->SetPosition(saved);
        throw;
      }
      Stream->SetPosition(saved);
      item = DMHandle->CDir.GetItemPtr(index);
      item->SetSourceStream(std::move(copy));
    }
    const int64_t size = item->Work().Stream->Size();
    if (size < Zip64Escape32 && FZip64Mode != zmAlways) {
      item->CentralDir.unCompSize = static_cast<uint32_t>(size);
    } else {
      item->bHugeFile = true;
      item->CentralDir.unCompSize = Zip64Escape32;
      item->EditZip64ExtInfo().uncompSize = size;
    }
  });
}

// ------------------------------------------------------------------ items

// Exact, never another case: Linux folders may hold names that differ only in
// case, and each must stay an item of its own.
int TZABaseArchiver::FindExactItem(const std::string& Name) {
  return std::as_const(DMHandle->CDir).IndexOfExact(Name);
}

int TZABaseArchiver::AddOrReplaceDirItem(const std::string& Path, const std::string& StoredRoot,
                                         const TZADiskEntry* Disk, int Attr, time_t DateTime) {
  const bool fromDisk = Disk != nullptr;
  std::string stored;
  int attributes = Attr;
  if (fromDisk) {
    stored = MakeStoredNameUnder(FileSystem(), Path, StoredRoot, FOptions->StorePath(), StoredRoot);
    if (Disk->IsFolder && !stored.empty() && stored.back() != '/') stored += '/';
    attributes = Disk->Exists ? Disk->Attr : platform::faArchive;
  } else {
    stored = MemoryItemName(Path, (Attr & AttrDirectory) != 0);
  }
  std::string name = stored;
  std::string comment;
  RunHandler(&TZABaseArchiver::DoStoreFile, name, attributes, comment, Path);
  if (name.empty()) return -1;

  TZADirArray& dir = DMHandle->CDir;
  int index = FindExactItem(name);
  if (index >= 0) {
    const uint32_t newTime = fromDisk ? static_cast<uint32_t>(Disk->DosTime)
                                      : platform::DateTimeToDos(DateTime == 0 ? std::time(nullptr) : DateTime);
    const bool replace = ShouldOverwrite(Path, name, newTime, ItemDosTime(*dir.GetItemPtr(index)));
    if (!replace) return -1;
    TDirItem& item = *dir.GetItemPtr(index);
    // An item entered earlier in this same update is still a new one: it has no
    // old record to fall back to.
    const bool inSnapshot = std::as_const(DMHandle->RBCDir).IndexOfExact(item.Name) >= 0;
    item.Modified = true;
    item.EditWork().SrcFileName = fromDisk ? Path : std::string();
    item.Operation = inSnapshot ? poUpdate : poAdd;
    item.ReleaseStream();
  } else {
    index = dir.Count();
    dir.SetItemCount(index + 1);
    dir.GetItemPtr(index)->Operation = poAdd;
  }

  if (fromDisk)
    FillNewDiskItem(index, Path, stored, *Disk);
  else
    FillNewDirItem(index, Path, false, attributes, DateTime, std::string());
  dir.SetItemName(index, name);
  TDirItem& item = *dir.GetItemPtr(index);
  item.CentralDir.nameLength = static_cast<uint16_t>(platform::CodePointCount(name));
  item.CentralDir.externalAttr = static_cast<uint32_t>(attributes);
  item.SetComment(comment);
  item.CentralDir.commentLength = static_cast<uint16_t>(std::min<size_t>(comment.size(), MaxFieldLength16));
  item.EditWork().UseOldRijndael = false;
  item.ExtraFields.clear();
  return index;
}

// ------------------------------------------------------------------ disk search

void TZABaseArchiver::InternalAddFiles(const TZAMaskList& Masks, int SearchAttr,
                                       const TZAMaskList& Exclusions, bool Move, bool Recurse) {
  const std::lock_guard<std::recursive_mutex> lock(platform::ArchiverLock());
  TZADiskSearch search;
  search.Exclusions = &Exclusions;
  search.SearchAttr = SearchAttr;
  search.Move = Move;
  search.BaseFolder = WithTrailingSlash(ExpandPath(FileSystem(), FBaseDir, "", FCurrentDir));
  search.StoredRoot = ExpandPath(FileSystem(), search.BaseFolder, "", search.BaseFolder);
  if (!FInMemory && !WorksOnCallerStream()) {
    for (const std::string& file : {FFileName, VolumeFileName}) {
      if (file.empty()) continue;
      const platform::FileFacts facts = platform::GetFileFacts(file, true);
      if (facts.exists) search.ArchiveFiles.emplace_back(facts.device, facts.inode);
    }
  }
  for (const std::string& mask : Masks) SearchDiskFiles(search, search.BaseFolder, mask, Recurse, std::string());
}

void TZABaseArchiver::SearchDiskFiles(TZADiskSearch& S, const std::string& Folder,
                                      const std::string& Mask, bool Recurse, const std::string& Root) {
  if (Mask.empty()) return;
  std::string resolved;
  bool relative = false;
  ResolveDiskPath(FileSystem(), Mask, Folder, S.BaseFolder, resolved, relative);
  const std::string resolvedDir = ZAExtractFilePath(resolved);

  // A search never lists a FIFO, socket or device (nothing may block on one), but
  // one asked for by its name is a failure of that source, not a silent nothing.
  if (!HasWildcards(Mask))
    while (IsSpecialFile(resolved) && RetryAfterSearchFailure(S, resolved)) {
    }

  if (!Mask.empty() && Mask.front() == '/' && !HasWildcards(Mask)) {
    for (const TZAListedEntry& entry : ListDiskFolder(S, resolved, S.SearchAttr, Root)) {
      ProcessFoundFile(S, resolvedDir, entry, std::string());
      break;
    }
    return;
  }

  const int fileAttr = S.SearchAttr & ~AttrDirectory;
  const bool wantsFolders = (S.SearchAttr & AttrDirectory) != 0 || Recurse;
  std::string dir = resolvedDir;
  if (relative && ExpandPath(FileSystem(), dir, "", S.BaseFolder).find(ZAExcludeTrailingBackslash(Folder)) ==
                      std::string::npos)
    dir = WithTrailingSlash(Folder);
  dir = WithTrailingSlash(dir);
  // Everything below the folder a mask names is reached from it without following
  // a link: a subfolder swapped for a link while the search runs (or before its
  // files are read) never leads outside.
  // Absolute and plain (no "." or ".." parts), as the folders below it are walked to.
  const std::string subRoot = Root.empty() ? WithTrailingSlash(ZAExpandFileName(dir)) : Root;
  const std::string sourceBase = SourceBaseOf(FileSystem(), Root, S.BaseFolder);
  // A mask that takes every name of the folder the subfolders are looked for in
  // lists it once for both: each entry is looked at once, not twice.
  const bool listOnce =
      wantsFolders && TakesEveryName(ZAExtractFileName(resolved)) && WithTrailingSlash(resolvedDir) == dir;

  // The subfolders are collected before the files are entered: entering items may
  // run event handlers, which must not see a search handle half way.
  std::vector<TZAListedEntry> listed =
      ListDiskFolder(S, resolved, listOnce ? fileAttr | SubfolderSearchAttr : fileAttr, Root);
  const auto isSubfolder = [](const TZAListedEntry& Entry) {
    return (Entry.Attr & AttrDirectory) != 0 && Entry.Name != "." && Entry.Name != "..";
  };
  std::vector<TZAListedEntry> subfolders;
  if (listOnce)
    for (const TZAListedEntry& entry : listed)
      if (isSubfolder(entry)) subfolders.push_back(entry);
  for (const TZAListedEntry& entry : listed) {
    if (entry.Attr & AttrDirectory) continue;
    // Hidden files come with the subfolders' listing even when the files' would
    // leave them out.
    if (listOnce && (entry.Attr & ~fileAttr & ExcludableFileAttrs) != 0) continue;
    const bool taken = (entry.Attr & fileAttr) != 0 ||
                       (entry.Attr == 0 && (fileAttr & NoAttrFileMask) == NoAttrFileMask);
    if (taken) ProcessFoundFile(S, resolvedDir, entry, sourceBase);
  }

  if (!wantsFolders) return;
  if (!listOnce)
    for (TZAListedEntry& entry : ListDiskFolder(S, dir + "*", SubfolderSearchAttr, Root))
      if (isSubfolder(entry)) subfolders.push_back(std::move(entry));

  for (const TZAListedEntry& folder : subfolders) {
    const std::string sub = dir + folder.Name;
    const bool excluded = std::any_of(S.Exclusions->begin(), S.Exclusions->end(),
                                      [&](const std::string& ex) { return DiskFileMatchesMask(sub, ex, true, S.BaseFolder); });
    if (excluded) continue;
    if ((S.SearchAttr & AttrDirectory) &&
        (WildcardMatch(sub, resolved, true) || WildcardMatch(sub + ".", resolved, true))) {
      ProcessFoundFile(S, dir, folder, std::string());
      SearchDiskFiles(S, sub, ZAExtractFileName(Mask), true, subRoot);
    } else if (Recurse) {
      std::string next = Mask;
      if (Mask.find('/') != std::string::npos) {
        if (!HasWildcards(Mask)) continue;
        next = ZAExtractFileName(resolved);
      }
      SearchDiskFiles(S, sub, next, true, subRoot);
    }
  }
}

std::vector<TZABaseArchiver::TZAListedEntry> TZABaseArchiver::ListDiskFolder(TZADiskSearch& S,
                                                                            const std::string& Path,
                                                                            int Attr,
                                                                            const std::string& Root) {
  for (;;) {
    std::vector<TZAListedEntry> entries;
    platform::TSearchRec rec;
    // Root is absolute and plain; so is the path walked down from it.
    int rc = Root.empty() ? FileSystem().FindFirst(Path, Attr, rec)
                          : FileSystem().FindFirstBelow(Root, ZAExpandFileName(Path), Attr, rec);
    for (; rc == 0; rc = FileSystem().FindNext(rec))
      entries.push_back({rec.Name, rec.Attr, rec.Size, rec.Time, rec.Device, rec.Inode});
    FileSystem().FindClose(rec);
    // ENOENT: nothing (more) matched, or no such folder; ENOTDIR: a file stands
    // where the mask has a folder.  Anything else: the folder is there and cannot
    // be read, and its contents would be missing without a word.
    if (rc == ENOENT || rc == ENOTDIR) return entries;
    if (!RetryAfterSearchFailure(S, ZAExtractFilePath(Path))) return entries;
  }
}

bool TZABaseArchiver::RetryAfterSearchFailure(TZADiskSearch& S, const std::string& Path) {
  const EZAException failure(NativeCannotOpenSource, this, Path);
  TZAAction action = fxaIgnore;
  RunHandler(&TZABaseArchiver::DoProcessFileFailure, Path, S.Move ? poMove : poAdd, failure.NativeError(), failure.ErrorCode(),
                       failure.what(), action);
  if (action == fxaAbort) throw failure;
  return action == fxaRetry;
}

bool TZABaseArchiver::ProcessFoundFile(TZADiskSearch& S, const std::string& Folder,
                                       const TZAListedEntry& Entry, const std::string& SourceBase) {
  const bool isDir = (Entry.Attr & AttrDirectory) != 0;
  if (S.ListedFolderPath.empty() || S.ListedFolder != Folder) {
    S.ListedFolder = Folder;
    S.ListedFolderPath = FirstDirWithBackslash(ExpandPath(FileSystem(), Folder, "", S.BaseFolder), S.BaseFolder);
  }
  std::string path = S.ListedFolderPath + Entry.Name;
  if (isDir) path += '/';
  for (const std::string& ex : *S.Exclusions)
    if (DiskFileMatchesMask(path, ex, isDir, S.BaseFolder)) return false;
  if (!isDir && !S.ArchiveFiles.empty() && IsArchiveBeingWritten(S, path, Entry)) return false;
  AddFoundFile(S, path, Entry, path.rfind(SourceBase, 0) == 0 ? SourceBase : std::string());
  return true;
}

// A file system of the caller's may list entries without their device and inode:
// then the file is looked at once more.
bool TZABaseArchiver::IsArchiveBeingWritten(const TZADiskSearch& S, const std::string& Path,
                                            const TZAListedEntry& Entry) {
  std::pair<uint64_t, uint64_t> id(Entry.Device, Entry.Inode);
  if (id == std::pair<uint64_t, uint64_t>(0, 0)) {
    const platform::FileFacts facts = platform::GetFileFacts(Path, true);
    if (!facts.exists) return false;
    id = {facts.device, facts.inode};
  }
  return std::find(S.ArchiveFiles.begin(), S.ArchiveFiles.end(), id) != S.ArchiveFiles.end();
}

void TZABaseArchiver::AddFoundFile(TZADiskSearch& S, const std::string& Path, const TZAListedEntry& Entry,
                                   const std::string& SourceBase) {
  bool confirm = true;
  RunHandler(&TZABaseArchiver::DoConfirmProcessFile, Path, S.Move ? poMove : poAdd, confirm);
  if (!confirm) return;
  TZADiskEntry disk;
  disk.Exists = true;
  disk.IsFolder = (Entry.Attr & AttrDirectory) != 0;
  disk.Attr = Entry.Attr;
  disk.DosTime = Entry.DosTime;
  const int index = AddOrReplaceDirItem(Path, S.StoredRoot, &disk, 0, 0);
  if (index < 0) return;
  const bool isDir = disk.IsFolder;
  TDirItem& item = *DMHandle->CDir.GetItemPtr(index);
  if (S.Move) item.Operation = poMove;
  item.EditWork().SrcBase = isDir ? std::string() : SourceBase;
  for (const std::string& mask : FNoCompressionMasks) {
    if (!DiskFileMatchesMask(Path, mask, isDir, S.BaseFolder)) continue;
    const uint16_t method =
        (FCompressionMethod == MethodStored || FCompressionMethod == MethodDeflated) ? MethodStored
                                                                                     : MethodUnknown;
    item.EditWork().CompressionMode = 0;
    item.CompressionMethod = method;
    item.CentralDir.compMethod = method;
    break;
  }
  if (Entry.Size < Zip64Escape32 && FZip64Mode != zmAlways) {
    item.CentralDir.unCompSize = static_cast<uint32_t>(Entry.Size);
  } else {
    item.bHugeFile = true;
    item.CentralDir.unCompSize = Zip64Escape32;
    item.EditZip64ExtInfo().uncompSize = Entry.Size;
  }
}

// ------------------------------------------------------------------ masks

bool TZABaseArchiver::DiskFileMatchesMask(const std::string& Path, const std::string& Mask,
                                          bool IsDir, const std::string& BaseFolder) const {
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
    ResolveDiskPath(FileSystem(), mask, BaseFolder, BaseFolder, resolved, plainRelative);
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
    const std::string base = FirstDirWithBackslash(FBaseDir, BaseFolder);
    return WildcardMatch(p, ZAExtractRelativePath(WithTrailingSlash(ExpandPath(FileSystem(), base, "", BaseFolder)), resolved),
                         true);
  }
  const std::string pathDir = ZALowerCase(ZAExtractFilePath(path));
  const std::string maskDir = ZALowerCase(ZAExtractFilePath(resolved));
  if (pathDir == maskDir) return WildcardMatch(path, resolved, true);
  return ZAExtractFileName(resolved) == "*.*" && pathDir.rfind(maskDir, 0) == 0;
}
