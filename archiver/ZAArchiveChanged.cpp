// The message of EZAArchiveChanged, shaped like every other archiver message.
#include "archiver/ZAArchiveChanged.h"

EZAArchiveChanged::EZAArchiveChanged(const TComponent* Component, const std::string& Text)
    : EZAException(NativeWriteToStreamError, Component) {
  const std::string text = Component && !Component->Name().empty() ? Component->Name() + ": " + Text : Text;
  FMessage = text + " - Native error: 00046";
}

EZAArchiveChanged::EZAArchiveChanged(const std::string& ArchiveName, const TComponent* Component)
    : EZAArchiveChanged(Component, "Write to stream error: \"" + ArchiveName +
                                       "\" was changed by another program after it was read here; nothing was "
                                       "written") {}

EZAArchiveChanged EZAArchiveChanged::StaleDirectory(const std::string& ArchiveName, const TComponent* Component) {
  return EZAArchiveChanged(Component, "Read error: \"" + ArchiveName +
                                          "\" was changed by another program after it was read here; nothing was "
                                          "read: open it again to read it as it stands");
}

EZAArchiveChanged EZAArchiveChanged::BeforeRead(const std::string& ArchiveName, const TComponent* Component) {
  return EZAArchiveChanged(Component, "Read error: \"" + ArchiveName +
                                          "\" was changed by another program after it was read here; nothing was "
                                          "read, and it has been read again");
}
