// Name masks of the folder search: "*" matches any run of bytes, "?" one
// character (a whole UTF-8 sequence), ASCII letters match across case, and "*.*"
// matches every name, a name without a dot included, as Windows'
// search does.
#pragma once

#include <string>

namespace platform {

bool MaskMatches(const std::string& name, const std::string& mask);

}  // namespace platform
