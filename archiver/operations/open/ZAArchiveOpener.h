// TZAArchiveOpener: an archive file made the open one - an existing archive found
// by its end record (the last volume of a split or spanned set, with the set's
// spanning mode detected), or a new one created (in memory, as a first volume, or
// over a file that holds something, which the first commit replaces in place).
//
// It fills the open archive it is given (TZAOpenArchive: the archive's stream and
// writer, the directory manager over it, the volume it stands on, its stamp) and
// finds the spanning mode of an existing one; the archiver holds what it opened.
// A failure of an existing archive's open leaves nothing open.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "archiver/ZAOptions.h"
#include "archiver/ZATypes.h"
#include "archiver/operations/ZAArchiverSettings.h"

class TComponent;
class TStream;
class TZADirHost;
class TZADirManager;
class TZAArchiveWriter;
class TZAFileSystem;
struct TZAOpenArchive;
struct TZAOperationContext;
namespace platform {
struct FileState;
}

// What an open finds out about the archive's volumes, for the archiver to keep as
// its own: the spanning mode, and which naming the volumes of a split set use.
// The archiver's volume steps read them as the open goes on.
struct TZAVolumesFound {
  TZASpanningMode& SpanningMode;
  TZASpanningOptions& SpanningOptions;
};

// The archiver's own steps that an open takes.
struct TZAOpenSteps {
  // Makes the volume Info names the open one (a volume request, with the
  // archiver's events, where the spanning mode asks for disks).
  std::function<void(const TZAVolumeNumberInfo& Info)> OpenVolumeAsAsked;
  // Makes Writer the open archive's, its writes asking the archiver's disk-full
  // question.
  std::function<void(std::unique_ptr<TZAArchiveWriter> Writer)> HoldArchiveStream;
  // Lets go of what was opened: the stream, the directory, the stamp.
  std::function<void()> ReleaseOpened;
};

class TZAArchiveOpener {
 public:
  // Opens into Open the archive Settings names (ArchiveName, InMemory, with Open's
  // FileOpenMode); directories are read with DirHost, every file looked at or
  // opened goes through Context, and errors name Owner.
  TZAArchiveOpener(TZAOpenArchive& Open, const TZAArchiverSettings& Settings, TZAVolumesFound Volumes,
                   TZADirHost& DirHost, TZAOperationContext& Context, const TComponent* Owner, TZAOpenSteps Steps);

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
  // The archive just created replaces a file that holds something, in place,
  // through its first commit's journal.
  bool ReplacesFile() const { return FReplacesFile; }
  // Opens the stub Stub once when there is one: the platform's EFOpenError when it
  // cannot be read.
  static void CheckStubReadable(TZAFileSystem& Files, const std::string& Stub);

 private:
  // A new, empty archive: in memory, over a file that holds something (replaced
  // in place by the first commit), or as the first volume of a new file or set.
  void CreateNewArchive();
  // A new archive over a file that holds something replaces it in place, through
  // the first commit's journal: the file is opened as it stands.
  bool ReplacesFileInPlace() const;
  void OpenFileToReplace();
  // Opening an existing archive file: the last volume of a split or spanned set,
  // found by its end record.
  void OpenExistingArchive();
  // Dir's end record was found where the format puts one, into its CentralDirEnd
  // (damage that OpenCorruptedArchives reads past does not count).
  bool FoundCentralDirEnd(TZADirManager& Dir) const;
  // The spanning mode of the archive just opened, from its end record and the
  // volume files beside it (may invert AdvancedNaming).
  void DetectSpanningMode();
  // The first volume of a split set that the archive would be the last volume of,
  // when its file lies beside it (either naming, or the .exe of a self-extracting
  // set); empty otherwise.
  std::string SplitSetFirstVolume() const;
  // Name is the last volume of a multi-volume set: its end record says so.
  bool IsLastOfVolumeSet(const std::string& Name) const;
  // Takes the shared lock of a single-file archive just opened (EZAArchiveBusy when
  // a commit holds it longer than BusyTimeout), for its directory to be read.
  void LockForReading();
  void UnlockAfterReading();
  // The archive's stream as the directory reads and writes it; nullptr when none.
  TStream* ArchiveStream() const;
  // Stamps the archive file just opened; with Before, only when it still is as it
  // stood before it was read.
  void StampArchive(const platform::FileState* Before = nullptr);

  TZAOpenArchive& FOpen;
  const TZAArchiverSettings FSettings;
  TZAVolumesFound FVolumes;
  TZADirHost& FDirHost;
  TZAOperationContext& FContext;
  const TComponent* FOwner;
  TZAOpenSteps FSteps;
  bool FReadLocked = false;
  bool FReplacesFile = false;
};
