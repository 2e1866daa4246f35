// The message of EZAArchiveChanged, shaped like every other archiver message.
#include "archiver/ZAArchiveChanged.h"

#include <string>

EZAArchiveChanged::EZAArchiveChanged(const TComponent* Component, const std::string& Text)
    : EZAException(NativeWriteToStreamError, Component) {
  const std::string text = Component && !Component->Name().empty() ? Component->Name() + ": " + Text : Text;
  FMessage = text + " - Native error: 00046";
}

namespace {

// What every such message says: the operation's failure, the archive, the change,
// and what was done about it.
std::string ChangedText(const std::string& Failure, const std::string& ArchiveName, const std::string& Outcome) {
  return Failure + ": \"" + ArchiveName + "\" was changed by another program after it was read here; " + Outcome;
}

}  // namespace

EZAArchiveChanged::EZAArchiveChanged(const std::string& ArchiveName, const TComponent* Component)
    : EZAArchiveChanged(Component, ChangedText("Write to stream error", ArchiveName, "nothing was written")) {}

EZAArchiveChanged EZAArchiveChanged::StaleDirectory(const std::string& ArchiveName, const TComponent* Component) {
  return EZAArchiveChanged(
      Component, ChangedText("Read error", ArchiveName, "nothing was read: open it again to read it as it stands"));
}

EZAArchiveChanged EZAArchiveChanged::BeforeRead(const std::string& ArchiveName, const TComponent* Component) {
  return EZAArchiveChanged(Component,
                           ChangedText("Read error", ArchiveName, "nothing was read, and it has been read again"));
}
