// The volume layer: names of volume files, opening and creating volumes (with the
// disk requests and the disk-full question), the free-space query, finding out how
// an existing archive is split, and the last volume of a new one.
//
// A split archive "a.zip" written here is the files a.z01, a.z02, ... and a.zip
// (the last, holding the directory), side by side; with AdvancedNaming a_001.zip,
// a_002.zip, ... and a.zip.  The extensions are lower case, as Info-ZIP's zip
// writes them and 7-Zip looks for them on Linux; reading takes either case, since a
// set copied from another system may be upper case.  A spanned archive has one
// volume per removable disk (a mounted folder here), asked for through the events.
// A self-extracting split set "setup.exe" is setup.exe (the stub and the first
// items), setup.z02, ... and setup.zip; it is read by either setup.zip or
// setup.exe.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAVolumeError.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/io/ZAJoinedStream.h"
#include "archiver/internal/io/ZAVolumeReadStream.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// A blank volume needs more than this much free space to be taken at all.
constexpr int64_t MinBlankVolumeFree = 65536;
// How often a request for a blank disk may be answered with a disk that holds a
// volume of the set before the write gives up: a person holding Enter, or a
// handler that never changes the disk, would otherwise be asked for ever.
constexpr int MaxWrittenDiskAnswers = 20;
// The mode the last volume of a new archive is opened with again.
constexpr uint16_t ModeLastVolumeReopen = fmOpenReadWrite | fmShareDenyNone;
// Compression methods from this value on belong to the native format variant.
constexpr uint16_t NativeMethodFirst = 252;

std::string Numbered(const char* format, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

std::string WithExtensionCase(const std::string& name, bool upper) {
  const std::string ext = platform::ExtractFileExt(name);
  std::string out = name.substr(0, name.size() - ext.size());
  for (char c : ext) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ names

std::string TZABaseArchiver::ExistingVolumeName(const std::string& Name) const {
  if (FileSystem().FileExists(Name)) return Name;
  for (const bool upper : {true, false}) {
    const std::string other = WithExtensionCase(Name, upper);
    if (FileSystem().FileExists(other)) return other;
  }
  return Name;
}

namespace {

struct TVolumeNaming {
  TZASpanningMode Mode;
  bool AdvancedNaming;
  bool SelfExtracting;
  bool NativeFormat;
};

std::string VolumeName(const std::string& fileName, int n, const TVolumeNaming& naming) {
  if (naming.Mode == TZASpanningMode::smNone) return fileName;
  const std::string ext = platform::ExtractFileExt(fileName);
  const std::string stem = fileName.substr(0, fileName.size() - ext.size());
  if (naming.Mode == TZASpanningMode::smSpanning) {
    if (n < 0) return fileName;
    const std::string diskExt = naming.SelfExtracting ? ".exe" : ext;
    return naming.AdvancedNaming ? stem + "_" + Numbered("%03d", n + 1) + diskExt : stem + diskExt;
  }
  if (n < 0) {
    if (!naming.SelfExtracting) return fileName;
    return stem + (naming.NativeFormat ? ".za" : ".zip");
  }
  if (n == 0 && naming.SelfExtracting) return stem + ".exe";
  if (naming.AdvancedNaming) return stem + "_" + Numbered("%03d", n + 1) + ext;
  return stem + (naming.NativeFormat ? ".f" : ".z") + Numbered("%02d", n + 1);
}

}  // namespace

void TZABaseArchiver::MakeVolumeFileName(std::string& FileName, int VolumeNumber, bool CheckExists) const {
  const bool selfExtracting = (DMHandle && DMHandle->StubSize != 0) || !FState->FSFXStub.empty() ||
                              HasExeExtension(FileName) || FState->FSelfExtractingSet;
  TVolumeNaming naming{FState->FSpanningMode, FState->FSpanningOptions.AdvancedNaming(), selfExtracting,
                       FCompressionMethod >= NativeMethodFirst};
  const std::string first = VolumeName(FileName, VolumeNumber, naming);
  if (!CheckExists || FState->FSpanningMode != TZASpanningMode::smSpanning || FileSystem().FileExists(first)) {
    FileName = first;
    return;
  }
  // A disk written with the other naming form is read under that form.
  naming.AdvancedNaming = !naming.AdvancedNaming;
  const std::string other = VolumeName(FileName, VolumeNumber, naming);
  FileName = FileSystem().FileExists(other) ? other : first;
}

int64_t TZABaseArchiver::GetFreeDiskSpace(const std::string& Path) const {
  const int64_t free = FileSystem().FreeSpace(Path);
  return free < 0 ? INT64_MAX : free;
}

// ------------------------------------------------------------------ opening

void TZABaseArchiver::OpenVolumeStream(const std::string& VolumeName) {
  std::unique_ptr<TStream> stream;
  const std::vector<std::string> pieces =
      FState->FileOpenMode == fmCreate ? std::vector<std::string>{} : TZAJoinedStream::PieceNames(FileSystem(), VolumeName);
  if (pieces.empty()) {
    stream = FileSystem().OpenFile(VolumeName, FState->FileOpenMode);
  } else {
    // 7-Zip's cut of one archive into x.001, x.002 ...: read back to back, and
    // only read (updates are refused as for any archive opened read-only).
    FState->FileOpenMode = fmOpenRead | fmShareDenyNone;
    std::vector<std::unique_ptr<TStream>> opened;
    for (const std::string& piece : pieces) opened.push_back(FileSystem().OpenFile(piece, FState->FileOpenMode));
    stream = std::make_unique<TZAJoinedStream>(std::move(opened));
  }
  if (FArchive)
    FArchive->ReplaceStream(std::move(stream));
  else
    AttachArchiveStream(std::make_unique<TZAArchiveWriter>(std::move(stream)));
  FState->VolumeFileName = VolumeName;
}

namespace {

// FVolumeNumberInfo takes Info's number and kind.
void TakeVolume(TZAVolumeNumberInfo& target, const TZAVolumeNumberInfo& info) {
  target.SetVolumeNumber(info.VolumeNumber());
  if (info.VolumeKind() == vnkFirst) target.SetFirstVolume(true);
  if (info.VolumeKind() == vnkLast) {
    target.SetLastVolumeNumber(info.LastVolumeNumber());
    target.SetLastVolume(true);
  }
}

}  // namespace

void TZABaseArchiver::OpenVolume(const TZAVolumeNumberInfo& VolumeNumberInfo) {
  const TZAVolumeNumberInfo& info = VolumeNumberInfo;
  if (FState->FSpanningMode == TZASpanningMode::smNone) {
    if (!FArchive) {
      try {
        OpenVolumeStream(FState->FFileName);
      } catch (const EFCreateError& failure) {
        throw WithSystemReason(NativeCannotCreateFile, this, FState->FFileName, SystemReasonOf(failure));
      }
    }
    TakeVolume(FState->FVolumeNumberInfo, info);
    return;
  }

  if (FState->FileOpenMode == fmCreate) {
    const int64_t limit = FState->FSpanningOptions.GetVolumeSize(info);
    if (info.VolumeNumber() <= 0) {
      FState->FFinishedVolumes.clear();
      FState->FVolumeSetFinished = false;
    }
    std::string name;
    int writtenDiskAnswers = 0;
    for (;;) {
      name = FState->FFileName;
      bool cancel = false;
      RunHandler(&TZABaseArchiver::DoRequestBlankVolume, info.VolumeNumber(), name, cancel);
      if (cancel) throw EZAException(NativeVolumeOpenFailed, this);
      if (name.empty())
        throw EZAVolumeError(NativeVolumeOpenFailed,
                             "no file name was given for volume " + std::to_string(info.VolumeNumber() + 1), this);
      // The disk was not changed: creating the volume there would wipe out the one
      // it holds.  The request is made again.
      if (HoldsFinishedVolume(name)) {
        if (++writtenDiskAnswers < MaxWrittenDiskAnswers) continue;
        throw EZAVolumeError(NativeVolumeOpenFailed,
                             "the disk offered for volume " + std::to_string(info.VolumeNumber() + 1) +
                                 " still holds an earlier volume of this archive (" + name + ")",
                             this);
      }
      const int64_t free = GetFreeDiskSpace(name);
      const bool tooFull = free <= MinBlankVolumeFree ||
                           (FState->FSpanningMode == TZASpanningMode::smSpanning && limit > 0 && free < limit);
      if (!tooFull) break;
      RunHandler(&TZABaseArchiver::DoDiskFull, info.VolumeNumber(), name, cancel);
      if (cancel) throw EZAException(NativeVolumeOpenFailed, this);
    }
    try {
      OpenVolumeStream(name);
    } catch (const EStreamError& failure) {
      throw WithSystemReason(NativeCannotCreateFile, this, name, SystemReasonOf(failure));
    }
    FState->FCreatedVolumes.push_back(name);
    // A spanned disk would be labelled here; labels mean nothing on Linux.
    return;
  }

  if (FArchive && FState->FVolumeNumberInfo.IsEqualTo(info)) return;
  for (;;) {
    std::string name = FState->FFileName;
    bool cancel = false;
    if (info.FirstVolume())
      RunHandler(&TZABaseArchiver::DoRequestFirstVolume, name, cancel);
    else if (info.LastVolume())
      RunHandler(&TZABaseArchiver::DoRequestLastVolume, name, cancel);
    else
      RunHandler(&TZABaseArchiver::DoRequestMiddleVolume, info.VolumeNumber(), name, cancel);
    if (cancel) throw EZAException(NativeVolumeOpenFailed, this);
    // Asking again would get the same answer for ever.
    if (name.empty())
      throw EZAVolumeError(NativeVolumeOpenFailed,
                           "no file name was given for volume " + std::to_string(info.VolumeNumber() + 1), this);
    name = ExistingVolumeName(name);
    if (FileSystem().FileExists(name)) {
      OpenVolumeStream(name);
      TakeVolume(FState->FVolumeNumberInfo, info);
      return;
    }
  }
}

void TZABaseArchiver::OpenExistingArchive() {
  const bool openCorrupted = FState->FOpenCorruptedArchives;
  // Only a real end record counts while the volumes are looked for.
  FState->FOpenCorruptedArchives = false;
  FState->FSelfExtractingSet = false;
  try {
    bool found = false;
    do {
      DMHandle.reset();
      FState->FVolumeNumberInfo.Init();
      TZAVolumeNumberInfo last;
      last.SetLastVolume(true);
      if (!FileSystem().FileExists(FState->FFileName) && FileSystem().IsRemovablePath(FState->FFileName))
        FState->FSpanningMode = TZASpanningMode::smSpanning;
      OpenVolume(last);
      DMHandle = std::make_unique<TZADirManager>(ArchiveStream(), false, *FState->FDirHost);
      found = DMHandle->HasCentralDirEnd();
      DetectSpanningMode();
    } while (!found && FState->FSpanningMode != TZASpanningMode::smNone);
  } catch (...) {
    FState->FOpenCorruptedArchives = openCorrupted;
    throw;
  }
  FState->FOpenCorruptedArchives = openCorrupted;
}

void TZABaseArchiver::DetectSpanningMode() {
  const TZAZipCentralDirEnd& end = DMHandle->CentralDirEnd;
  if (end.signature == 0 || !DMHandle->HasCentralDirEnd()) {
    FState->FSpanningMode = FileSystem().IsRemovablePath(FState->FFileName) ? TZASpanningMode::smSpanning : TZASpanningMode::smNone;
    // The first volume of a self-extracting split set holds no end record: its
    // last volume, beside it, is read instead.
    if (FState->FSpanningMode == TZASpanningMode::smNone && HasExeExtension(FState->FFileName)) {
      const TVolumeNaming naming{TZASpanningMode::smSplitting, false, true, FCompressionMethod >= NativeMethodFirst};
      if (IsLastOfVolumeSet(ExistingVolumeName(VolumeName(FState->FFileName, -1, naming)))) {
        FState->FSpanningMode = TZASpanningMode::smSplitting;
        FState->FSelfExtractingSet = true;
      }
    }
    return;
  }
  const int n = end.diskNumber;
  if (n == 0) {
    FState->FSpanningMode = TZASpanningMode::smNone;
    return;
  }
  const bool selfExtracting = HasExeExtension(FState->FFileName) || FState->FSelfExtractingSet;
  const auto volumeExists = [&](int Number, bool Advanced, bool SelfExtracting) {
    const TVolumeNaming naming{TZASpanningMode::smSplitting, Advanced, SelfExtracting,
                               FCompressionMethod >= NativeMethodFirst};
    return FileSystem().FileExists(ExistingVolumeName(VolumeName(FState->FFileName, Number, naming)));
  };
  for (const bool advanced : {FState->FSpanningOptions.AdvancedNaming(), !FState->FSpanningOptions.AdvancedNaming()}) {
    // Read by its last volume "name.zip", a set is self-extracting when its first
    // volume is "name.exe" and no "name.z01" stands beside it.
    const bool exeFirst = !selfExtracting && !volumeExists(0, advanced, false) && volumeExists(0, advanced, true);
    if (volumeExists(n - 1, advanced, selfExtracting || (exeFirst && n == 1))) {
      FState->FSpanningMode = TZASpanningMode::smSplitting;
      FState->FSpanningOptions.SetAdvancedNaming(advanced);
      FState->FSelfExtractingSet = FState->FSelfExtractingSet || exeFirst;
      return;
    }
  }
  std::string lower = FState->FFileName;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  FState->FSpanningMode = lower.find(".exe") != std::string::npos ? TZASpanningMode::smNone : TZASpanningMode::smSpanning;
}

// The first volume of a split set beside FileName, in either naming, or empty:
// FileName would then be the set's last volume.
std::string TZABaseArchiver::SplitSetFirstVolume() const {
  for (const bool advanced : {false, true}) {
    const TVolumeNaming naming{TZASpanningMode::smSplitting, advanced, false, FCompressionMethod >= NativeMethodFirst};
    const std::string first = ExistingVolumeName(VolumeName(FState->FFileName, 0, naming));
    if (FileSystem().FileExists(first)) return first;
  }
  // A self-extracting set's first volume is "name.exe" beside its last, "name.zip".
  if (!HasExeExtension(FState->FFileName)) {
    const TVolumeNaming naming{TZASpanningMode::smSplitting, false, true, FCompressionMethod >= NativeMethodFirst};
    const std::string first = ExistingVolumeName(VolumeName(FState->FFileName, 0, naming));
    if (FileSystem().FileExists(first)) return first;
  }
  return {};
}

bool TZABaseArchiver::IsLastOfVolumeSet(const std::string& Name) {
  if (!FileSystem().FileExists(Name)) return false;
  try {
    const std::unique_ptr<TStream> stream = FileSystem().OpenFile(Name, fmOpenRead | fmShareDenyNone);
    TZADirManager probe(stream.get(), false, *FState->FDirHost);
    return probe.HasCentralDirEnd() && probe.CentralDirEnd.diskNumber != 0;
  } catch (const EStreamError&) {
    return false;
  }
}

// ------------------------------------------------------------------ the end of a new archive

void TZABaseArchiver::FinishLastVolume() {
  std::string last = FState->FFileName;
  MakeVolumeFileName(last, -1, false);
  // The last disk of a spanned archive may stand elsewhere than the first did: its
  // file takes the last volume's name where it is.
  last = platform::ExtractFilePath(FState->VolumeFileName) + platform::ExtractFileName(last);
  if (FState->VolumeFileName == last) {
    FState->FVolumeSetFinished = true;
    return;
  }
  TZAFileSystem& fs = FileSystem();
  if (!FArchive->Sync()) throw EZAException(NativeWriteToStreamError, this);
  // Only now, with the directory written, does the set look complete: rename(2)
  // puts the last volume in the place of any file of that name at once.
  if (!fs.RenameFile(FState->VolumeFileName, last)) throw EZAException(NativeCannotCreateFile, this, last);
  if (!FState->FCreatedVolumes.empty()) FState->FCreatedVolumes.back() = last;
  FState->FVolumeSetFinished = true;
  fs.SyncFolder(platform::ExtractFilePath(last));
  const uint16_t mode = FState->FileOpenMode;
  FState->FileOpenMode = ModeLastVolumeReopen;
  try {
    OpenVolumeStream(last);
  } catch (...) {
    FState->FileOpenMode = mode;
    throw;
  }
  FState->FileOpenMode = mode;
}

void TZABaseArchiver::RecordFinishedVolume() {
  platform::FileState state;
  if (FileSystem().NamedFileState(FState->VolumeFileName, state)) FState->FFinishedVolumes.push_back(state);
}

bool TZABaseArchiver::HoldsFinishedVolume(const std::string& Name) {
  platform::FileState state;
  if (FState->FFinishedVolumes.empty() || !FileSystem().NamedFileState(Name, state)) return false;
  return std::find(FState->FFinishedVolumes.begin(), FState->FFinishedVolumes.end(), state) != FState->FFinishedVolumes.end();
}

void TZABaseArchiver::DiscardWrittenVolumes(int64_t KeepOfFirst) {
  if (FState->FCreatedVolumes.empty()) return;
  const std::vector<std::string> made = FState->FCreatedVolumes;
  FState->FCreatedVolumes.clear();
  // The first volume becomes the open one again (what stood in front of the items,
  // a stub, stays), so that the stream of the last one is let go before its file
  // is deleted.
  const uint16_t mode = FState->FileOpenMode;
  FState->FileOpenMode = fmOpenReadWrite;
  try {
    OpenVolumeStream(made.front());
  } catch (...) {
    FState->FileOpenMode = mode;
    throw;
  }
  FState->FileOpenMode = mode;
  FArchive->Truncate(KeepOfFirst);
  FState->FCreatedVolumes.push_back(made.front());
  FState->FFinishedVolumes.clear();
  FState->FVolumeSetFinished = false;
  FState->FVolumeNumberInfo.SetFirstVolume(true);
  for (std::size_t i = 1; i < made.size(); ++i) FileSystem().DeleteFile(made[i]);
}

void TZABaseArchiver::DropUnfinishedVolumes() {
  const std::vector<std::string> made = std::move(FState->FCreatedVolumes);
  FState->FCreatedVolumes.clear();
  FState->FFinishedVolumes.clear();
  // A set whose directory was written and whose last volume took the archive's
  // name is complete and stays.  Spanned disks all bear that name: the name alone
  // does not tell a finished set from a first disk left empty by a cancel.
  if (made.empty() || std::exchange(FState->FVolumeSetFinished, false)) return;
  for (const std::string& name : made) FileSystem().DeleteFile(name);
}

// ------------------------------------------------------------------ reading items

TZAVolumeNumberInfo TZABaseArchiver::ItemVolumeInfo(const TDirItem& Item) const {
  uint32_t disk = Item.CentralDir.diskNumberStart;
  if (disk == Zip64Escape16) disk = DMHandle->FZip64 ? Item.Zip64ExtInfo().diskNumberStart : 0;
  uint32_t lastDisk = DMHandle->CentralDirEnd.diskNumber;
  if (lastDisk == Zip64Escape16)
    lastDisk = DMHandle->FZip64 ? DMHandle->Zip64CentralDirEndLocator.totalNumberOfDisks - 1 : 0;
  TZAVolumeNumberInfo info;
  info.SetVolumeNumber(static_cast<int32_t>(disk));
  info.SetLastVolumeNumber(static_cast<int32_t>(lastDisk));
  return info;
}

std::unique_ptr<TStream> TZABaseArchiver::OpenItemVolumes(const TDirItem& Item) {
  const TZAVolumeNumberInfo first = ItemVolumeInfo(Item);
  if (FState->FSpanningMode == TZASpanningMode::smNone) {
    if (!FArchive) OpenVolume(first);
    return nullptr;
  }
  return std::make_unique<TZAVolumeReadStream>(
      [this, first](int32_t Number) -> TStream& {
        TZAVolumeNumberInfo info = first;
        info.SetVolumeNumber(Number);
        OpenVolume(info);
        return *ArchiveStream();
      },
      first.VolumeNumber());
}
