// UTF-8 text to and from the ANSI and text code pages, one character at a time
// where a page cannot hold the text whole.
#include "archiver/internal/support/ZAAnsiText.h"

#include <cstdio>
#include <functional>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "platform/CodePages.h"

namespace {

constexpr int Utf8Page = 65001;

// Length of the UTF-8 sequence that starts with lead, 0 for a byte that cannot lead.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// What stands in the page's bytes for a character (or a stray byte) it cannot
// hold: Utf8.substr(At, Length) is that character.
using TMissing = std::function<std::string(size_t At, size_t Length)>;

// Utf8 in the page, the characters the page cannot hold given by Missing.
std::string EncodeEachCharacter(const std::string& Utf8, int Page, const TMissing& Missing) {
  std::string out;
  if (platform::EncodeCodePage(Utf8, Page, out)) return out;
  // Slow road, taken only for text the page cannot hold whole.
  out.clear();
  size_t i = 0;
  while (i < Utf8.size()) {
    size_t len = SequenceLength(static_cast<unsigned char>(Utf8[i]));
    if (len == 0 || i + len > Utf8.size()) len = 1;
    const std::string one = Utf8.substr(i, len);
    std::string encoded;
    if (platform::IsValidUtf8(one) && platform::EncodeCodePage(one, Page, encoded))
      out += encoded;
    else
      out += Missing(i, len);
    i += len;
  }
  return out;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// What the text holds at a character the page has no form for, or at a byte that
// is no UTF-8.
std::string WhatCannotBeHeld(const std::string& One) {
  if (!platform::IsValidUtf8(One))
    return "0x" + Hex(static_cast<unsigned char>(One[0]), 2) + ", which is no UTF-8";
  static constexpr unsigned char LeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  unsigned codePoint = static_cast<unsigned char>(One[0]) & LeadBits[One.size()];
  for (size_t k = 1; k < One.size(); ++k) codePoint = codePoint << 6 | (static_cast<unsigned char>(One[k]) & 0x3F);
  return "\"" + One + "\" (U+" + Hex(codePoint, 4) + "), which that page has no form for";
}

}  // namespace

std::string TextToAnsiBytes(const std::string& Utf8) {
  return EncodeEachCharacter(Utf8, platform::AnsiCodePage(), [](size_t, size_t) { return std::string("?"); });
}

std::string ItemTextBytes(const std::string& Text, const std::string& ItemName, const TComponent* Owner) {
  const int page = platform::TextCodePage();
  if (page == Utf8Page) return Text;
  return EncodeEachCharacter(Text, page, [&](size_t At, size_t Length) -> std::string {
    throw EZAException(NativeUnknownError, Owner,
                       TZAMessageText{"The text for \"" + ItemName + "\" cannot be stored in code page " +
                                      std::to_string(page) + ", the locale's: at byte " + std::to_string(At) +
                                      " it holds " + WhatCannotBeHeld(Text.substr(At, Length))});
  });
}

std::string ItemBytesText(const std::string& Bytes) {
  const int page = platform::TextCodePage();
  return page == Utf8Page ? Bytes : platform::DecodeCodePage(Bytes, page);
}
