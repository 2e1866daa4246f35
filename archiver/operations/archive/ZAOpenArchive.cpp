// The open archive (see ZAOpenArchive.h).
#include "archiver/operations/archive/ZAOpenArchive.h"

#include <optional>

#include "archiver/internal/support/ZAFileUtils.h"
#include "platform/Streams.h"

bool TZAOpenArchive::IsFile(TZAFileSystem& Files, const std::string& ArchiveName, bool InMemory,
                            const std::string& FileName) const {
  // An archive in memory, or no open archive, is never a file on disk.
  if (InMemory || !Writer) return false;
  // Opened by name, it is compared as the same file rather than the same spelling.
  if (!Writer->IsCallerStream()) return ZASameFile(Files, ArchiveName, FileName);
  // For a caller's stream, only a TFileStream has a file name; any other caller stream never
  // matches.
  const auto* file = dynamic_cast<const TFileStream*>(&Writer->Base());
  return file != nullptr && ZASameFile(Files, file->FileName(), FileName);
}

void TZAOpenArchive::RestoreSnapshot() {
  if (!Dir) return;
  // The live directory shares the snapshot's items again, and the comment is restored from the one
  // saved.
  Dir->CDir.ShareItemsOf(Dir->RBCDir);
  Dir->ArchiveComment = RollbackComment;
}

void TZAOpenArchive::Stamp(TZAFileSystem& Files, bool OneFile, const platform::FileState* Before) {
  // The old stamp is dropped first, so every early return leaves the archive unstamped.
  FArchiveStamp.reset();
  if (!Writer || !OneFile || Writer->IsCallerStream()) return;
  std::optional<TZAArchiveStamp> stamp = TZAArchiveStamp::Take(Files, Writer->Base());
  // A file whose state differs from Before changed while it was read, so it gets no stamp.
  if (!stamp || (Before != nullptr && !stamp->HadState(*Before))) return;
  FArchiveStamp = std::make_unique<TZAArchiveStamp>(*stamp);
}

bool TZAOpenArchive::IsAsStamped(TZAFileSystem& Files, const std::string& ArchiveName) const {
  return FArchiveStamp && Writer && FArchiveStamp->Matches(Files, Writer->Base(), ArchiveName);
}
