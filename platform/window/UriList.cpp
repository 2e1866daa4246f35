// Parses URI lists into local paths.
#include "platform/window/UriList.h"

#include <cctype>
#include <string_view>

namespace platform {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// lowerPrefix is given in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lowerPrefix[i]) return false;
  }
  return true;
}

std::optional<std::string> PercentDecode(std::string_view encoded) {
  std::string bytes;
  bytes.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      bytes += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int high = HexValue(encoded[i + 1]);
    const int low = HexValue(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // A NUL would silently shorten the path on its way to the system.
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

// The path part of a file URL, still encoded, or nullopt when the URL is not local.
std::optional<std::string_view> LocalPathPart(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (!StartsWithIgnoringCase(uri, kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // Another machine's file cannot be acted on here.
    constexpr std::string_view kLocalHost = "localhost";
    if (!host.empty() && !(host.size() == kLocalHost.size() && StartsWithIgnoringCase(host, kLocalHost))) {
      return std::nullopt;
    }
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return rest;
}

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<std::optional<std::string>> ItemsFromUriList(const std::string& uriList) {
  std::vector<std::optional<std::string>> items;
  size_t start = 0;
  while (start < uriList.size()) {
    size_t end = uriList.find('\n', start);
    if (end == std::string::npos) end = uriList.size();
    // Spaces in a URI are always escaped, so whitespace around a line is only framing.
    const std::string_view line =
        Trimmed(std::string_view(uriList).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::optional<std::string_view> pathPart = LocalPathPart(line);
    items.push_back(pathPart ? PercentDecode(*pathPart) : std::nullopt);
  }
  return items;
}

}  // namespace platform
