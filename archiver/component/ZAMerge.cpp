// MergeWith: the merger (operations/merge) run on this archive; and what the open
// archive tells of itself that the merge and the self-extracting maker refuse by.
#include <string>

#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/operations/merge/ZAMerger.h"
#include "archiver/state/ZAArchiverState.h"

void TZipArchiver::MergeWith(const std::string& ArchiveFileName) {
  CheckNoChangeFromHandler("MergeWith");
  CheckActive();
  CheckNotInUpdate();
  TZAMerger(*this).MergeWith(ArchiveFileName);
}

bool TZABaseArchiver::SpansVolumes() const {
  if (FState->FSpanningMode != TZASpanningMode::smNone) return true;
  return DMHandle && (DMHandle->CentralDirEnd.diskNumber != 0 || DMHandle->CentralDirEnd.startDiskNumber != 0);
}

bool TZABaseArchiver::IsArchiveFile(const std::string& FileName) const {
  if (FState->FInMemory || !FArchive) return false;
  if (!FArchive->IsCallerStream()) return ZASameFile(FileSystem(), FState->FFileName, FileName);
  const auto* file = dynamic_cast<const TFileStream*>(&FArchive->Base());
  return file != nullptr && ZASameFile(FileSystem(), file->FileName(), FileName);
}
