// Code pages through glibc iconv.  The "ANSI" and "OEM" code pages are chosen from
// the locale at start-up as a Windows system of that language has them (936/936 for
// Simplified Chinese, 1252/437 for the C locale, ...); the environment variable
// ZA_CODEPAGES="ansi,oem" (e.g. "1252,437") overrides both, for tests.  Text that
// a caller hands over as a string has a page of its own, TextCodePage().
#pragma once

#include <string>

namespace platform {

int AnsiCodePage();
int OemCodePage();
// The pair a Windows system of a locale ("zh_CN.UTF-8", "ru_RU", "C") has.
void CodePagesForLocale(const std::string& locale, int& ansi, int& oem);
// Overrides both pages (tests); 0 restores the locale's choice.
void SetCodePages(int ansi, int oem);

// The page of text handed over as a string (an item's contents given or taken as
// text): UTF-8 (65001) under a UTF-8 locale, as a Windows system set to UTF-8 has
// it, else the ANSI page.  Names keep the ANSI and OEM pages whatever the locale.
int TextCodePage();
// The text page of a locale whose ANSI page is ansi.
int TextCodePageForLocale(const std::string& locale, int ansi);
// Overrides the text page (tests); 0 restores the locale's choice.
void SetTextCodePage(int page);

// Strict conversion of UTF-8 text to the code page: false (out untouched) when a
// character has no exact form there.  Never a look-alike.
bool EncodeCodePage(const std::string& utf8, int codePage, std::string& out);
// Decoding never fails: a byte the code page leaves undefined maps to the code
// point of the same value.
std::string DecodeCodePage(const std::string& bytes, int codePage);
bool IsValidUtf8(const std::string& bytes);
// UTF-8 <-> UTF-16LE byte strings (for the Unicode-name extra field).
std::string Utf8ToUtf16LE(const std::string& utf8);
std::string Utf16LEToUtf8(const std::string& utf16le);
// Number of code points in valid UTF-8 text.
size_t CodePointCount(const std::string& utf8);

}  // namespace platform
