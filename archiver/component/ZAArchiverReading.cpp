// A test or extraction as the archiver runs it (see ZAArchiverReading.h).
#include "archiver/component/ZAArchiverReading.h"

#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/state/ZAArchiverState.h"

TZAArchiverReading::TZAArchiverReading(TZABaseArchiver& Archiver, bool DataMustFill)
    : FArc(Archiver),
      FLock(Archiver.ReadLock(false)),
      FEvents(Archiver),
      FContext{FEvents, FCancel, Archiver.FileSystem(), Archiver.FState->FOptions},
      FReadArchive(Archiver.ReadArchive(DataMustFill)),
      FOperation(FContext, FReadArchive, Archiver.FPassword, Archiver.FState->FReadBuffers,
                 Archiver.FState->FFileSystem == nullptr) {
  // The archive may have changed since the last read (a caller's stream is the
  // caller's to write): the reader asks its size again.
  if (Archiver.FArchive) Archiver.FArchive->ForgetReadBlock();
}

int TZAArchiverReading::AheadThreads(TZAProcessOperation Operation) const {
  // A handler deciding about every item is asked before the item's work begins.
  if (FArc.OnConfirmProcessFile) return 0;
  // Workers write files of the disk only; another file system is written by its own
  // streams, on the caller's thread.
  if (Operation == poExtract && (FArc.OnExtractFile || FArc.FState->FFileSystem != nullptr)) return 0;
  return FArc.WorkerThreads();
}

TZAItemReader& TZAArchiverReading::ReaderAsArchiverShows() {
  TZAItemReader& reader = FOperation.Reader();
  if (FArc.FState->FTally.Enabled) reader.ShowProgress(FArc.FState->FTally.FileCount);
  reader.SetFileNo(FArc.FState->FTally.FileNo);
  return reader;
}

void TZAArchiverReading::TrimDirectory(int Keep, int KeepThrough) { FArc.TrimDirectory(Keep, KeepThrough); }

std::string TZAArchiverReading::DestinationFolder() {
  if (FArc.FState->FCurrentDir.empty()) FArc.FState->FCurrentDir = ZAGetCurrentDir();
  return FirstDirWithBackslash(FArc.FState->FBaseDir, FArc.FState->FCurrentDir);
}

void TZAArchiverReading::CancelUpdate() { FArc.CancelUpdate(); }
