// TZAOpenArchive: what an open archive is, apart from the archiver that opened it
// and from the operation running on it: its directory, its stream and the writer
// every byte reaches it by, the stamp taken when it was read, and which volume is
// open (and, while a new set is written, which volumes this archiver made and
// the ledger that lists them).
//
// The archiver holds one for its whole life; closing empties it.  An operation is
// given it (or nothing, when no archive is open) in place of the archiver, so that
// it reads the archive and never the archiver's own state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archiver/ZAOptions.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/io/ZAArchiveStamp.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/io/ZAVolumeLedger.h"
#include "platform/FileSystem.h"

class TZAFileSystem;

struct TZAOpenArchive {
  // The directory reader and writer (the archiver's DMHandle is this slot).
  std::unique_ptr<TZADirManager> Dir;
  // The archive's stream and the one road its bytes are written by: a file or
  // memory stream owned here, or the caller's stream, never freed here (the
  // archiver's FArchive is this slot).  Declared after Dir: it goes first.
  std::unique_ptr<TZAArchiveWriter> Writer;
  // The open archive file as it was read, or as the last commit left it; none
  // for an archive that is no file or is not updated in place.
  std::unique_ptr<TZAArchiveStamp> FArchiveStamp;

  // ---------------------------------------------------------------- volumes
  // The volume file now open (the archive's own name without volumes).
  std::string VolumeFileName;
  TZAVolumeNumberInfo FVolumeNumberInfo{};
  // The open-mode word of the archive file: fmCreate creates, else access and share bits.
  uint16_t FileOpenMode = 0;
  // The split set being read is self-extracting: its first volume is "name.exe"
  // (found beside its last, "name.zip", or opened by that name).
  bool FSelfExtractingSet = false;
  // The volume files created since the archive was opened, in order (a new
  // multi-volume archive); a failed commit deletes them.
  std::vector<std::string> FCreatedVolumes;
  // Which files hold the finished volumes of the set being written, as each was
  // left: a disk offered for the next volume that still holds one of them was
  // not changed, and writing there would destroy that volume.
  std::vector<platform::FileState> FFinishedVolumes;
  // The set being written got its directory and its last volume its name: only
  // then may its volumes outlive the archiver.
  bool FVolumeSetFinished = false;
  // The ledger of the set being written, held while it is (none on a removable
  // drive, whose disks must be free to change).
  std::unique_ptr<TZAVolumeLedger> FVolumeLedger;

  // The directory's end record places it on a volume other than the first.
  bool DirectorySpansVolumes() const {
    return Dir && (Dir->CentralDirEnd.diskNumber != 0 || Dir->CentralDirEnd.startDiskNumber != 0);
  }
  // Whether FileName is the file the archive lives in: ArchiveName, or the file
  // of a caller's file stream; never for an archive in memory (InMemory) or none.
  bool IsFile(TZAFileSystem& Files, const std::string& ArchiveName, bool InMemory,
              const std::string& FileName) const;

  // ---------------------------------------------------------------- updates
  // The archive comment as the outermost update began (Dir's RBCDir holds the items).
  std::string RollbackComment;
  // The live directory and the comment given back the update's snapshot (nothing
  // without a directory): the changes of a cancelled or failed update gone.
  void RestoreSnapshot();
  // Stamps the archive file (ZAArchiveStamp.h) when it is OneFile, a single file
  // on the file system and no caller's stream; with Before (its state by name
  // before it was first read), a file that changed while it was read gets no stamp,
  // so that no commit trusts what was read.
  void Stamp(TZAFileSystem& Files, bool OneFile, const platform::FileState* Before = nullptr);
  // Whether the archive file, ArchiveName, is as stamped (false without a stamp).
  bool IsAsStamped(TZAFileSystem& Files, const std::string& ArchiveName) const;
};
