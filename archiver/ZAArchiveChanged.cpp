// The message of EZAArchiveChanged, shaped like every other archiver message.
#include "archiver/ZAArchiveChanged.h"

EZAArchiveChanged::EZAArchiveChanged(const std::string& ArchiveName, const TComponent* Component)
    : EZAException(NativeWriteToStreamError, Component) {
  std::string text = "Write to stream error: \"" + ArchiveName +
                     "\" was changed by another program after it was read here; nothing was written";
  if (Component && !Component->Name().empty()) text = Component->Name() + ": " + text;
  FMessage = text + " - Native error: 00046";
}
