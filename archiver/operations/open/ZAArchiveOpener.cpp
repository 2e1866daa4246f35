// The archive opener (see ZAArchiveOpener.h).
#include "archiver/operations/open/ZAArchiveOpener.h"

#include <memory>
#include <vector>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZABaseArchiver.h"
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
#include "archiver/operations/open/ZAVolumeNames.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// The mode a file replaced in place is opened with: read-write, others may read.
constexpr uint16_t ModeReadWriteDenyWrite = fmOpenReadWrite | fmShareDenyWrite;

}  // namespace

TZAArchiveOpener::TZAArchiveOpener(TZABaseArchiver& Arc, TZAOperationContext& Context) : FArc(Arc), FContext(Context) {}

// ------------------------------------------------------------------ the open dispatch

bool TZAArchiveOpener::InternalOpenArchive() {
  TZAArchiverState& state = *FArc.FState;
  FArc.FOpenArchive->FArchiveStamp.reset();
  state.FReplacePending = false;
  state.FReplaceFailed = false;
  // The file as it stands before any of it is read: a writer that changes it
  // meanwhile leaves it without a stamp.
  platform::FileState before;
  const bool known = !state.FInMemory && FContext.Files.NamedFileState(state.FFileName, before);
  try {
    if (FArc.FOpenArchive->FileOpenMode == fmCreate || state.FInMemory) {
      CreateNewArchive();
      // A file emptied now is this archiver's own; one that the first commit
      // replaces must still be as it stood then.
      FArc.StampArchive(state.FReplacePending && known ? &before : nullptr);
      return true;
    }
    state.FSpanningMode = TZASpanningMode::smNone;
    FArc.FOpenArchive->FVolumeNumberInfo.Init();
    OpenExistingArchive();
    // A journal seen under the shared lock is no commit's under way (that would
    // hold the exclusive lock): its writer was killed since the open looked for it.
    if (FReadLocked && TZAUpdateJournal::Exists(FContext.Files, state.FFileName)) {
      UnlockAfterReading();
      FArc.ReleaseArchive();
      return false;
    }
    if (!FArc.DMHandle->HasCentralDirEnd() && !state.FOpenCorruptedArchives) {
      // Bytes the disk could not read may hide the end record: that is the damage.
      const std::vector<TZAByteRange>& unreadable = FArc.DMHandle->Unreadable;
      if (unreadable.empty()) throw EZAException(NativeOpenDamagedArchive, &FArc);
      throw EZAException(NativeOpenDamagedArchive, &FArc,
                         TZAMessageText{EZAException::TextOf(NativeOpenDamagedArchive, {}) + ": " +
                                        UnreadableBytesText(unreadable) + " at the end of " + state.FFileName});
    }
    // The last volume of a split set without a valid end record holds only the set's
    // last items: rebuilt on its own, it would pass for the whole archive.
    if (FArc.DMHandle->CentralDirEnd.signature == 0) {
      const std::string first = SplitSetFirstVolume();
      if (!first.empty())
        throw EZAException(NativeRecoverDirFailed, nullptr,
                           TZAMessageText{EZAException::TextOf(NativeRecoverDirFailed, {}) + ": " + state.FFileName +
                                          " is the last volume of a split archive (its first volume is " + first +
                                          ") and holds no valid end record"});
    }
    try {
      FArc.DMHandle->LoadDir();
    } catch (const EZAException& e) {
      // The directory knows the archive's bytes, not its name.
      if (e.NativeError() != NativeInvalidArchiveFile) throw;
      const std::vector<TZAByteRange>& unreadable = FArc.DMHandle->Unreadable;
      if (!unreadable.empty())
        throw NoItemFound(state.FFileName, "holds no item that can be read: " + UnreadableBytesText(unreadable));
      throw NoItemFound(state.FFileName, "has no central directory that can be read, and no item's local header");
    }
    // Read under the lock, the archive is stamped as read; without it, only when it
    // stood still meanwhile.
    if (FReadLocked)
      FArc.StampArchive();
    else if (known)
      FArc.StampArchive(&before);
    UnlockAfterReading();
  } catch (...) {
    UnlockAfterReading();
    FArc.ReleaseArchive();
    throw;
  }
  return true;
}

void TZAArchiveOpener::LockForReading() {
  TZAArchiverState& state = *FArc.FState;
  if (state.FSpanningMode != TZASpanningMode::smNone || !FArc.FArchive) return;
  if (!LockArchiveSharedWithin(FContext.Files, FArc.FArchive->Base(), state.FBusyTimeout))
    throw EZAArchiveBusy(state.FFileName, &FArc);
  FReadLocked = true;
}

void TZAArchiveOpener::UnlockAfterReading() {
  if (!FReadLocked) return;
  FReadLocked = false;
  if (FArc.FArchive) FContext.Files.Unlock(FArc.FArchive->Base());
}

// ------------------------------------------------------------------ a new archive

void TZAArchiveOpener::CheckStubReadable() const {
  const std::string& stub = FArc.FState->FSFXStub;
  if (!stub.empty()) FContext.Files.OpenFile(stub, fmOpenRead | fmShareDenyNone);
}

void TZAArchiveOpener::CreateNewArchive() {
  TZAArchiverState& state = *FArc.FState;
  // A stub that cannot be read fails the creation before the file is emptied.
  CheckStubReadable();
  if (state.FInMemory) {
    FArc.AttachArchiveStream(std::make_unique<TZAArchiveWriter>(std::make_unique<TMemoryStream>()));
  } else if (ReplacesFileInPlace()) {
    OpenFileToReplace();
    FArc.DMHandle = std::make_unique<TZADirManager>(FArc.ArchiveStream(), true, *state.FDirHost, true);
    state.FReplacePending = true;
    return;
  } else {
    TZAVolumeNumberInfo first;
    first.SetFirstVolume(true);
    FArc.OpenVolume(first);
  }
  FArc.DMHandle = std::make_unique<TZADirManager>(FArc.ArchiveStream(), true, *state.FDirHost);
  // A self-extracting archive is a program: it runs as its stub does, as a copy
  // MakeSFX makes does.
  if (!state.FInMemory && !state.FSFXStub.empty()) FContext.Files.CopyPermissions(state.FSFXStub, FArc.FOpenArchive->VolumeFileName);
}

bool TZAArchiveOpener::ReplacesFileInPlace() const {
  // The volumes of a new set are files of their own; an empty file loses nothing
  // when it is emptied at once.
  if (FArc.FState->FSpanningMode != TZASpanningMode::smNone) return false;
  platform::FileState state;
  return FContext.Files.NamedFileState(FArc.FState->FFileName, state) && state.size > 0;
}

void TZAArchiveOpener::OpenFileToReplace() {
  const std::string& fileName = FArc.FState->FFileName;
  std::unique_ptr<TStream> file;
  try {
    file = FContext.Files.OpenFile(fileName, ModeReadWriteDenyWrite);
  } catch (const EStreamError& failure) {
    throw WithSystemReason(NativeCannotCreateFile, &FArc, fileName, SystemReasonOf(failure));
  }
  FArc.AttachArchiveStream(std::make_unique<TZAArchiveWriter>(std::move(file)));
  FArc.FOpenArchive->VolumeFileName = fileName;
}

// ------------------------------------------------------------------ an existing archive

void TZAArchiveOpener::OpenExistingArchive() {
  TZAArchiverState& state = *FArc.FState;
  const bool openCorrupted = state.FOpenCorruptedArchives;
  // Only a real end record counts while the volumes are looked for.
  state.FOpenCorruptedArchives = false;
  FArc.FOpenArchive->FSelfExtractingSet = false;
  try {
    bool found = false;
    do {
      FArc.DMHandle.reset();
      FArc.FOpenArchive->FVolumeNumberInfo.Init();
      TZAVolumeNumberInfo last;
      last.SetLastVolume(true);
      if (!FContext.Files.FileExists(state.FFileName) && FContext.Files.IsRemovablePath(state.FFileName))
        state.FSpanningMode = TZASpanningMode::smSpanning;
      FArc.OpenVolume(last);
      // A commit under way holds the exclusive lock: its archive is read before it
      // begins or after it has ended, never half written.
      if (!FReadLocked) LockForReading();
      FArc.DMHandle = std::make_unique<TZADirManager>(FArc.ArchiveStream(), false, *state.FDirHost);
      found = FArc.DMHandle->HasCentralDirEnd();
      DetectSpanningMode();
    } while (!found && state.FSpanningMode != TZASpanningMode::smNone);
  } catch (...) {
    state.FOpenCorruptedArchives = openCorrupted;
    throw;
  }
  state.FOpenCorruptedArchives = openCorrupted;
}

void TZAArchiveOpener::DetectSpanningMode() {
  TZAArchiverState& state = *FArc.FState;
  const bool nativeFormat = IsNativeFormatMethod(FArc.FCompressionMethod);
  const TZAZipCentralDirEnd& end = FArc.DMHandle->CentralDirEnd;
  if (end.signature == 0 || !FArc.DMHandle->HasCentralDirEnd()) {
    state.FSpanningMode =
        FContext.Files.IsRemovablePath(state.FFileName) ? TZASpanningMode::smSpanning : TZASpanningMode::smNone;
    // The first volume of a self-extracting split set holds no end record: its
    // last volume, beside it, is read instead.
    if (state.FSpanningMode == TZASpanningMode::smNone && TZABaseArchiver::HasExeExtension(state.FFileName)) {
      const TZAVolumeNaming naming{TZASpanningMode::smSplitting, false, true, nativeFormat};
      if (IsLastOfVolumeSet(ExistingVolumeFile(FContext.Files, VolumeFileNameFor(state.FFileName, -1, naming)))) {
        state.FSpanningMode = TZASpanningMode::smSplitting;
        FArc.FOpenArchive->FSelfExtractingSet = true;
      }
    }
    return;
  }
  const int n = end.diskNumber;
  if (n == 0) {
    state.FSpanningMode = TZASpanningMode::smNone;
    return;
  }
  const bool selfExtracting = TZABaseArchiver::HasExeExtension(state.FFileName) || FArc.FOpenArchive->FSelfExtractingSet;
  const auto volumeExists = [&](int Number, bool Advanced, bool SelfExtracting) {
    const TZAVolumeNaming naming{TZASpanningMode::smSplitting, Advanced, SelfExtracting, nativeFormat};
    return FContext.Files.FileExists(
        ExistingVolumeFile(FContext.Files, VolumeFileNameFor(state.FFileName, Number, naming)));
  };
  for (const bool advanced : {state.FSpanningOptions.AdvancedNaming(), !state.FSpanningOptions.AdvancedNaming()}) {
    // Read by its last volume "name.zip", a set is self-extracting when its first
    // volume is "name.exe" and no "name.z01" stands beside it.
    const bool exeFirst = !selfExtracting && !volumeExists(0, advanced, false) && volumeExists(0, advanced, true);
    if (volumeExists(n - 1, advanced, selfExtracting || (exeFirst && n == 1))) {
      state.FSpanningMode = TZASpanningMode::smSplitting;
      state.FSpanningOptions.SetAdvancedNaming(advanced);
      FArc.FOpenArchive->FSelfExtractingSet = FArc.FOpenArchive->FSelfExtractingSet || exeFirst;
      return;
    }
  }
  std::string lower = state.FFileName;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  state.FSpanningMode = lower.find(".exe") != std::string::npos ? TZASpanningMode::smNone : TZASpanningMode::smSpanning;
}

std::string TZAArchiveOpener::SplitSetFirstVolume() const {
  const std::string& fileName = FArc.FState->FFileName;
  const bool nativeFormat = IsNativeFormatMethod(FArc.FCompressionMethod);
  for (const bool advanced : {false, true}) {
    const TZAVolumeNaming naming{TZASpanningMode::smSplitting, advanced, false, nativeFormat};
    const std::string first = ExistingVolumeFile(FContext.Files, VolumeFileNameFor(fileName, 0, naming));
    if (FContext.Files.FileExists(first)) return first;
  }
  // A self-extracting set's first volume is "name.exe" beside its last, "name.zip".
  if (!TZABaseArchiver::HasExeExtension(fileName)) {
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
    TZADirManager probe(stream.get(), false, *FArc.FState->FDirHost);
    return probe.HasCentralDirEnd() && probe.CentralDirEnd.diskNumber != 0;
  } catch (const EStreamError&) {
    return false;
  }
}
