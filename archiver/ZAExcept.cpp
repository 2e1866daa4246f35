// Building an EZAException's message from its native code, component and arguments.
#include "archiver/ZAExcept.h"

#include "archiver/internal/messages/ZAMessages.h"

namespace {

// Width of the native code in the message suffix; the padding is zeros.
constexpr std::size_t NativeCodeWidth = 5;

std::string NativeCodeText(int nativeErr) {
  std::string digits = std::to_string(nativeErr);
  // A right-aligned field with its spaces turned into zeros, so a negative code keeps
  // its sign after the padding ("000-5"), as the message has always shown it.
  if (digits.size() < NativeCodeWidth) digits.insert(0, NativeCodeWidth - digits.size(), '0');
  return digits;
}

// A name can run to tens of thousands of bytes; a message keeps its two ends, which
// tell it apart, and the rest of the message stays readable.
constexpr std::size_t LongArgLimit = 1024;
constexpr std::size_t LongArgEnd = 480;

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string CutInTheMiddle(const std::string& text) {
  if (text.size() <= LongArgLimit) return text;
  std::size_t head = LongArgEnd;
  while (head > 0 && IsUtf8Continuation(text[head])) --head;
  std::size_t tail = text.size() - LongArgEnd;
  while (tail < text.size() && IsUtf8Continuation(text[tail])) ++tail;
  return text.substr(0, head) + "..." + text.substr(tail);
}

std::string ArgText(const TZAFormatArg& arg) {
  return arg.IsText() ? CutInTheMiddle(arg.Text()) : std::to_string(arg.Number());
}

}  // namespace

std::string ZAVisibleNuls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

std::string ZAFormatMessage(std::string_view format, const std::vector<TZAFormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t nextArg = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    const bool placeholder = c == '%' && i + 1 < format.size();
    if (!placeholder) {
      out += c;
      continue;
    }
    const char kind = format[i + 1];
    if (kind == '%') {
      out += '%';
      ++i;
    } else if ((kind == 's' || kind == 'd') && nextArg < args.size()) {
      out += ArgText(args[nextArg++]);
      ++i;
    } else {
      out += c;  // an unknown directive or a missing argument stays as written
    }
  }
  return out;
}

namespace {

std::string Framed(std::string text, int nativeErr, const TComponent* component) {
  if (component && !component->Name().empty()) text = component->Name() + ": " + text;
  return ZAVisibleNuls(text) + " - Native error: " + NativeCodeText(nativeErr);
}

}  // namespace

std::string EZAException::TextOf(int nativeErr, const std::vector<TZAFormatArg>& args) {
  return ZAFormatMessage(ErrorMessages[static_cast<std::size_t>(ErrorIndexOfNativeCode(nativeErr))], args);
}

std::string EZAException::BuildMessage(int nativeErr, const TComponent* component,
                                       const std::vector<TZAFormatArg>* args) {
  const char* text = ErrorMessages[static_cast<std::size_t>(ErrorIndexOfNativeCode(nativeErr))];
  return Framed(args ? ZAFormatMessage(text, *args) : std::string(text), nativeErr, component);
}

EZAException::EZAException(int nativeErr, const TComponent* component, const TZAMessageText& text)
    : std::runtime_error(Framed(text.Text, nativeErr, component)),
      FErrorCode(ErrorIndexOfNativeCode(nativeErr)),
      FNativeError(nativeErr) {}

EZAException::EZAException(int nativeErr, const TComponent* component)
    : std::runtime_error(BuildMessage(nativeErr, component, nullptr)),
      FErrorCode(ErrorIndexOfNativeCode(nativeErr)),
      FNativeError(nativeErr) {}

EZAException::EZAException(int nativeErr, const TComponent* component, const std::vector<TZAFormatArg>& args,
                           bool)
    : std::runtime_error(BuildMessage(nativeErr, component, &args)),
      FErrorCode(ErrorIndexOfNativeCode(nativeErr)),
      FNativeError(nativeErr) {}
