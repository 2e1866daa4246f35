// Wildcard matching: the rules callers rely on, Linux names, and agreement with
// the literal recursive definition on random inputs.
#include <chrono>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "archiver/internal/support/ZAWildcard.h"

namespace {

struct Case {
  const char* name;
  const char* pattern;
  bool ignoreCase;
  bool match;
};

TEST(WildcardMatch, Rules) {
  const Case cases[] = {
      // "*.*" is every name, at the start and after any "*".
      {"readme", "*.*", true, true},
      {"", "*.*", true, true},
      {"a.b.c", "*.*", true, true},
      {"a", "a*.*", true, false},  // a name followed by "*.*" needs more than the name
      {"a.txt", "a*.*", true, true},
      {"ab", "a*.*", true, false},  // past the first "*" the rest is ".*": a dot is needed
      {"ab", "a**.*", true, true},  // a "*" followed by "*.*": any non-empty rest
      {"a", "a**.*", true, false},
      {"xyz", "*x**.*", true, true},
      // One trailing "*" matches an empty rest; two do not.
      {"abc", "abc*", true, true},
      {"abc", "abc**", true, false},
      {"abcd", "abc**", true, true},
      {"", "*", true, true},
      {"", "", true, true},
      {"a", "", true, false},
      {"", "?", true, false},
      {"", "**", true, false},
      {"a", "?", true, true},
      {"ab", "?", true, false},
      {"abc", "a?c", true, true},
      {"ac", "a?c", true, false},
      // "*" inside the pattern.
      {"report.bak", "*.bak", true, true},
      {"report.bak.txt", "*.bak", true, false},
      {"x.bak", "*.bak", true, true},
      {".bak", "*.bak", true, true},
      {"bak", "*.bak", true, false},
      {"aXbXc", "a*b*c", true, true},
      {"abcabd", "*abd", true, true},
      // Case: only ASCII letters fold, and only when asked.
      {"README.TXT", "*.txt", true, true},
      {"README.TXT", "*.txt", false, false},
      {"Ä.txt", "ä.txt", true, false},
      {"É", "é", true, false},
      {"[", "{", true, false},  // '[' + 32 is '{': not a letter
      // Characters are code points: "?" takes a whole UTF-8 sequence.
      {"中文.txt", "??.txt", true, true},
      {"中文.txt", "?.txt", true, false},
      {"😀", "?", true, true},
      {"日本語/ファイル.bak", "*/*.bak", true, true},
      // Linux names: ":" "\\" and a trailing dot are ordinary characters.
      {"a:b", "a:b", true, true},
      {"C:\\dir\\f", "C:\\*", true, true},
      {"back\\slash", "*\\*", true, true},
      {"name.", "name", true, false},
      {"name.", "*.", true, true},
      {".hidden", "*", true, true},
      {".hidden", ".*", true, true},
      {"dir/sub/f.txt", "dir/*", true, true},
      {"dir/sub/f.txt", "*/f.txt", true, true},
      // A byte that is not UTF-8 is a character of its own.
      {"\xE9t\xE9", "?t?", true, true},
      {"\xE9", "é", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.name, c.pattern, c.ignoreCase), c.match)
        << "name '" << c.name << "' pattern '" << c.pattern << "'";
  }
}

// The definition followed literally (bytes are characters here; the random
// inputs below are ASCII).
bool Literal(const std::string& name, size_t i, const std::string& pattern, size_t j) {
  if (pattern.compare(j, std::string::npos, "*.*") == 0) return true;
  for (;;) {
    if (pattern.compare(j, std::string::npos, "*") == 0) return true;
    if (i == name.size()) return j == pattern.size();
    if (j == pattern.size()) return false;
    if (pattern[j] == '*') {
      for (size_t k = i; k < name.size(); ++k) {
        if (Literal(name, k, pattern, j + 1)) return true;
      }
      return false;
    }
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    if (pattern[j] != '?' && lower(pattern[j]) != lower(name[i])) return false;
    ++i, ++j;
  }
}

TEST(WildcardMatch, AgreesWithTheLiteralDefinition) {
  std::mt19937 random(20240611);
  const std::string nameAlphabet = "ab.A";
  const std::string patternAlphabet = "ab.*?B";
  auto draw = [&](const std::string& alphabet, size_t maxLength) {
    std::string s(random() % (maxLength + 1), ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string name = draw(nameAlphabet, 8);
    const std::string pattern = draw(patternAlphabet, 7);
    ASSERT_EQ(WildcardMatch(name, pattern, true), Literal(name, 0, pattern, 0))
        << "name '" << name << "' pattern '" << pattern << "'";
  }
}

TEST(WildcardMatch, ManyStarsStayCheap) {
  const std::string name(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  // The literal definition would need more steps than atoms in the universe.
  EXPECT_FALSE(WildcardMatch(name, pattern, true));
  EXPECT_TRUE(WildcardMatch(name + "b", pattern, true));
}

}  // namespace
