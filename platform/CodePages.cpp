// Code pages through glibc iconv, and the UTF-8 / UTF-16LE helpers.
#include "platform/CodePages.h"

#include <iconv.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace platform {

namespace {

// ------------------------------------------------------------ choosing the pages

struct PagePair {
  int ansi;
  int oem;
};

constexpr PagePair kWestern{1252, 437};

// The pages a Windows system of the locale's language has.  Languages not named
// here, and the C locale, get the Western pair.
PagePair PagesForLocale(const std::string& locale) {
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  const size_t underscore = locale.find('_');
  const std::string territory =
      underscore == std::string::npos ? "" : locale.substr(underscore + 1, 2);
  if (language == "zh") {
    if (territory == "TW" || territory == "HK" || territory == "MO") return {950, 950};
    return {936, 936};
  }
  if (language == "ja") return {932, 932};
  if (language == "ko") return {949, 949};
  if (language == "sr" && locale.find("@latin") != std::string::npos) return {1250, 852};
  static const std::map<std::string, PagePair> byLanguage = {
      {"ru", {1251, 866}}, {"uk", {1251, 866}}, {"be", {1251, 866}}, {"bg", {1251, 866}},
      {"sr", {1251, 866}}, {"mk", {1251, 866}}, {"kk", {1251, 866}}, {"ky", {1251, 866}},
      {"mn", {1251, 866}}, {"tt", {1251, 866}}, {"cs", {1250, 852}}, {"pl", {1250, 852}},
      {"hu", {1250, 852}}, {"sk", {1250, 852}}, {"sl", {1250, 852}}, {"hr", {1250, 852}},
      {"ro", {1250, 852}}, {"bs", {1250, 852}}, {"sq", {1250, 852}}, {"el", {1253, 737}},
      {"tr", {1254, 857}},
  };
  const auto found = byLanguage.find(language);
  return found == byLanguage.end() ? kWestern : found->second;
}

// The locale the C library would take for LC_CTYPE from the environment.
std::string EnvironmentLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

bool IsSupportedPage(int page);

// ZA_CODEPAGES="ansi,oem" (e.g. "936,936"): a test's way to pin both pages.  A
// value that does not name two supported pages is ignored.
bool PagesFromOverride(PagePair& pages) {
  const char* value = std::getenv("ZA_CODEPAGES");
  if (value == nullptr) return false;
  char* end = nullptr;
  const long ansi = std::strtol(value, &end, 10);
  if (end == value || *end != ',') return false;
  const char* second = end + 1;
  const long oem = std::strtol(second, &end, 10);
  if (end == second || *end != '\0') return false;
  if (!IsSupportedPage(static_cast<int>(ansi)) || !IsSupportedPage(static_cast<int>(oem))) {
    return false;
  }
  pages = {static_cast<int>(ansi), static_cast<int>(oem)};
  return true;
}

// Whether the locale's character set ("en_US.UTF-8", "C.utf8") is UTF-8.
bool IsUtf8Locale(const std::string& locale) {
  const size_t dot = locale.find('.');
  if (dot == std::string::npos) return false;
  std::string charset;
  for (const char c : locale.substr(dot + 1, locale.find('@', dot) - dot - 1)) {
    if (c != '-' && c != '_') charset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return charset == "utf8";
}

PagePair StartupPages() {
  static const PagePair pages = [] {
    PagePair chosen{};
    if (PagesFromOverride(chosen)) return chosen;
    return PagesForLocale(EnvironmentLocale());
  }();
  return pages;
}

bool StartupLocaleIsUtf8() {
  static const bool utf8 = IsUtf8Locale(EnvironmentLocale());
  return utf8;
}

std::atomic<int> gAnsiOverride{0};
std::atomic<int> gOemOverride{0};
std::atomic<int> gTextOverride{0};

constexpr int Utf8Page = 65001;

// ------------------------------------------------------------ iconv

std::string IconvName(int page) {
  switch (page) {
    case Utf8Page: return "UTF-8";
    default: return "CP" + std::to_string(page);
  }
}

// One conversion descriptor, reset before each use.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : FHandle(::iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (Valid()) ::iconv_close(FHandle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of [in, in+inLeft) as possible; returns iconv's errno (0
  // when all input was taken).  in/inLeft move past the consumed bytes.
  int Convert(const char*& in, size_t& inLeft, std::string& out) {
    char buffer[1024];
    while (inLeft > 0) {
      char* input = const_cast<char*>(in);
      char* output = buffer;
      size_t outLeft = sizeof buffer;
      const size_t rc = ::iconv(FHandle, &input, &inLeft, &output, &outLeft);
      const int error = rc == static_cast<size_t>(-1) ? errno : 0;
      out.append(buffer, static_cast<size_t>(output - buffer));
      in = input;
      if (error == E2BIG) continue;
      if (error != 0) return error;
    }
    return Flush(out);
  }

  void Reset() { ::iconv(FHandle, nullptr, nullptr, nullptr, nullptr); }

 private:
  // Stateful encodings may owe a closing sequence.
  int Flush(std::string& out) {
    char buffer[64];
    char* output = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = ::iconv(FHandle, nullptr, nullptr, &output, &outLeft);
    out.append(buffer, static_cast<size_t>(output - buffer));
    return rc == static_cast<size_t>(-1) ? errno : 0;
  }

  iconv_t FHandle;
};

// Descriptors are costly to open and not safe to share between threads: each
// thread keeps its own, one per direction and page.
Converter* ConverterFor(int page, bool toPage) {
  thread_local std::map<std::pair<int, bool>, std::unique_ptr<Converter>> cache;
  auto& slot = cache[{page, toPage}];
  if (!slot) {
    const std::string pageName = IconvName(page);
    slot = toPage ? std::make_unique<Converter>(pageName, "UTF-8")
                  : std::make_unique<Converter>("UTF-8", pageName);
  }
  if (!slot->Valid()) return nullptr;
  slot->Reset();
  return slot.get();
}

bool IsSupportedPage(int page) { return page > 0 && ConverterFor(page, true) != nullptr; }

// Whether text holds printable ASCII characters (0x20 to 0x7E) alone.
bool IsPrintableAscii(const std::string& text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Whether the page gives each printable ASCII character its own byte, both ways,
// as nearly every page does: a name of such characters alone (most names) then
// needs no converter, which costs more than the rest of naming a packed file.
// Looked at once per page and thread.
bool KeepsPrintableAscii(int page) {
  thread_local std::map<int, bool> known;
  const auto found = known.find(page);
  if (found != known.end()) return found->second;
  std::string ascii;
  for (char c = 0x20; c <= 0x7E; ++c) ascii += c;
  bool keeps = false;
  for (const bool toPage : {true, false}) {
    Converter* converter = ConverterFor(page, toPage);
    std::string converted;
    const char* in = ascii.data();
    size_t left = ascii.size();
    keeps = converter != nullptr && converter->Convert(in, left, converted) == 0 && converted == ascii;
    if (!keeps) break;
  }
  known[page] = keeps;
  return keeps;
}

void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; false for an invalid one (overlong forms,
// surrogates and values past U+10FFFF are invalid).
bool DecodeUtf8At(const std::string& s, size_t& i, uint32_t& cp) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

}  // namespace

int AnsiCodePage() {
  const int forced = gAnsiOverride.load();
  return forced != 0 ? forced : StartupPages().ansi;
}

int OemCodePage() {
  const int forced = gOemOverride.load();
  return forced != 0 ? forced : StartupPages().oem;
}

void CodePagesForLocale(const std::string& locale, int& ansi, int& oem) {
  const PagePair pages = PagesForLocale(locale);
  ansi = pages.ansi;
  oem = pages.oem;
}

void SetCodePages(int ansi, int oem) {
  gAnsiOverride.store(ansi);
  gOemOverride.store(ansi == 0 ? 0 : oem);
}

int TextCodePage() {
  const int forced = gTextOverride.load();
  if (forced != 0) return forced;
  return StartupLocaleIsUtf8() ? Utf8Page : AnsiCodePage();
}

int TextCodePageForLocale(const std::string& locale, int ansi) { return IsUtf8Locale(locale) ? Utf8Page : ansi; }

void SetTextCodePage(int page) { gTextOverride.store(page); }

bool EncodeCodePage(const std::string& utf8, int codePage, std::string& out) {
  if (IsPrintableAscii(utf8) && KeepsPrintableAscii(codePage)) {
    out = utf8;
    return true;
  }
  Converter* converter = ConverterFor(codePage, true);
  if (converter == nullptr || !IsValidUtf8(utf8)) return false;
  std::string encoded;
  const char* in = utf8.data();
  size_t left = utf8.size();
  if (converter->Convert(in, left, encoded) != 0) return false;
  // Some converters map several characters onto one byte sequence; only a form
  // that gives the name back exactly counts.
  if (DecodeCodePage(encoded, codePage) != utf8) return false;
  out = std::move(encoded);
  return true;
}

std::string DecodeCodePage(const std::string& bytes, int codePage) {
  if (IsPrintableAscii(bytes) && KeepsPrintableAscii(codePage)) return bytes;
  std::string out;
  Converter* converter = ConverterFor(codePage, false);
  const char* in = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    if (converter == nullptr) {
      AppendUtf8(static_cast<unsigned char>(*in), out);
      ++in, --left;
      continue;
    }
    if (converter->Convert(in, left, out) == 0) break;
    // An undefined or cut-off byte stands for the code point of its own value.
    AppendUtf8(static_cast<unsigned char>(*in), out);
    ++in, --left;
    converter->Reset();
  }
  return out;
}

bool IsValidUtf8(const std::string& bytes) {
  size_t i = 0;
  uint32_t cp = 0;
  while (i < bytes.size()) {
    if (!DecodeUtf8At(bytes, i, cp)) return false;
  }
  return true;
}

std::string Utf8ToUtf16LE(const std::string& utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    if (!DecodeUtf8At(utf8, i, cp)) {
      cp = 0xFFFD;  // a stray byte has no UTF-16 form
      ++i;
    }
    auto put = [&out](uint32_t unit) {
      out += static_cast<char>(unit & 0xFF);
      out += static_cast<char>(unit >> 8);
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string Utf16LEToUtf8(const std::string& utf16le) {
  std::string out;
  const size_t units = utf16le.size() / 2;
  auto unitAt = [&utf16le](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(utf16le[2 * k])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(utf16le[2 * k + 1])) << 8);
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t cp = unitAt(k);
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units && unitAt(k + 1) >= 0xDC00 &&
        unitAt(k + 1) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unitAt(k + 1) - 0xDC00);
      ++k;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // an unpaired surrogate
    }
    AppendUtf8(cp, out);
  }
  return out;
}

size_t CodePointCount(const std::string& utf8) {
  size_t count = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace platform
