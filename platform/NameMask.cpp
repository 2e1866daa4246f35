// The folder search's name mask matcher (see NameMask.h).  Greedy matching with
// one back-track point: each "*" only ever needs its latest position, so the cost
// stays linear in name length times mask length.
#include "platform/NameMask.h"

namespace platform {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence starting at name[i] (1 for a stray byte).
size_t CharLength(const std::string& name, size_t i) {
  const auto lead = static_cast<unsigned char>(name[i]);
  size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (i + len > name.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

bool MaskMatches(const std::string& name, const std::string& mask) {
  if (mask == "*.*" || mask == "*") return true;
  size_t n = 0, m = 0;
  size_t starMask = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && mask[m] == '?') {
      n += CharLength(name, n);
      ++m;
    } else if (m < mask.size() && FoldAscii(mask[m]) == FoldAscii(name[n])) {
      ++n;
      ++m;
    } else if (starMask != std::string::npos) {
      m = starMask + 1;
      starName += CharLength(name, starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace platform
