// The message of EZAVolumeError, shaped like every other archiver message.
#include "archiver/ZAVolumeError.h"

EZAVolumeError::EZAVolumeError(int NativeErr, const std::string& Reason, const TComponent* Component)
    : EZAException(NativeErr, Component) {
  // The base message is "[Name: ]<text> - Native error: NNNNN"; the reason goes
  // between the text and the suffix.
  const std::string base = EZAException::what();
  const std::string suffix = " - Native error: ";
  const std::size_t at = base.rfind(suffix);
  FMessage = base.substr(0, at) + ": " + ZAVisibleNuls(Reason) + base.substr(at);
}
