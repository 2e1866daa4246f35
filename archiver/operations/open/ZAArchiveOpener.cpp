// The archive opener (see ZAArchiveOpener.h).
#include "archiver/operations/open/ZAArchiveOpener.h"

#include <memory>
#include <vector>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveLock.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/io/ZAUnreadableBytes.h"
#include "archiver/internal/io/ZAUpdateJournal.h"
#include "archiver/internal/support/ZANamedFailures.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/archive/ZAOpenArchive.h"
#include "archiver/operations/open/ZAVolumeNames.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// The mode a file replaced in place is opened with: read-write, others may read.
constexpr uint16_t ModeReadWriteDenyWrite = fmOpenReadWrite | fmShareDenyWrite;

}  // namespace

TZAArchiveOpener::TZAArchiveOpener(TZAOpenArchive& Open, const TZAArchiverSettings& Settings, TZAVolumesFound Volumes,
                                   TZADirHost& DirHost, TZAOperationContext& Context, const TComponent* Owner,
                                   TZAOpenSteps Steps)
    : FOpen(Open),
      FSettings(Settings),
      FVolumes(Volumes),
      FDirHost(DirHost),
      FContext(Context),
      FOwner(Owner),
      FSteps(std::move(Steps)) {}

// ------------------------------------------------------------------ the open dispatch

bool TZAArchiveOpener::InternalOpenArchive() {
  FOpen.FArchiveStamp.reset();
  FReplacesFile = false;
  const std::string& fileName = FSettings.ArchiveName;
  // The file as it stands before any of it is read: a writer that changes it
  // meanwhile leaves it without a stamp.
  platform::FileState before;
  const bool known = !FSettings.InMemory && FContext.Files.NamedFileState(fileName, before);
  try {
    if (FOpen.FileOpenMode == fmCreate || FSettings.InMemory) {
      CreateNewArchive();
      // A file emptied now is this archiver's own; one that the first commit
      // replaces must still be as it stood then.
      StampArchive(FReplacesFile && known ? &before : nullptr);
      return true;
    }
    FVolumes.SpanningMode = TZASpanningMode::smNone;
    FOpen.FVolumeNumberInfo.Init();
    OpenExistingArchive();
    // A journal seen under the shared lock is no commit's under way (that would
    // hold the exclusive lock): its writer was killed since the open looked for it.
    if (FReadLocked && TZAUpdateJournal::Exists(FContext.Files, fileName)) {
      UnlockAfterReading();
      FSteps.ReleaseOpened();
      return false;
    }
    TZADirManager& dir = *FOpen.Dir;
    if (!FoundCentralDirEnd(dir) && !FSettings.OpenCorruptedArchives) {
      // Bytes the disk could not read may hide the end record: that is the damage.
      const std::vector<TZAByteRange>& unreadable = dir.Unreadable;
      if (unreadable.empty()) throw EZAException(NativeOpenDamagedArchive, FOwner);
      throw EZAException(NativeOpenDamagedArchive, FOwner,
                         TZAMessageText{EZAException::TextOf(NativeOpenDamagedArchive, {}) + ": " +
                                        UnreadableBytesText(unreadable) + " at the end of " + fileName});
    }
    // The last volume of a split set without a valid end record holds only the set's
    // last items: rebuilt on its own, it would pass for the whole archive.
    if (dir.CentralDirEnd.signature == 0) {
      const std::string first = SplitSetFirstVolume();
      if (!first.empty())
        throw EZAException(NativeRecoverDirFailed, nullptr,
                           TZAMessageText{EZAException::TextOf(NativeRecoverDirFailed, {}) + ": " + fileName +
                                          " is the last volume of a split archive (its first volume is " + first +
                                          ") and holds no valid end record"});
    }
    try {
      dir.LoadDir();
    } catch (const EZAException& e) {
      // The directory knows the archive's bytes, not its name.
      if (e.NativeError() != NativeInvalidArchiveFile) throw;
      const std::vector<TZAByteRange>& unreadable = dir.Unreadable;
      if (!unreadable.empty())
        throw NoItemFound(fileName, "holds no item that can be read: " + UnreadableBytesText(unreadable));
      throw NoItemFound(fileName, "has no central directory that can be read, and no item's local header");
    }
    // Read under the lock, the archive is stamped as read; without it, only when it
    // stood still meanwhile.
    if (FReadLocked)
      StampArchive();
    else if (known)
      StampArchive(&before);
    UnlockAfterReading();
  } catch (...) {
    UnlockAfterReading();
    FSteps.ReleaseOpened();
    throw;
  }
  return true;
}

void TZAArchiveOpener::LockForReading() {
  if (FVolumes.SpanningMode != TZASpanningMode::smNone || !FOpen.Writer) return;
  if (!LockArchiveSharedWithin(FContext.Files, FOpen.Writer->Base(), FSettings.BusyTimeout))
    throw EZAArchiveBusy(FSettings.ArchiveName, FOwner);
  FReadLocked = true;
}

void TZAArchiveOpener::UnlockAfterReading() {
  if (!FReadLocked) return;
  FReadLocked = false;
  if (FOpen.Writer) FContext.Files.Unlock(FOpen.Writer->Base());
}

TStream* TZAArchiveOpener::ArchiveStream() const { return FOpen.Writer ? &FOpen.Writer->Stream() : nullptr; }

void TZAArchiveOpener::StampArchive(const platform::FileState* Before) {
  FOpen.Stamp(FContext.Files, !FSettings.InMemory && FVolumes.SpanningMode == TZASpanningMode::smNone, Before);
}

// ------------------------------------------------------------------ a new archive

void TZAArchiveOpener::CheckStubReadable(TZAFileSystem& Files, const std::string& Stub) {
  if (!Stub.empty()) Files.OpenFile(Stub, fmOpenRead | fmShareDenyNone);
}

void TZAArchiveOpener::CreateNewArchive() {
  // A stub that cannot be read fails the creation before the file is emptied.
  CheckStubReadable(FContext.Files, FSettings.SFXStub);
  if (FSettings.InMemory) {
    FSteps.HoldArchiveStream(std::make_unique<TZAArchiveWriter>(std::make_unique<TMemoryStream>()));
  } else if (ReplacesFileInPlace()) {
    OpenFileToReplace();
    FOpen.Dir = std::make_unique<TZADirManager>(ArchiveStream(), true, FDirHost, true);
    FReplacesFile = true;
    return;
  } else {
    TZAVolumeNumberInfo first;
    first.SetFirstVolume(true);
    FSteps.OpenVolumeAsAsked(first);
  }
  FOpen.Dir = std::make_unique<TZADirManager>(ArchiveStream(), true, FDirHost);
  // A self-extracting archive is a program: it runs as its stub does, as a copy
  // MakeSFX makes does.
  if (!FSettings.InMemory && !FSettings.SFXStub.empty())
    FContext.Files.CopyPermissions(FSettings.SFXStub, FOpen.VolumeFileName);
}

bool TZAArchiveOpener::ReplacesFileInPlace() const {
  // The volumes of a new set are files of their own; an empty file loses nothing
  // when it is emptied at once.
  if (FVolumes.SpanningMode != TZASpanningMode::smNone) return false;
  platform::FileState state;
  return FContext.Files.NamedFileState(FSettings.ArchiveName, state) && state.size > 0;
}

void TZAArchiveOpener::OpenFileToReplace() {
  const std::string& fileName = FSettings.ArchiveName;
  std::unique_ptr<TStream> file;
  try {
    file = FContext.Files.OpenFile(fileName, ModeReadWriteDenyWrite);
  } catch (const EStreamError& failure) {
    throw WithSystemReason(NativeCannotCreateFile, FOwner, fileName, SystemReasonOf(failure));
  }
  FSteps.HoldArchiveStream(std::make_unique<TZAArchiveWriter>(std::move(file)));
  FOpen.VolumeFileName = fileName;
}

// ------------------------------------------------------------------ an existing archive

void TZAArchiveOpener::OpenExistingArchive() {
  const std::string& fileName = FSettings.ArchiveName;
  FOpen.FSelfExtractingSet = false;
  bool found = false;
  do {
    FOpen.Dir.reset();
    FOpen.FVolumeNumberInfo.Init();
    TZAVolumeNumberInfo last;
    last.SetLastVolume(true);
    if (!FContext.Files.FileExists(fileName) && FContext.Files.IsRemovablePath(fileName))
      FVolumes.SpanningMode = TZASpanningMode::smSpanning;
    FSteps.OpenVolumeAsAsked(last);
    // A commit under way holds the exclusive lock: its archive is read before it
    // begins or after it has ended, never half written.
    if (!FReadLocked) LockForReading();
    FOpen.Dir = std::make_unique<TZADirManager>(ArchiveStream(), false, FDirHost);
    // Only a real end record counts while the volumes are looked for.
    found = FoundCentralDirEnd(*FOpen.Dir);
    DetectSpanningMode();
  } while (!found && FVolumes.SpanningMode != TZASpanningMode::smNone);
}

bool TZAArchiveOpener::FoundCentralDirEnd(TZADirManager& Dir) const {
  int64_t offset = -1;
  return Dir.FindCentralDirEnd(Dir.CentralDirEnd, offset,
                               FSettings.ZipFormat ? ZipCentralDirEndSignature : NativeCentralDirEndSignature);
}

void TZAArchiveOpener::DetectSpanningMode() {
  const std::string& fileName = FSettings.ArchiveName;
  TZASpanningMode& mode = FVolumes.SpanningMode;
  const bool nativeFormat = IsNativeFormatMethod(FSettings.CompressionMethod);
  const TZAZipCentralDirEnd& end = FOpen.Dir->CentralDirEnd;
  if (end.signature == 0 || !FoundCentralDirEnd(*FOpen.Dir)) {
    mode = FContext.Files.IsRemovablePath(fileName) ? TZASpanningMode::smSpanning : TZASpanningMode::smNone;
    // The first volume of a self-extracting split set holds no end record: its
    // last volume, beside it, is read instead.
    if (mode == TZASpanningMode::smNone && IsExeFileName(fileName)) {
      const TZAVolumeNaming naming{TZASpanningMode::smSplitting, false, true, nativeFormat};
      if (IsLastOfVolumeSet(ExistingVolumeFile(FContext.Files, VolumeFileNameFor(fileName, -1, naming)))) {
        mode = TZASpanningMode::smSplitting;
        FOpen.FSelfExtractingSet = true;
      }
    }
    return;
  }
  const int n = end.diskNumber;
  if (n == 0) {
    mode = TZASpanningMode::smNone;
    return;
  }
  const bool selfExtracting = IsExeFileName(fileName) || FOpen.FSelfExtractingSet;
  const auto volumeExists = [&](int Number, bool Advanced, bool SelfExtracting) {
    const TZAVolumeNaming naming{TZASpanningMode::smSplitting, Advanced, SelfExtracting, nativeFormat};
    return FContext.Files.FileExists(ExistingVolumeFile(FContext.Files, VolumeFileNameFor(fileName, Number, naming)));
  };
  TZASpanningOptions& options = FVolumes.SpanningOptions;
  for (const bool advanced : {options.AdvancedNaming(), !options.AdvancedNaming()}) {
    // Read by its last volume "name.zip", a set is self-extracting when its first
    // volume is "name.exe" and no "name.z01" stands beside it.
    const bool exeFirst = !selfExtracting && !volumeExists(0, advanced, false) && volumeExists(0, advanced, true);
    if (volumeExists(n - 1, advanced, selfExtracting || (exeFirst && n == 1))) {
      mode = TZASpanningMode::smSplitting;
      options.SetAdvancedNaming(advanced);
      FOpen.FSelfExtractingSet = FOpen.FSelfExtractingSet || exeFirst;
      return;
    }
  }
  std::string lower = fileName;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  mode = lower.find(".exe") != std::string::npos ? TZASpanningMode::smNone : TZASpanningMode::smSpanning;
}

std::string TZAArchiveOpener::SplitSetFirstVolume() const {
  const std::string& fileName = FSettings.ArchiveName;
  const bool nativeFormat = IsNativeFormatMethod(FSettings.CompressionMethod);
  for (const bool advanced : {false, true}) {
    const TZAVolumeNaming naming{TZASpanningMode::smSplitting, advanced, false, nativeFormat};
    const std::string first = ExistingVolumeFile(FContext.Files, VolumeFileNameFor(fileName, 0, naming));
    if (FContext.Files.FileExists(first)) return first;
  }
  // A self-extracting set's first volume is "name.exe" beside its last, "name.zip".
  if (!IsExeFileName(fileName)) {
    const TZAVolumeNaming naming{TZASpanningMode::smSplitting, false, true, nativeFormat};
    const std::string first = ExistingVolumeFile(FContext.Files, VolumeFileNameFor(fileName, 0, naming));
    if (FContext.Files.FileExists(first)) return first;
  }
  return {};
}

bool TZAArchiveOpener::IsLastOfVolumeSet(const std::string& Name) const {
  if (!FContext.Files.FileExists(Name)) return false;
  try {
    const std::unique_ptr<TStream> stream = FContext.Files.OpenFile(Name, fmOpenRead | fmShareDenyNone);
    TZADirManager probe(stream.get(), false, FDirHost);
    return FoundCentralDirEnd(probe) && probe.CentralDirEnd.diskNumber != 0;
  } catch (const EStreamError&) {
    return false;
  }
}
