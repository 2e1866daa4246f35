// The archiver's own wildcard matcher for item names and masks.
#pragma once

#include <string>

// Matches Name against Pattern, character by character (a character is one code
// point of the UTF-8 text; a byte that is not valid UTF-8 counts as a character of
// its own).  "*" matches a run of characters, "?" exactly one; with IgnoreCase the
// ASCII letters A-Z match their lower-case forms and nothing else is folded.
//
// Rules that callers and stored masks rely on:
//   - a Pattern that is exactly "*.*" matches every Name, a name without a dot
//     and the empty name included; the same holds for the rest after any "*",
//     so "a**.*" matches "ab" (but not "a": a "*" that is not the pattern's last
//     character never matches an empty run at the end of the Name), while
//     "a*.*" needs a dot after the "a";
//   - a Pattern whose rest is one "*" matches any rest of the Name, empty too;
//     so "a*" matches "a", and "*" matches "", but "a**" does not match "a";
//   - "?" never matches an empty rest; the empty Pattern matches only "".
// The cost is bounded by Name length times Pattern length, whatever the pattern.
bool WildcardMatch(const std::string& Name, const std::string& Pattern, bool IgnoreCase);
