// Messages of EZAUnsupported, shaped like every other archiver message.
#include "archiver/ZAUnsupported.h"

EZAUnsupported::EZAUnsupported(const std::string& What, const TComponent* Component)
    : EZAException(NativeUnknownError, Component) {
  std::string text = "Not supported: " + What;
  if (Component && !Component->Name().empty()) text = Component->Name() + ": " + text;
  FMessage = text + " - Native error: 00000";
}
