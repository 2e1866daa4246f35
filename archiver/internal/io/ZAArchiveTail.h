// TZAArchiveTail: the bytes of an archive from the point a commit rewrites, held
// aside until the commit is complete.
//
// A commit keeps the archive's records in front of its rewrite point where they are
// and writes everything after it anew: kept records copied back from the tail, new
// items, the directory.  Until the new directory is on the medium, the tail is the
// only copy of those old bytes, so every failure, cancel or abort puts it back.
// For an archive file it is the update journal beside the archive
// (ZAUpdateJournal.h), which also survives a kill; for a caller's stream or an
// archive in memory it lives in a temporary file when records follow the rewrite
// point, or in memory when only the old directory does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archiver/internal/io/ZAUpdateJournal.h"
#include "platform/Streams.h"

class TZAFileSystem;

class TZAArchiveTail {
 public:
  // Saves Archive's bytes from Start to its end into Holder: a memory stream, or
  // the new, empty temporary file FileName of FileSystem, flushed to the medium
  // before this returns and deleted through FileSystem by Discard.  Throws
  // EStreamError when the bytes cannot be saved; the archive is untouched then.
  TZAArchiveTail(TStream& Archive, int64_t Start, std::unique_ptr<TStream> Holder,
                 const std::string& FileName = {}, TZAFileSystem* FileSystem = nullptr);
  // The tail held by an update journal written already.
  explicit TZAArchiveTail(std::unique_ptr<TZAUpdateJournal> Journal);
  // Deletes a temporary file left (Discard not called).
  ~TZAArchiveTail();
  TZAArchiveTail(const TZAArchiveTail&) = delete;
  TZAArchiveTail& operator=(const TZAArchiveTail&) = delete;

  // Where the tail began in the archive.
  int64_t Start() const { return FStart; }
  // The saved bytes; offset 0 is the archive's offset Start.
  TStream& Bytes();
  // Puts the archive back as it was (cut at Start, the tail written back); a
  // journal's archive is flushed too (EWriteError when that fails: the journal
  // then stays for the next open to roll back again).
  void RestoreInto(TStream& Archive);
  // The commit is complete: the saved bytes go.  For a journal this is the commit
  // point, and what became of it is told (Kept: the tail is still there to be
  // put back); the other holders are always Removed.
  TZAUpdateJournal::TRemoval Discard();
  // A rollback could not be completed or made durable: the saved bytes are closed
  // but left on disk (a journal for the next open, a temporary file as it is).
  void KeepForNextOpen();

 private:
  int64_t FStart;
  std::string FFileName;
  TZAFileSystem* FFileSystem;
  std::unique_ptr<TStream> FBytes;
  std::unique_ptr<TZAUpdateJournal> FJournal;
};
