// The open archive (see ZAOpenArchive.h).
#include "archiver/operations/archive/ZAOpenArchive.h"

#include "archiver/internal/support/ZAFileUtils.h"
#include "platform/Streams.h"

bool TZAOpenArchive::IsFile(TZAFileSystem& Files, const std::string& ArchiveName, bool InMemory,
                            const std::string& FileName) const {
  if (InMemory || !Writer) return false;
  if (!Writer->IsCallerStream()) return ZASameFile(Files, ArchiveName, FileName);
  const auto* file = dynamic_cast<const TFileStream*>(&Writer->Base());
  return file != nullptr && ZASameFile(Files, file->FileName(), FileName);
}
