// The journal an update that did not finish leaves beside an archive file: what
// the open and the next commit do with it before they read or write the archive.
#pragma once

#include <string>

class TComponent;
class TStream;
class TZAFileSystem;

// Under the archive's lock, Archive (the file ArchiveName) open to write: a journal
// that an update which did not finish left beside it gives the archive its bytes
// from before that update back (unless it holds them already) and goes; true when
// there was one.  Throws EZAInterruptedUpdate, naming Owner, when that cannot be
// done.
bool RollBackJournalLeft(TZAFileSystem& Files, const std::string& ArchiveName, TStream& Archive,
                         const TComponent* Owner);
