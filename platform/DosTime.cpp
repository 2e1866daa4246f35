// DOS date and time <-> time_t, in local time.
//
// Packed layout (date in the high word):
//   date: bits 15-9 year - 1980, bits 8-5 month 1..12, bits 4-0 day 1..31
//   time: bits 15-11 hour, bits 10-5 minute, bits 4-0 second / 2
#include "platform/DosTime.h"

#include <algorithm>

namespace platform {

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;

uint32_t Pack(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = static_cast<uint32_t>(((year - kFirstYear) << 9) | (month << 5) | day);
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

}  // namespace

uint32_t DateTimeToDos(time_t t) {
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return Pack(kFirstYear, 1, 1, 0, 0, 0);
  const int year = local.tm_year + 1900;
  if (year < kFirstYear) return Pack(kFirstYear, 1, 1, 0, 0, 0);
  if (year > kLastYear) return Pack(kLastYear, 12, 31, 23, 59, 58);
  // A leap second (60) would overflow the 5-bit field; it stays in its minute.
  const int second = std::min(local.tm_sec, 59);
  return Pack(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second);
}

time_t DosToDateTime(uint32_t dos) {
  // mktime looks at the time-zone file again on every call (a stat each time);
  // extraction dates thousands of files with the same few values, so the last
  // answer is kept.
  thread_local uint32_t lastDos = 0;
  thread_local time_t lastTime = -1;
  if (lastTime >= 0 && dos == lastDos) return lastTime;
  const uint32_t date = dos >> 16;
  const uint32_t time = dos & 0xFFFF;
  struct tm local {};
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + kFirstYear - 1900;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  local.tm_isdst = -1;
  const time_t t = std::max<time_t>(::mktime(&local), 0);
  lastDos = dos;
  lastTime = t;
  return t;
}

}  // namespace platform
