// EZAException: the one exception class of the archiver's own failures.
//
// A raiser passes a native error code (0 to 67, named in ZAErrorCodes.h) and the
// component it acts for; the code picks one of the 41 texts of ZAMessages.h.  The message (what()) is
//     [<component Name>": "]<text> - Native error: <code as 5 digits, zero-padded>
// e.g. "Zip1: Archive is not open - Native error: 00013".  A code outside the table
// gives "Unknown error" and still shows itself in the suffix.
//
// Two ways to raise:
//     throw EZAException(NativeNotActive, this);              // placeholders stay
//     throw EZAException(NativeArchiveNotFound, this, name);  // %s / %d filled in order
// %s takes a string (or a number, printed in decimal), %d an integer; "%%" is "%".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "archiver/ZAComponent.h"
#include "archiver/ZAErrorCodes.h"

// One value for a message placeholder: text or a signed integer.
class TZAFormatArg {
 public:
  TZAFormatArg(const char* text) : FIsText(true), FText(text ? text : "") {}
  TZAFormatArg(const std::string& text) : FIsText(true), FText(text) {}
  TZAFormatArg(std::string_view text) : FIsText(true), FText(text) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  TZAFormatArg(T value) : FIsText(false), FNumber(static_cast<int64_t>(value)) {}

  bool IsText() const { return FIsText; }
  const std::string& Text() const { return FText; }
  int64_t Number() const { return FNumber; }

 private:
  bool FIsText;
  std::string FText;
  int64_t FNumber = 0;
};

// Fills the %s and %d placeholders of format with args, in order ("%%" gives "%").
// A placeholder with no argument left stays as it stands.  A text longer than
// 1,024 bytes (a very long name) is cut in its middle to "<first 480>...<last 480>".
std::string ZAFormatMessage(std::string_view format, const std::vector<TZAFormatArg>& args);

// Text with each NUL byte (which a name may hold) written as "\0": what() is read
// up to the first NUL, and would lose the rest of the message and its code.
std::string ZAVisibleNuls(const std::string& text);

// A message text that says more than the table's text of a code (the system's
// reason, a method by name): it stands in that text's place in the message.
struct TZAMessageText {
  std::string Text;
};

class EZAException : public std::runtime_error {
 public:
  // Message text without arguments: placeholders such as "%s" are kept.
  EZAException(int nativeErr, const TComponent* component);

  // The message's text given whole; the prefix and the native code's suffix are
  // added as for every other message.
  EZAException(int nativeErr, const TComponent* component, const TZAMessageText& text);

  // Message text formatted with args (at least one).
  template <typename First, typename... Rest>
  EZAException(int nativeErr, const TComponent* component, const First& first, const Rest&... rest)
      : EZAException(nativeErr, component, std::vector<TZAFormatArg>{TZAFormatArg(first), TZAFormatArg(rest)...},
                     true) {}

  // The code the raiser passed.
  int NativeError() const { return FNativeError; }
  // Index of the message text in ErrorMessages (0 for an unknown code).
  int ErrorCode() const { return FErrorCode; }

  // The table's text of a code with args filled in, without prefix or suffix.
  static std::string TextOf(int nativeErr, const std::vector<TZAFormatArg>& args);

  // The full message for a code, as what() of such an exception reads; args==nullptr
  // keeps the placeholders.
  static std::string BuildMessage(int nativeErr, const TComponent* component, const std::vector<TZAFormatArg>* args);

 private:
  EZAException(int nativeErr, const TComponent* component, const std::vector<TZAFormatArg>& args, bool);

  int FErrorCode;
  int FNativeError;
};
