// The archiver's message texts and the table that maps a native error code to one.
//
// The texts are user-visible and kept exactly as they have always read, spelling
// slips included ("beore", "splitted"), so that callers matching on them keep working.
#pragma once

#include <array>
#include <cstddef>

inline constexpr std::size_t ErrorMessageCount = 41;
inline constexpr std::size_t NativeErrorCount = 68;

// ErrorMessages[ErrorCode]: 41 texts; some hold %s / %d placeholders.
extern const std::array<const char*, ErrorMessageCount> ErrorMessages;

struct TZANativeErrorPair {
  int NativeCode;  // the code the raiser passes (0 to 67)
  int ErrorIndex;  // index into ErrorMessages
};

// The codes 0 to 67 in ascending order, each with the index of its message.
extern const std::array<TZANativeErrorPair, NativeErrorCount> NativeErrorTable;

// The message index of a native code: its table entry, or 0 ("Unknown error") for a
// code the table does not hold (negative, or above 67).
int ErrorIndexOfNativeCode(int nativeCode);
