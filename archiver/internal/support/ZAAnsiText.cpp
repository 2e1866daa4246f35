// Lossy UTF-8 to ANSI conversion, one character at a time where needed.
#include "archiver/internal/support/ZAAnsiText.h"

#include "platform/CodePages.h"

namespace {

// Length of the UTF-8 sequence that starts with lead, 0 for a byte that cannot lead.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string TextToAnsiBytes(const std::string& Utf8) {
  const int page = platform::AnsiCodePage();
  std::string out;
  if (platform::EncodeCodePage(Utf8, page, out)) return out;
  // Slow road, taken only for text the page cannot hold whole.
  out.clear();
  size_t i = 0;
  while (i < Utf8.size()) {
    size_t len = SequenceLength(static_cast<unsigned char>(Utf8[i]));
    if (len == 0 || i + len > Utf8.size()) len = 1;
    const std::string one = Utf8.substr(i, len);
    std::string encoded;
    if (platform::IsValidUtf8(one) && platform::EncodeCodePage(one, page, encoded))
      out += encoded;
    else
      out += '?';
    i += len;
  }
  return out;
}
