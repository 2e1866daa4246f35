// A test or extraction as the archiver runs it (see ZAArchiverReading.h).
#include "archiver/component/ZAArchiverReading.h"

#include "archiver/internal/io/ZAArchiveWriter.h"

void TZAArchiverReading::ForgetReadBlock() {
  // With no writer there is no cached read block to forget, so nothing happens.
  if (FParts.Archive.Writer != nullptr) FParts.Archive.Writer->ForgetReadBlock();
}

TZAItemReader& TZAArchiverReading::ReaderAsArchiverShows() {
  TZAItemReader& reader = FOperation.Reader();
  // Progress is turned on only when the tally is enabled, but the file number is set either way,
  // so the read continues the batch's count.
  if (FParts.Tally.Enabled) reader.ShowProgress(FParts.Tally.FileCount);
  reader.SetFileNo(FParts.Tally.FileNo);
  return reader;
}

void TZAArchiverReading::TrimDirectory(int Keep, int KeepThrough) { FParts.TrimDirectory(Keep, KeepThrough); }

std::string TZAArchiverReading::DestinationFolder() { return FParts.DestinationFolder(); }

void TZAArchiverReading::CancelUpdate() { FParts.CancelUpdate(); }
