// TZANewItemWriter: one new or refreshed item of the live directory written into
// the archive (local header, name, extra fields, data), the central record of an
// item as it is entered, source share modes and the archiver's temporary files.
//
// Local file header as written (APPNOTE 4.3.7), little-endian:
//   0 signature 4 | 4 version needed 2 | 6 flags 2 | 8 method 2 | 10 time 2 |
//   12 date 2 | 14 crc-32 4 | 18 compressed size 4 | 22 uncompressed size 4 |
//   26 name length 2 | 28 extra length 2 | name | extra fields | data
// The header goes out first with the CRC and compressed size unknown and is
// rewritten in place once the data is written (TZAItemCompressor), so no data
// descriptor (flag bit 3) is ever needed and the output must be seekable.  A
// multi-volume archive gets each record in a temporary file first, and from there
// through the volume layer.
//
// Events go through the context's sink, in order, on the caller's thread; a
// handler's cancel stays in the context's token.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "archiver/ZATypes.h"
#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/operations/ZAOutcome.h"
#include "archiver/operations/write/ZAItemCompressor.h"

class TComponent;
class TStream;
class TZAArchiveWriter;
class TZADirManager;
class TZAFileSystem;
class TZAPackedFeed;
class TZAUnpublishedFile;
struct TZAPackTools;
struct TDirItem;
struct TZADiskEntry;
struct TZAOperationContext;

// The archiver's settings new items are entered and written with.
struct TZANewItemSettings : TZAArchiverSettings {
  // What an item's data are made with on this thread (null: tools of the item's own).
  TZAPackTools* PackTools = nullptr;
};

// What the writer has done by other parts of the archiver, which it is not given
// as objects yet: the volume layer's copy of a record (written whole to a
// temporary file) into the volumes.
struct TZANewItemHooks {
  // Done, Cancelled or Aborted; sets the item's disk number and offset.
  std::function<TZAOutcome(TDirItem& Item, TStream& Record, int64_t HeaderSize)> CopyRecordToVolumes;
};

class TZANewItemWriter {
 public:
  // Archive: the open archive's writer as the archiver holds it (null once it is
  // let go).  Owner names the archiver in the failures raised.
  TZANewItemWriter(TZAOperationContext& Context, const TComponent* Owner, TZADirManager& Dir,
                   std::unique_ptr<TZAArchiveWriter>& Archive, TZANewItemSettings Settings, TZAWorkProgress Work,
                   TZANewItemHooks Hooks);
  TZANewItemWriter(const TZANewItemWriter&) = delete;
  TZANewItemWriter& operator=(const TZANewItemWriter&) = delete;

  // Writes live item Index at the archive stream's position.  A failure of the
  // item goes to ProcessFileFailure (Retry writes it again at once); whatever was
  // not written is cut off again.  Done, Skipped (Ignore), Cancelled (a handler
  // cancelled) or Aborted (Abort, with the failure; or a temporary file of a
  // volume set refused by the disk-full event, EZAException NativeDiskFull).  Packed: the
  // item's source and data made ahead by workers (a retry reads the source again
  // here).
  TZAOutcome WriteNewItem(int Index, TZAPackedFeed* Packed);

  // Fills item ItemNo of the live directory for a disk file or folder (FromDisk;
  // its stored name relative to BaseFolder) or for a stream (BaseFolder unused).
  void FillNewDirItem(int ItemNo, const std::string& FileName, bool FromDisk, int Attr, time_t DateTime,
                      const std::string& BaseFolder);
  // The same for a disk file whose stored name and disk facts are known.
  void FillNewDiskItem(int ItemNo, const std::string& FileName, std::string Stored, const TZADiskEntry& Disk);

  // A new empty temporary file "FC..." made through Files in TempDir or the
  // system's folder; its name, and in Stream the file open read-write.  Throws
  // EZAException NativeCannotCreateFile (Owner names the archiver).
  static std::string MakeTempFileName(TZAFileSystem& Files, const std::string& TempDir, const TComponent* Owner,
                                      std::unique_ptr<TStream>& Stream);
  // A new empty file in TempDir or the system's folder that nobody sees and that
  // is gone when it is freed, or the process killed (made without a name where
  // the file system can; else an "FC..." file, removed when freed).  Throws as
  // MakeTempFileName does.
  std::unique_ptr<TZAUnpublishedFile> MakeTempFile() const;
  // The open-mode share flags of a source file for ShareMode.
  static int GetShareModeFlags(TZAFileShareMode ShareMode);

 private:
  // One attempt at it: Done, Cancelled or Aborted; a failure of the item is thrown.
  TZAOutcome WriteNewItemOnce(int Index, TZAPackedFeed* Packed);
  void FillNewItemFields(int ItemNo, std::string Stored, const std::string& SrcFileName, bool IsFolder, int Attr,
                         uint32_t DosTime);
  // Whether new data of Item are encrypted with AES.
  bool WritesAes(const TDirItem& Item) const;
  // The disk-full event for a temporary file of the archive: true to go on.
  bool AskDiskFullRetry();

  TZAOperationContext& FContext;
  const TComponent* FOwner;
  TZADirManager& FDir;
  std::unique_ptr<TZAArchiveWriter>& FArchive;
  const TZANewItemSettings FSettings;
  TZAWorkProgress FWork;
  const TZANewItemHooks FHooks;
};
