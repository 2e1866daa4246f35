// The journal left by an update that did not finish (see ZAJournalLeft.h).
#include "archiver/operations/archive/ZAJournalLeft.h"

#include "archiver/ZAInterruptedUpdate.h"
#include "archiver/internal/io/ZAUpdateJournal.h"
#include "archiver/internal/support/ZASystemReason.h"

bool RollBackJournalLeft(TZAFileSystem& Files, const std::string& ArchiveName, TStream& Archive,
                         const TComponent* Owner) {
  try {
    // True only when a journal was found beside the archive and rolled back.
    return TZAUpdateJournal::RollBackInterrupted(Files, ArchiveName, Archive);
  } catch (const EZAJournalStays& failure) {
    // A journal that has to stay is reported with its own file name, plus a system reason only
    // when a nonzero error code came with it.
    throw EZAInterruptedUpdate::JournalStays(ArchiveName, failure.JournalName(),
                                             failure.Error() != 0 ? SystemReason(failure.Error()) : "", Owner);
  } catch (const EStreamError& failure) {
    // A stream failure while putting the old bytes back becomes RollbackFailed.
    throw EZAInterruptedUpdate::RollbackFailed(ArchiveName, SystemReasonOf(failure), Owner);
  }
}
