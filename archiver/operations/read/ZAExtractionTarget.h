// TZAExtractionTarget: where an extraction's files land, made through the file system.
//
// A stored name never decides where a file lands by itself: MakeExtractTarget
// keeps it under the destination folder, and only a name that an OnExtractFile
// handler chose may be a full path.  The folders below the destination are made
// one at a time, each from the one above it held open, so a link standing on the
// way (say dest/docs -> /elsewhere), or a folder swapped for one later, never
// carries a file out of it; a link standing at a file's own place is replaced,
// never written through.
//
// It keeps what one extraction learns as it goes: the last folder walked (the next
// item, mostly of the same folder or a neighbour, walks only what differs), the
// last folder asked whether it lies on a removable drive, and the umask.  Each
// extraction starts with a target of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TComponent;
class TStream;
class TZAFileSystem;
struct TDirItem;
struct TZAOperationContext;

// What an extracted file's permissions become: an item made on Unix gives its own
// permission bits (Mode, the umask applied as to a new file); any other item its
// DOS attributes Attr, of which only read-only means something on Linux.
struct TZAFileAccess {
  uint32_t Attr = 0;
  std::optional<uint32_t> Mode;
};

class TZAExtractionTarget {
 public:
  // Owner names the archiver in the messages of what is raised.  MakesFilesInWalk:
  // files are made and removed by name in the folder the walk holds open (the
  // disk); otherwise by their paths, through the file system's own streams.
  TZAExtractionTarget(TZAOperationContext& Context, const TComponent* Owner, bool MakesFilesInWalk);
  ~TZAExtractionTarget();
  TZAExtractionTarget(const TZAExtractionTarget&) = delete;
  TZAExtractionTarget& operator=(const TZAExtractionTarget&) = delete;

  // Where item Item (named Name, or a name an OnExtractFile handler Chose) goes
  // below DestDir, its folders made; empty for a folder item, which is whole once
  // its folders stand.  MadeFolders, when given, gets the folders made here,
  // outermost first.  EZAException NativeCannotCreateOutput, NativeCannotCreateFolder.
  std::string MakeExtractPath(const TDirItem& Item, const std::string& Name, bool Chosen, const std::string& DestDir,
                              std::vector<std::string>* MadeFolders = nullptr);
  // The new file at Path, made in the walked folder in one step when nothing stands
  // there, as is the rule in a fresh destination: no look beforehand.  nullptr when
  // an entry stands there, or when Path lies elsewhere.
  // EZAException NativeCannotCreateOutput.
  std::unique_ptr<TStream> CreateWhereNothingStands(const std::string& Path);
  // The new file in place of the entry at Path, after the read-only rule and the
  // overwrite question (of Item, named Name), whose handler may change Path; nullptr
  // when the entry stays.  EZAException NativeCannotCreateOutput.
  std::unique_ptr<TStream> ReplaceExtractTarget(const TDirItem& Item, const std::string& Name, std::string& Path);
  // Removes the entry at Path (a link itself, not its target), through the walked
  // folder when it lies there; false when it could not.
  bool DeleteExtractTarget(const std::string& Path);
  // Removes the folders Folders (outermost first) made for items that were never
  // extracted, the innermost first; the walk forgets a folder that went.
  void RemoveFolders(const std::vector<std::string>& Folders);

  // The access of a file extracted from Item with the attributes Attr (after
  // OnExtractFile); none when SetAttributes is off.
  std::optional<TZAFileAccess> ExtractedFileAccess(const TDirItem& Item, uint32_t Attr);
  // Access less what a file the extraction has just made has already.
  std::optional<TZAFileAccess> ChangeForNewFile(const std::optional<TZAFileAccess>& Access);
  // Whether a file made at Path is flushed before it is closed: the flush option
  // is on and Path's folder lies on a removable drive.
  bool FlushesFile(const std::string& Path);
  // Flushes on a removable drive, dates, gives Access (when set) to and closes an
  // extracted file, which the extraction has just made.
  void FinishExtractedFile(std::unique_ptr<TStream> File, const std::string& Path, uint32_t DosTime,
                           const std::optional<TZAFileAccess>& Access);
  // Dates a file of Files under File and gives it Access when set (the options and
  // the umask asked already): a worker may call it for a file of the disk it made.
  static void DateAndAttributes(TZAFileSystem& Files, TStream& File, uint32_t DosTime,
                                const std::optional<TZAFileAccess>& Access);

 private:
  class TWalkedFolder;

  void MakeFoldersBelow(const std::string& DestDir, const std::string& Folders, const std::string& ItemPath,
                        std::vector<std::string>* MadeFolders);
  // A new file at Path, only where nothing stands (never through a link).
  // EStreamError when it cannot be made.
  std::unique_ptr<TStream> CreateExtractedFile(const std::string& Path);
  // Path's name in the walked folder; empty when files are not made there or
  // Path lies elsewhere.
  std::string WalkedEntryOf(const std::string& Path) const;
  // The process's umask (-1 when it cannot be told), asked once.
  int NewFileUmask();
  bool OnRemovableDrive(const std::string& Path);

  TZAOperationContext& FContext;
  TZAFileSystem& FFiles;
  const TComponent* const FOwner;
  const bool FMakesFilesInWalk;
  std::unique_ptr<TWalkedFolder> FWalkedFolder;
  std::optional<std::pair<std::string, bool>> FRemovableFolder;
  std::optional<int> FNewFileUmask;
};
