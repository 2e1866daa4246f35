// The saved tail of a commit (see ZAArchiveTail.h).
#include "archiver/internal/io/ZAArchiveTail.h"

#include "archiver/ZAFileSystem.h"

TZAArchiveTail::TZAArchiveTail(TStream& Archive, int64_t Start, std::unique_ptr<TStream> Holder,
                               const std::string& FileName, TZAFileSystem* FileSystem)
    : FStart(Start), FFileName(FileName), FFileSystem(FileSystem), FBytes(std::move(Holder)) {
  try {
    Archive.SetPosition(Start);
    const int64_t count = Archive.Size() - Start;
    if (count > 0) FBytes->CopyFrom(Archive, count);
    if (!FBytes->Flush()) throw EWriteError("Cannot save the archive's tail");
  } catch (...) {
    Discard();
    throw;
  }
}

TZAArchiveTail::~TZAArchiveTail() { Discard(); }

void TZAArchiveTail::RestoreInto(TStream& Archive) {
  Archive.SetSize(FStart);
  Archive.SetPosition(FStart);
  FBytes->SetPosition(0);
  if (FBytes->Size() > 0) Archive.CopyFrom(*FBytes, FBytes->Size());
}

void TZAArchiveTail::Discard() {
  FBytes.reset();
  if (!FFileName.empty() && FFileSystem) FFileSystem->DeleteFile(FFileName);
  FFileName.clear();
}
