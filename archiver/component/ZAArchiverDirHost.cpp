#include "archiver/component/ZAArchiverDirHost.h"

#include "archiver/ZAArchiveChanged.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/volumes/ZAVolumeWriter.h"
#include "archiver/state/ZAArchiverState.h"

bool TZAArchiverDirHost::DirIsZipFormat() const { return FArc.FState->isZIPFormat; }

bool TZAArchiverDirHost::DirOEMFileNames() const { return FArc.FState->FOptions.OEMFileNames(); }

bool TZAArchiverDirHost::DirOpenCorruptedArchives() const { return FArc.FState->FOpenCorruptedArchives; }

bool TZAArchiverDirHost::DirRebuildAlways() const { return FArc.FState->FRebuildDirectory; }

const TComponent* TZAArchiverDirHost::DirComponent() const { return &FArc; }

// A block that reads otherwise than at the open, in an archive that no longer is
// the file stamped then, is another program's commit, not damage: the caller opens
// the archive again and reads it as it now stands.  (The directory cannot be read
// again here: the caller may hold items of it.)
void TZAArchiverDirHost::DirBlockChanged() {
  if (FArc.FOpenArchive->FArchiveStamp && !FArc.ArchiveIsAsStamped())
    throw EZAArchiveChanged::StaleDirectory(FArc.FState->FFileName, &FArc);
}

TStream* TZAArchiverDirHost::DirArchiveStream() const { return FArc.ArchiveStream(); }

TZASpanningMode TZAArchiverDirHost::DirSpanningMode() const { return FArc.FState->FSpanningMode; }

int TZAArchiverDirHost::DirVolumeNumber() const { return FArc.FOpenArchive->FVolumeNumberInfo.VolumeNumber(); }

std::string TZAArchiverDirHost::DirSFXStub() const { return FArc.FState->FSFXStub; }

TZAFileSystem& TZAArchiverDirHost::DirFileSystem() const { return FArc.FileSystem(); }

void TZAArchiverDirHost::DirSetFirstVolume() { FArc.FOpenArchive->FVolumeNumberInfo.SetFirstVolume(true); }

int64_t TZAArchiverDirHost::DirFirstVolumeLimit() {
  TZAVolumeNumberInfo first;
  first.SetFirstVolume(true);
  return FArc.FState->FSpanningOptions.GetVolumeSize(first);
}

void TZAArchiverDirHost::DirWriteToVolumes(const void* buffer, int64_t count, int64_t reserve, TStream* bufferStream) {
  TZAArchiverEvents events(FArc);
  TZAOperationContext context = FArc.OperationContext(events);
  FArc.VolumeWriter(context).WriteBufferToVolumes(buffer, count, reserve, bufferStream);
}

TStream* TZAArchiverDirHost::DirOpenVolume(TZAVolumeNumberInfo& info) {
  FArc.OpenVolume(info);
  return FArc.ArchiveStream();
}

TStream* TZAArchiverDirHost::DirFinishLastVolume() {
  TZAArchiverEvents events(FArc);
  TZAOperationContext context = FArc.OperationContext(events);
  FArc.VolumeWriter(context).FinishLastVolume(FArc.LastVolumeName());
  return FArc.ArchiveStream();
}
