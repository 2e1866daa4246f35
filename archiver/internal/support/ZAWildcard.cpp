// Wildcard matching (see ZAWildcard.h for the rules).
//
// The matcher is defined recursively: a call at (name offset i, pattern offset j)
// first accepts a rest of "*.*", then walks literal and "?" characters one by one,
// and at a "*" tries the calls (k, star + 1) for k = i .. n - 1.  Followed
// literally that is exponential on patterns such as "*a*a*a*a*b".  Every call
// starts right after a "*" (or at the pattern's start), and its outcome depends
// only on (k, star), so the calls after the last star are worked out first and
// each star keeps, for every k, whether any call (k' >= k, star + 1) succeeds.
// The result is identical to the recursive definition; the cost is one walk per
// (name offset, star), so O(name length x pattern length).
#include "archiver/internal/support/ZAWildcard.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A byte outside valid UTF-8 becomes a value that no code point can take.
constexpr uint32_t kStrayByteBase = 0x110000;

std::u32string ToCharacters(const std::string& text) {
  std::u32string chars;
  chars.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
      len = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      len = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      len = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      len = 4, cp = lead & 0x07;
    }
    bool valid = len != 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!valid) {
      chars.push_back(static_cast<char32_t>(kStrayByteBase + lead));
      ++i;
      continue;
    }
    chars.push_back(static_cast<char32_t>(cp));
    i += len;
  }
  return chars;
}

uint32_t LowerAscii(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Matches over characters: the bytes themselves where name and pattern are ASCII,
// as most are (one byte, one character, nothing to decode or allocate), else the
// decoded code points.
template <class TChar>
class Matcher {
 public:
  using TText = std::basic_string_view<TChar>;
  Matcher(TText name, TText pattern, bool ignoreCase) : FName(name), FPattern(pattern), FIgnoreCase(ignoreCase) {}

  bool Run() {
    if (RestIs(0, "*.*")) return true;  // the common "every file" mask costs nothing
    const size_t n = FName.size();
    // anyFrom[k]: some call (k', star + 1) with k <= k' < n succeeds, for the star
    // being processed; filled from the last star backwards.
    std::vector<uint8_t> anyFrom;
    std::vector<uint8_t> callResult;
    for (size_t star = FPattern.size(); star-- > 0;) {
      if (At(FPattern, star) != '*') continue;
      callResult.resize(n + 1);
      for (size_t k = 0; k <= n; ++k) callResult[k] = Call(k, star + 1, anyFrom);
      std::vector<uint8_t> suffix(n + 1, 0);
      for (size_t k = n; k-- > 0;) suffix[k] = callResult[k] || suffix[k + 1];
      anyFrom = std::move(suffix);
    }
    return Call(0, 0, anyFrom);
  }

 private:
  bool RestIs(size_t j, const char* text) const {
    size_t k = 0;
    for (; text[k] != '\0'; ++k) {
      if (j + k >= FPattern.size() || At(FPattern, j + k) != static_cast<uint8_t>(text[k])) {
        return false;
      }
    }
    return j + k == FPattern.size();
  }

  bool SameCharacter(uint32_t a, uint32_t b) const {
    return a == b || (FIgnoreCase && LowerAscii(a) == LowerAscii(b));
  }

  // One call of the recursive definition, starting at (i, j); nextStarAnyFrom
  // answers for the first "*" at or after j.
  bool Call(size_t i, size_t j, const std::vector<uint8_t>& nextStarAnyFrom) const {
    if (RestIs(j, "*.*")) return true;
    const size_t n = FName.size();
    for (;;) {
      if (RestIs(j, "*")) return true;
      if (i == n) return j == FPattern.size();
      if (j == FPattern.size()) return false;
      const uint32_t p = At(FPattern, j);
      if (p == '*') return nextStarAnyFrom[i] != 0;
      if (p != '?' && !SameCharacter(p, At(FName, i))) return false;
      ++i, ++j;
    }
  }

  static uint32_t At(TText text, size_t i) {
    if constexpr (sizeof(TChar) == 1) {
      return static_cast<unsigned char>(text[i]);
    } else {
      return static_cast<uint32_t>(text[i]);
    }
  }

  TText FName;
  TText FPattern;
  bool FIgnoreCase;
};

}  // namespace

bool WildcardMatch(const std::string& Name, const std::string& Pattern, bool IgnoreCase) {
  if (IsAscii(Name) && IsAscii(Pattern)) return Matcher<char>(Name, Pattern, IgnoreCase).Run();
  const std::u32string name = ToCharacters(Name);
  const std::u32string pattern = ToCharacters(Pattern);
  return Matcher<char32_t>(name, pattern, IgnoreCase).Run();
}
