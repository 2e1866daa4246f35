// The message of EZAInterruptedUpdate, shaped like every other archiver message.
#include "archiver/ZAInterruptedUpdate.h"

EZAInterruptedUpdate::EZAInterruptedUpdate(const std::string& ArchiveName, const TComponent* Component)
    : EZAException(NativeReadOnlyArchive, Component) {
  std::string text = "File is open in read-only mode: an interrupted update of \"" + ArchiveName +
                     "\" waits to be rolled back; open it with write access";
  if (Component && !Component->Name().empty()) text = Component->Name() + ": " + text;
  FMessage = text + " - Native error: 00032";
}
