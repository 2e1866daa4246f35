// The messages of EZAInterruptedUpdate, shaped like every other archiver message.
#include "archiver/ZAInterruptedUpdate.h"

#include "archiver/ZAErrorCodes.h"
#include "platform/Paths.h"

namespace {

// Leaves the message as it is when there is no reason, and otherwise appends it with a leading
// space, e.g. "disk full" gives " (disk full)".
std::string InParentheses(const std::string& Reason) { return Reason.empty() ? std::string() : " (" + Reason + ")"; }

}  // namespace

// Every message of this exception carries the NativeReadOnlyArchive code, whichever factory built
// it.
EZAInterruptedUpdate::EZAInterruptedUpdate(const TComponent* Component, const std::string& Text)
    : EZAException(NativeReadOnlyArchive, Component, TZAMessageText{Text}) {}

// The archive is named in quotes, and the message ends by telling the user to reopen with write
// access.
EZAInterruptedUpdate::EZAInterruptedUpdate(const std::string& ArchiveName, const TComponent* Component)
    : EZAInterruptedUpdate(Component, "File is open in read-only mode: an interrupted update of \"" + ArchiveName +
                                          "\" waits to be rolled back; open it with write access") {}

EZAInterruptedUpdate EZAInterruptedUpdate::JournalStays(const std::string& ArchiveName,
                                                        const std::string& JournalName, const std::string& Reason,
                                                        const TComponent* Component) {
  // The folder named is the journal's own, from ExtractFilePath of JournalName, because removing
  // the journal needs write access there.
  return EZAInterruptedUpdate(Component, "an interrupted update of \"" + ArchiveName +
                                             "\" is rolled back, but its journal \"" + JournalName +
                                             "\" cannot be removed" + InParentheses(Reason) +
                                             ": that needs write access to the folder \"" +
                                             platform::ExtractFilePath(JournalName) + "\"");
}

EZAInterruptedUpdate EZAInterruptedUpdate::RollbackFailed(const std::string& ArchiveName, const std::string& Reason,
                                                          const TComponent* Component) {
  // Unlike JournalStays, this one is raised while the update is still in place: the rollback
  // itself did not finish.
  return EZAInterruptedUpdate(Component, "an interrupted update of \"" + ArchiveName +
                                             "\" waits to be rolled back, and rolling it back failed" +
                                             InParentheses(Reason));
}
