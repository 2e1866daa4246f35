// The saved tail of a commit (see ZAArchiveTail.h).
#include "archiver/internal/io/ZAArchiveTail.h"

#include "archiver/ZAFileSystem.h"
#include "archiver/internal/io/ZAUpdateJournal.h"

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

TZAArchiveTail::TZAArchiveTail(std::unique_ptr<TZAUpdateJournal> Journal)
    : FStart(Journal->Start()), FFileSystem(nullptr), FJournal(std::move(Journal)) {}

TZAArchiveTail::~TZAArchiveTail() { Discard(); }

TStream& TZAArchiveTail::Bytes() { return FJournal ? FJournal->Tail() : *FBytes; }

void TZAArchiveTail::RestoreInto(TStream& Archive) {
  if (FJournal) {
    FJournal->RestoreInto(Archive);
    return;
  }
  Archive.SetSize(FStart);
  Archive.SetPosition(FStart);
  FBytes->SetPosition(0);
  if (FBytes->Size() > 0) Archive.CopyFrom(*FBytes, FBytes->Size());
}

TZAUpdateJournal::TRemoval TZAArchiveTail::Discard() {
  using TRemoval = TZAUpdateJournal::TRemoval;
  const TRemoval removal = FJournal ? FJournal->Remove() : TRemoval::Removed;
  // A journal that cannot be deleted is kept: a rollback still needs its bytes.
  if (removal == TRemoval::Kept) return removal;
  FJournal.reset();
  FBytes.reset();
  if (!FFileName.empty() && FFileSystem) FFileSystem->DeleteFile(FFileName);
  FFileName.clear();
  return removal;
}

void TZAArchiveTail::KeepForNextOpen() {
  if (FJournal) FJournal->Leave();
  FJournal.reset();
  // A temporary file holding the tail is the only copy of those bytes now: it is
  // left where it is rather than deleted.
  FBytes.reset();
  FFileName.clear();
}
