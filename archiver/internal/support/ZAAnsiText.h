// Text (UTF-8) to bytes of the ANSI code page, where a lossy form is what the
// caller asked for: passwords typed into the default dialog and AddFromString.
#pragma once

#include <string>

// The ANSI-page bytes of Utf8; a character the page cannot hold becomes "?", as
// the system's own conversion gives it.  Invalid UTF-8 bytes also become "?".
std::string TextToAnsiBytes(const std::string& Utf8);
