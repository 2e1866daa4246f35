// TZAArchiveOpener: an archive file made the open one - an existing archive found
// by its end record (the last volume of a split or spanned set, with the set's
// spanning mode detected), or a new one created (in memory, as a first volume, or
// over a file that holds something, which the first commit replaces in place).
//
// It leaves the opened pieces where the archiver keeps them: the archive's stream
// (its writer), the directory manager over it, the volume it stands on and the
// spanning mode found.  A failure leaves the archiver closed.
#pragma once

#include <string>

class TZABaseArchiver;
struct TZAOperationContext;

class TZAArchiveOpener {
 public:
  // Opens the archive Arc names (its FileName, InMemory and FileOpenMode); every
  // file looked at or opened goes through Context.
  TZAArchiveOpener(TZABaseArchiver& Arc, TZAOperationContext& Context);

  // Creates (FileOpenMode fmCreate, or in memory) or opens the archive, reads its
  // directory (a single file under its shared lock, waited for at most
  // BusyTimeout), and stamps a file on the disk.  False, nothing opened, when
  // the journal of an update killed since the caller looked for one stands beside
  // the archive: it is to be rolled back first.  Throws EZAArchiveBusy (a commit
  // did not end in time), EZAException NativeOpenDamagedArchive (no end record,
  // OpenCorruptedArchives off), NativeRecoverDirFailed (the last volume of a split
  // set without a valid end record), NativeVolumeOpenFailed (a volume request
  // cancelled), NativeCannotCreateFile, and the directory reader's errors.
  bool InternalOpenArchive();
  // A new, empty archive: in memory, over a file that holds something (replaced
  // in place by the first commit), or as the first volume of a new file or set.
  void CreateNewArchive();
  // A new archive over a file that holds something replaces it in place, through
  // the first commit's journal: the file is opened as it stands.
  bool ReplacesFileInPlace() const;
  void OpenFileToReplace();
  // Opens SFXStub once when set: the platform's EFOpenError when it cannot be read.
  void CheckStubReadable() const;
  // Opening an existing archive file: the last volume of a split or spanned set,
  // found by its end record.
  void OpenExistingArchive();
  // The spanning mode of the archive just opened, from its end record and the
  // volume files beside it (may invert AdvancedNaming).
  void DetectSpanningMode();
  // The first volume of a split set that FileName would be the last volume of,
  // when its file lies beside FileName (either naming, or the .exe of a
  // self-extracting set); empty otherwise.
  std::string SplitSetFirstVolume() const;
  // Name is the last volume of a multi-volume set: its end record says so.
  bool IsLastOfVolumeSet(const std::string& Name) const;

 private:
  // The archiver, for the open archive it keeps (DMHandle, the archive writer,
  // the volume number, the spanning mode and the settings in its state), for
  // OpenVolume (which reading and the volume writer share, with its disk
  // requests) and for ReleaseArchive and StampArchive.
  // Takes the shared lock of a single-file archive just opened (EZAArchiveBusy when
  // a commit holds it longer than BusyTimeout), for its directory to be read.
  void LockForReading();
  void UnlockAfterReading();

  TZABaseArchiver& FArc;
  TZAOperationContext& FContext;
  bool FReadLocked = false;
};
