// The system's reason for a failure, as a message of the archiver names it after
// the file it is about ("Cannot create file "x": Permission denied").
#pragma once

#include <string>

#include "archiver/ZAExcept.h"

class EStreamError;

// The text of an errno value.
std::string SystemReason(int Error);
// The reason a stream error of the platform layer gives after the file's name
// ("Cannot create file "x". Permission denied" gives "Permission denied"), or its
// whole text when it names no file.
std::string SystemReasonOf(const EStreamError& Failure);
// The exception of Native (a code whose text names a file) for Name, the table's
// text followed by ": " and Reason.
EZAException WithSystemReason(int Native, const TComponent* Owner, const std::string& Name, const std::string& Reason);
