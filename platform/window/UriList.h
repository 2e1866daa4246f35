// Reading the "text/uri-list" that a Linux file manager offers when it drags items.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The items of a URI list (RFC 2483: one URI a line, CRLF or LF, "#" lines are
// comments), in order.  A local file URL ("file:///p", "file://localhost/p",
// "file:/p") yields its path, percent-decoded into the bytes it names, so a name
// that is not UTF-8 still reaches its file.  Any other item (another host or
// scheme, a bad escape, a NUL, a relative path) yields nullopt: it is an item the
// receiver cannot read, and it keeps its place so that "the first item" stays the
// first item the user dragged.
std::vector<std::optional<std::string>> ItemsFromUriList(const std::string& uriList);

}  // namespace platform
