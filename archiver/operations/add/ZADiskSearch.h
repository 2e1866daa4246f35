// TZADiskSearch: the disk search of AddFiles and MoveFiles, which walks the folders
// the masks name and enters every file and folder it takes into the live directory.
//
// Order of the entries a search enters, per mask: the folder's files in name
// order, then each subfolder in name order - its own item (when folders are
// taken) directly before its contents - depth first.  Everything below the folder
// a mask names is reached from that folder without following a link, so a
// subfolder swapped for a link while the search runs never leads outside.  The
// archive being written (and the volume open) is never packed into itself,
// whatever name or link it is reached by.
//
// Listing goes through the operation's file system; a folder that cannot be
// listed fails as an item does (ProcessFileFailure: Retry lists it again, Ignore
// goes on without its entries, Abort raises native 33).  Each file found is
// offered through ConfirmProcessFile and entered by the caller's EnterItem, in the
// order found, so that every event comes as the walk reaches the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZATypes.h"
#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/operations/ZAOutcome.h"

struct TDirItem;
struct TZADiskEntry;
struct TZAOperationContext;
class TComponent;
class TZAFileSystem;

// What one search is asked for, fixed as it starts.
struct TZADiskSearchRequest {
  std::vector<std::string> Masks;
  std::vector<std::string> Exclusions;
  // Files matching one of these are stored, not deflated.
  std::vector<std::string> NoCompressionMasks;
  int SearchAttr = 0;
  bool Move = false;
  bool Recurse = false;
  // The archiver's BaseDir as set, and resolved against the current folder
  // (ending in "/"): relative masks and stored names are taken against it.
  std::string BaseDir;
  std::string BaseFolder;
  // The archive's file and the volume open: never packed into themselves.  Empty
  // for an archive in memory or on a caller's stream.
  std::vector<std::string> ArchiveFiles;
  // The archiver's settings: the method items get (stored and deflated keep the
  // stored form when a no-compression mask matches; another method becomes
  // unknown) and the Zip64 mode.
  TZAArchiverSettings Settings;
};

// What a search found.
struct TZADiskSearchResult {
  // Files and folders that matched and were offered (ConfirmProcessFile).
  int Found = 0;
  // Those entered into the directory (not refused by a handler or the overwrite rule).
  int Entered = 0;
};

// Whether the disk path matches Mask; a relative mask is taken against BaseFolder,
// and a mask with a folder part against BaseDir; paths are resolved through Files.
bool DiskPathMatchesMask(TZAFileSystem& Files, const std::string& Path, const std::string& Mask, bool IsDir,
                         const std::string& BaseFolder, const std::string& BaseDir);

class TZADiskSearch {
 public:
  // Enters the disk file or folder Path (its facts in Disk, its stored name taken
  // under StoredRoot) into the live directory: the item, or nullptr when a handler
  // or the overwrite rule left it out.  The item stays valid until the next call.
  using TEnterItem = std::function<TDirItem*(const std::string& Path, const std::string& StoredRoot,
                                             const TZADiskEntry& Disk)>;

  // Owner names the archiver in the failures raised.
  TZADiskSearch(TZAOperationContext& Context, const TComponent* Owner, TZADiskSearchRequest Request,
                TEnterItem EnterItem);
  TZADiskSearch(const TZADiskSearch&) = delete;
  TZADiskSearch& operator=(const TZADiskSearch&) = delete;

  // Walks every mask in turn.  Throws the failure an Abort answered.
  TZADiskSearchResult Run();

 private:
  // One entry of a folder listing, with what the listing's look at it found.
  struct TListedEntry {
    std::string Name;
    int Attr = 0;
    int64_t Size = 0;
    int32_t DosTime = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
  };

  // Root: the folder the walk went down from ("" for the folders the masks name),
  // below which no link is followed, however the tree changes meanwhile.
  void SearchDiskFiles(const std::string& Folder, const std::string& Mask, bool Recurse, const std::string& Root);
  // The entries of Path (a folder plus a mask) with attributes Attr; a folder that
  // cannot be listed is asked about (RetryAfterSearchFailure).  Below a non-empty
  // Root the folder is reached from Root by descriptors.
  std::vector<TListedEntry> ListDiskFolder(const std::string& Path, int Attr, const std::string& Root);
  // Done when the entry found in Folder was offered; Skipped when an exclusion
  // mask matches it or it is the archive itself.  SourceBase: the item's
  // TZAItemWork::SrcBase.
  TZAOutcome ProcessFoundFile(const std::string& Folder, const TListedEntry& Entry, const std::string& SourceBase);
  // Done when the entry was entered; Skipped when a handler refused it.
  TZAOutcome AddFoundFile(const std::string& Path, const TListedEntry& Entry, const std::string& SourceBase);
  // Whether the file found at Path is the archive (or volume) being written.
  bool IsArchiveBeingWritten(const std::string& Path, const TListedEntry& Entry);
  // Puts a failure of the search at Path to ProcessFileFailure; true for Retry,
  // false for Ignore; Abort raises it (native 33).
  bool RetryAfterSearchFailure(const std::string& Path);
  // A FIFO, socket or device (links followed); a dangling link is only missing.
  bool IsSpecialFile(const std::string& Path);
  bool MatchesMask(const std::string& Path, const std::string& Mask, bool IsDir) const;

  TZAOperationContext& FContext;
  const TComponent* FOwner;
  const TZADiskSearchRequest FRequest;
  const TEnterItem FEnterItem;
  // BaseFolder resolved once, for the stored names of every file found.
  std::string FStoredRoot;
  // The folder whose files are being taken, and its absolute form: resolved once
  // per folder, not once per file.
  std::string FListedFolder;
  std::string FListedFolderPath;
  // The archive's files by device and inode.
  std::vector<std::pair<uint64_t, uint64_t>> FArchiveFiles;
  TZADiskSearchResult FResult;
};
