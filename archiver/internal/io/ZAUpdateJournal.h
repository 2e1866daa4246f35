// The update journal: the saved tail of a commit, kept beside the archive so that
// an update killed halfway can be rolled back by the next open.
//
// A commit rewrites an archive in place from its rewrite point on.  Before the
// first byte of the archive changes, the bytes from that point to the end go into
// "<archive>-journal" in the same folder (so on the same file system), written and
// flushed to the medium together with the folder.  When the new archive is complete
// and flushed, the journal is deleted: that deletion is the commit point.
//
// Layout (little-endian):
//    0  magic "ZAJRNL01"                      8
//    8  archive size before the update        8
//   16  offset the tail was taken from        8
//   24  tail length                           8
//   32  CRC-32 of the tail bytes              4
//   36  CRC-32 of bytes 0..35                 4
//   40  the tail bytes
// A journal whose header or tail does not check out was never finished, which
// means the archive was never touched: it is simply removed.  An archive that
// already holds the journal's bytes (a rollback that could not remove its
// journal, an update killed before it touched the archive) is not written again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Streams.h"

class TZAFileSystem;

// A finished journal stays beside an archive that holds its old bytes (rolled
// back now or before) because it cannot be deleted: its folder takes no change.
class EZAJournalStays : public EWriteError {
 public:
  EZAJournalStays(const std::string& JournalName, int Error);
  const std::string& JournalName() const { return FJournalName; }
  // The errno of the failed deletion (0 when none was told).
  int Error() const { return FError; }

 private:
  std::string FJournalName;
  int FError;
};

class TZAUpdateJournal {
 public:
  // The journal's name for ArchiveName.
  static std::string NameFor(const std::string& ArchiveName);

  // Writes the journal of Archive's bytes from Start to its end and makes it
  // durable (the file and its folder).  Throws EStreamError when it cannot (a
  // journal already there included); nothing is left behind then.
  TZAUpdateJournal(TZAFileSystem& FileSystem, const std::string& ArchiveName, TStream& Archive,
                   int64_t Start);
  // Removes a journal that was neither committed nor restored.
  ~TZAUpdateJournal();
  TZAUpdateJournal(const TZAUpdateJournal&) = delete;
  TZAUpdateJournal& operator=(const TZAUpdateJournal&) = delete;

  int64_t Start() const { return FStart; }
  int64_t TailSize() const { return FTailSize; }
  // The saved tail as a stream: offset 0 is the archive's offset Start.
  TStream& Tail() { return *FTailView; }

  // Puts the archive back to its bytes before the update and flushes it; throws
  // EStreamError when it cannot (a journal already removed or left included).
  void RestoreInto(TStream& Archive);

  // What became of a journal that was to be deleted.
  enum class TRemoval {
    // Gone, and its folder flushed.
    Removed,
    // Gone, but its folder could not be flushed: after a crash of the machine it
    // may stand there again, and the next open would roll the update back.
    NotDurable,
    // It could not be deleted: it stays open and readable, and a later open would
    // roll the update back.
    Kept,
  };
  // Deletes the journal and flushes its folder: the commit point.
  TRemoval Remove();
  // Closes the journal and leaves it on disk, for the next open to roll back.
  void Leave();

  // Before an archive is opened or committed to: when a finished journal lies
  // beside it, Archive (opened read-write, locked by the caller) gets its old
  // bytes back unless it holds them already; then any journal is removed.  True
  // when there was a journal.  Throws EZAJournalStays when the journal cannot be
  // removed, another EStreamError when the archive cannot be rolled back.
  static bool RollBackInterrupted(TZAFileSystem& FileSystem, const std::string& ArchiveName,
                                  TStream& Archive);
  // True when a journal lies beside ArchiveName.
  static bool Exists(TZAFileSystem& FileSystem, const std::string& ArchiveName);

 private:
  TZAFileSystem& FFileSystem;
  std::string FName;
  std::unique_ptr<TStream> FFile;
  std::unique_ptr<TStream> FTailView;
  int64_t FSizeBefore = 0;
  int64_t FStart = 0;
  int64_t FTailSize = 0;
  bool FOpen = false;
};
