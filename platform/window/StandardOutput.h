// One line to the process's standard output, where the process has one.
#pragma once

#include <string>

namespace platform {

// Writes Line and a newline to file descriptor 1.  A window process started from
// a desktop may have no standard output, or a pipe whose reader has gone: the
// line is then dropped, and the process is never killed by SIGPIPE for it.
// Returns whether the whole line was written.
bool WriteStandardOutputLine(const std::string& Line);

}  // namespace platform
