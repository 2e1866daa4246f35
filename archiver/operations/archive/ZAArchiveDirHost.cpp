// The open archive's directory host (see ZAArchiveDirHost.h).
#include "archiver/operations/archive/ZAArchiveDirHost.h"

#include <utility>

#include "archiver/ZAArchiveChanged.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/io/ZAArchiveStamp.h"
#include "archiver/internal/io/ZAArchiveWriter.h"

TZAArchiveDirHost::TZAArchiveDirHost(TZADirHostViews Views, TZADirHostSteps Steps)
    : FViews(Views), FSteps(std::move(Steps)) {}

bool TZAArchiveDirHost::DirIsZipFormat() const { return FViews.ZipFormat; }

bool TZAArchiveDirHost::DirOEMFileNames() const { return FViews.Options.OEMFileNames(); }

bool TZAArchiveDirHost::DirOpenCorruptedArchives() const { return FViews.OpenCorruptedArchives; }

bool TZAArchiveDirHost::DirRebuildAlways() const { return FViews.RebuildDirectory; }

const TComponent* TZAArchiveDirHost::DirComponent() const { return FViews.Owner; }

// (The directory cannot be read again here: the caller may hold items of it.)
void TZAArchiveDirHost::DirBlockChanged() {
  // Without a stamp there is nothing to compare the file with, so no EZAArchiveChanged is raised
  // and the block is left to the caller as it read.
  if (!FViews.Stamp) return;
  // A closed archive (no writer), or a file that no longer matches the stamp under this host's
  // file system, counts as another writer's commit rather than damage.
  if (!FViews.Writer || !FViews.Stamp->Matches(DirFileSystem(), FViews.Writer->Base(), FViews.ArchiveName))
    throw EZAArchiveChanged::StaleDirectory(FViews.ArchiveName, FViews.Owner);
}

TStream* TZAArchiveDirHost::DirArchiveStream() const { return FViews.Writer ? &FViews.Writer->Stream() : nullptr; }

TZASpanningMode TZAArchiveDirHost::DirSpanningMode() const { return FViews.SpanningMode; }

int TZAArchiveDirHost::DirVolumeNumber() const { return FViews.Volume.VolumeNumber(); }

std::string TZAArchiveDirHost::DirSFXStub() const { return FViews.SFXStub; }

TZAFileSystem& TZAArchiveDirHost::DirFileSystem() const {
  // A null file-system view falls back to the disk's single instance, so callers always get a
  // usable reference.
  return FViews.FileSystem != nullptr ? *FViews.FileSystem : TZADiskFileSystem::Instance();
}

void TZAArchiveDirHost::DirSetFirstVolume() { FViews.Volume.SetFirstVolume(true); }

int64_t TZAArchiveDirHost::DirFirstVolumeLimit() {
  // A fresh info marked as the first volume, so the limit does not depend on which volume is open
  // now; FViews.Volume is left untouched.
  TZAVolumeNumberInfo first;
  first.SetFirstVolume(true);
  return FViews.SpanningOptions.GetVolumeSize(first);
}

void TZAArchiveDirHost::DirWriteToVolumes(const void* buffer, int64_t count, int64_t reserve, TStream* bufferStream) {
  FSteps.WriteAcrossVolumes(buffer, count, reserve, bufferStream);
}

// The stream is read after the step has run, so the directory gets the stream of the volume just
// made open (nullptr while no writer exists).
TStream* TZAArchiveDirHost::DirOpenVolume(TZAVolumeNumberInfo& info) {
  FSteps.MakeVolumeOpen(info);
  return DirArchiveStream();
}

// As with DirOpenVolume, the stream is fetched after the set is finished, so it is the one the
// writer holds now.
TStream* TZAArchiveDirHost::DirFinishLastVolume() {
  FSteps.FinishVolumeSet();
  return DirArchiveStream();
}
