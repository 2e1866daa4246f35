// The system's reason for a failure (see ZASystemReason.h).
#include "archiver/internal/support/ZASystemReason.h"

#include <cstring>

#include "platform/Streams.h"

std::string SystemReason(int Error) { return std::strerror(Error); }

EZAException WithSystemReason(int Native, const TComponent* Owner, const std::string& Name, const std::string& Reason) {
  return EZAException(Native, Owner, TZAMessageText{EZAException::TextOf(Native, {Name}) + ": " + Reason});
}

std::string SystemReasonOf(const EStreamError& Failure) {
  const std::string text = Failure.what();
  // The platform's file streams end their messages with the name in quotes, a
  // full stop and the reason.
  const std::string::size_type at = text.rfind("\". ");
  return at == std::string::npos ? text : text.substr(at + 3);
}
