// The volume layer: names of volume files (by the rules of
// operations/open/ZAVolumeNames.h), opening and creating volumes (with the disk
// requests and the disk-full question), the free-space query, and the volumes of a
// new archive given up.  Writing into the volumes is the volume writer's
// (operations/volumes/ZAVolumeWriter.h).  How an existing archive is split is found by the archive
// opener (operations/open/ZAArchiveOpener.h).
//
// Reading takes a volume's extension in either case, since a set copied from
// another system may be upper case.  A spanned archive has one volume per
// removable disk (a mounted folder here), asked for through the events.  A
// self-extracting split set is read by either its last volume or its ".exe".
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAVolumeError.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/io/ZAJoinedStream.h"
#include "archiver/internal/io/ZAVolumeLedger.h"
#include "archiver/internal/io/ZAVolumeReadStream.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/operations/open/ZAVolumeNames.h"
#include "archiver/operations/volumes/ZAVolumeWriter.h"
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

}  // namespace

// ------------------------------------------------------------------ names

std::string TZABaseArchiver::ExistingVolumeName(const std::string& Name) const {
  return ExistingVolumeFile(FileSystem(), Name);
}

void TZABaseArchiver::MakeVolumeFileName(std::string& FileName, int VolumeNumber, bool CheckExists) const {
  const bool selfExtracting = (DMHandle && DMHandle->StubSize != 0) || !FState->FSFXStub.empty() ||
                              HasExeExtension(FileName) || FOpenArchive->FSelfExtractingSet;
  TZAVolumeNaming naming{FState->FSpanningMode, FState->FSpanningOptions.AdvancedNaming(), selfExtracting,
                         IsNativeFormatMethod(FCompressionMethod)};
  const std::string first = VolumeFileNameFor(FileName, VolumeNumber, naming);
  if (!CheckExists || FState->FSpanningMode != TZASpanningMode::smSpanning || FileSystem().FileExists(first)) {
    FileName = first;
    return;
  }
  // A disk written with the other naming form is read under that form.
  naming.AdvancedNaming = !naming.AdvancedNaming;
  const std::string other = VolumeFileNameFor(FileName, VolumeNumber, naming);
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
      FOpenArchive->FileOpenMode == fmCreate ? std::vector<std::string>{} : TZAJoinedStream::PieceNames(FileSystem(), VolumeName);
  if (pieces.empty()) {
    stream = FileSystem().OpenFile(VolumeName, FOpenArchive->FileOpenMode);
  } else {
    // 7-Zip's cut of one archive into x.001, x.002 ...: read back to back, and
    // only read (updates are refused as for any archive opened read-only).
    FOpenArchive->FileOpenMode = fmOpenRead | fmShareDenyNone;
    std::vector<std::unique_ptr<TStream>> opened;
    for (const std::string& piece : pieces) opened.push_back(FileSystem().OpenFile(piece, FOpenArchive->FileOpenMode));
    stream = std::make_unique<TZAJoinedStream>(std::move(opened));
  }
  if (FArchive)
    FArchive->ReplaceStream(std::move(stream));
  else
    AttachArchiveStream(std::make_unique<TZAArchiveWriter>(std::move(stream)));
  FOpenArchive->VolumeFileName = VolumeName;
}

namespace {

// Native 45 for a volume of the archive being read that is not to be had, named:
// its file cannot be found, or its request was cancelled.
EZAVolumeError MissingVolume(const TZAVolumeNumberInfo& Info, const std::string& Name, bool Found,
                             const TComponent* Owner) {
  const std::string volume = (Info.VolumeNumber() >= 0 ? "volume " + std::to_string(Info.VolumeNumber() + 1)
                                                       : std::string("the last volume")) +
                             " (\"" + Name + "\")";
  return EZAVolumeError(NativeVolumeOpenFailed,
                        Found ? "the request for " + volume + " was cancelled" : volume + " cannot be found", Owner);
}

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

TZAVolumeWriter TZABaseArchiver::VolumeWriter(TZAOperationContext& Context) {
  TZAVolumeSwitch open{[this](const TZAVolumeNumberInfo& Info) { OpenVolume(Info); },
                       [this](const std::string& Name) { OpenVolumeStream(Name); }};
  return TZAVolumeWriter(*FOpenArchive, FState->FSpanningMode, FState->FSpanningOptions, Context, this,
                         std::move(open));
}

std::string TZABaseArchiver::LastVolumeName() const {
  std::string last = FState->FFileName;
  MakeVolumeFileName(last, -1, false);
  return last;
}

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
    TakeVolume(FOpenArchive->FVolumeNumberInfo, info);
    return;
  }

  if (FOpenArchive->FileOpenMode == fmCreate) {
    const int64_t limit = FState->FSpanningOptions.GetVolumeSize(info);
    if (info.VolumeNumber() <= 0) {
      FOpenArchive->FFinishedVolumes.clear();
      FOpenArchive->FVolumeSetFinished = false;
      StartVolumeLedger();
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
      CreateVolumeFile(name);
    } catch (const EStreamError& failure) {
      throw WithSystemReason(NativeCannotCreateFile, this, name, SystemReasonOf(failure));
    }
    // A spanned disk would be labelled here; labels mean nothing on Linux.
    return;
  }

  if (FArchive && FOpenArchive->FVolumeNumberInfo.IsEqualTo(info)) return;
  for (;;) {
    std::string name = FState->FFileName;
    bool cancel = false;
    if (info.FirstVolume())
      RunHandler(&TZABaseArchiver::DoRequestFirstVolume, name, cancel);
    else if (info.LastVolume())
      RunHandler(&TZABaseArchiver::DoRequestLastVolume, name, cancel);
    else
      RunHandler(&TZABaseArchiver::DoRequestMiddleVolume, info.VolumeNumber(), name, cancel);
    if (cancel) throw MissingVolume(info, name, FileSystem().FileExists(ExistingVolumeName(name)), this);
    // Asking again would get the same answer for ever.
    if (name.empty())
      throw EZAVolumeError(NativeVolumeOpenFailed,
                           "no file name was given for volume " + std::to_string(info.VolumeNumber() + 1), this);
    name = ExistingVolumeName(name);
    if (FileSystem().FileExists(name)) {
      OpenVolumeStream(name);
      TakeVolume(FOpenArchive->FVolumeNumberInfo, info);
      return;
    }
  }
}

// ------------------------------------------------------------------ the volumes of a new archive

void TZABaseArchiver::StartVolumeLedger() {
  if (FOpenArchive->FVolumeLedger || FileSystem().IsRemovablePath(FState->FFileName)) return;
  if (!TZAVolumeLedger::RemoveLeftovers(FileSystem(), FState->FFileName)) throw EZAArchiveBusy(FState->FFileName, this);
  try {
    FOpenArchive->FVolumeLedger = std::make_unique<TZAVolumeLedger>(FileSystem(), FState->FFileName);
  } catch (const EStreamError& failure) {
    throw WithSystemReason(NativeCannotCreateFile, this, TZAVolumeLedger::NameFor(FState->FFileName),
                           SystemReasonOf(failure));
  }
}

void TZABaseArchiver::CreateVolumeFile(const std::string& Name) {
  TZAVolumeLedger* const ledger = FOpenArchive->FVolumeLedger.get();
  if (!ledger) {
    OpenVolumeStream(Name);
    FOpenArchive->FCreatedVolumes.push_back(Name);
    return;
  }
  TZAFileSystem& fs = FileSystem();
  ledger->WillMake(Name);
  {
    const std::unique_ptr<TZAUnpublishedFile> file = fs.CreateFileToPublish(Name);
    // A file system whose files tell no identity keeps no record of them.
    platform::FileState made;
    if (fs.OpenFileState(file->Stream(), made)) ledger->Made(Name, made);
    if (!file->Publish(Name)) throw EFCreateError("Cannot create file \"" + Name + "\". " + std::strerror(errno));
  }
  FOpenArchive->FCreatedVolumes.push_back(Name);
  // The file made is the one that stands at the name now: empty, it is opened as
  // any volume is.
  OpenVolumeStream(Name);
}

bool TZABaseArchiver::HoldsFinishedVolume(const std::string& Name) {
  platform::FileState state;
  if (FOpenArchive->FFinishedVolumes.empty() || !FileSystem().NamedFileState(Name, state)) return false;
  return std::find(FOpenArchive->FFinishedVolumes.begin(), FOpenArchive->FFinishedVolumes.end(), state) != FOpenArchive->FFinishedVolumes.end();
}

void TZABaseArchiver::DiscardWrittenVolumes(int64_t KeepOfFirst) {
  if (FOpenArchive->FCreatedVolumes.empty()) return;
  const std::vector<std::string> made = FOpenArchive->FCreatedVolumes;
  FOpenArchive->FCreatedVolumes.clear();
  // The first volume becomes the open one again (what stood in front of the items,
  // a stub, stays), so that the stream of the last one is let go before its file
  // is deleted.
  const uint16_t mode = FOpenArchive->FileOpenMode;
  FOpenArchive->FileOpenMode = fmOpenReadWrite;
  try {
    OpenVolumeStream(made.front());
  } catch (...) {
    FOpenArchive->FileOpenMode = mode;
    throw;
  }
  FOpenArchive->FileOpenMode = mode;
  FArchive->Truncate(KeepOfFirst);
  FOpenArchive->FCreatedVolumes.push_back(made.front());
  FOpenArchive->FFinishedVolumes.clear();
  FOpenArchive->FVolumeSetFinished = false;
  FOpenArchive->FVolumeNumberInfo.SetFirstVolume(true);
  for (std::size_t i = 1; i < made.size(); ++i) FileSystem().DeleteFile(made[i]);
}

void TZABaseArchiver::DropUnfinishedVolumes() {
  const std::vector<std::string> made = std::move(FOpenArchive->FCreatedVolumes);
  FOpenArchive->FCreatedVolumes.clear();
  FOpenArchive->FFinishedVolumes.clear();
  const std::unique_ptr<TZAVolumeLedger> ledger = std::move(FOpenArchive->FVolumeLedger);
  // A set whose directory was written and whose last volume took the archive's
  // name is complete and stays.  Spanned disks all bear that name: the name alone
  // does not tell a finished set from a first disk left empty by a cancel.
  const bool whole = !made.empty() && std::exchange(FOpenArchive->FVolumeSetFinished, false);
  if (!whole)
    for (const std::string& name : made) FileSystem().DeleteFile(name);
  // Its volumes gone, the ledger that lists them goes last.
  if (ledger) ledger->Remove();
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
