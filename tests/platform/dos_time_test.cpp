// DOS date and time at the edges of its range, in a fixed local time zone.
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/DosTime.h"

namespace {

using platform::DateTimeToDos;
using platform::DosToDateTime;

// Runs a test body in a chosen time zone and restores the old one.
class InZone {
 public:
  explicit InZone(const char* tz) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    if (FHad) FOld = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~InZone() {
    if (FHad) {
      ::setenv("TZ", FOld.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool FHad = false;
  std::string FOld;
};

time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return ::timegm(&t);
}

constexpr uint32_t kFirst = 0x00210000;  // 1980-01-01 00:00:00
constexpr uint32_t kLast = 0xFF9FBF7D;   // 2107-12-31 23:59:58

TEST(DosTime, EdgesOfTheRangeInUtc) {
  InZone zone("UTC0");
  struct Case {
    const char* what;
    time_t t;
    uint32_t dos;
  };
  const Case cases[] = {
      {"before the epoch", -86400 * 365, kFirst},
      {"1979", Utc(1979, 12, 31, 23, 59, 59), kFirst},
      {"first DOS second", Utc(1980, 1, 1, 0, 0, 0), kFirst},
      {"odd second rounds down", Utc(1980, 1, 1, 0, 0, 1), kFirst},
      {"odd second mid-range", Utc(2001, 2, 3, 4, 5, 7), 0x2A4320A3},
      {"leap day", Utc(2024, 2, 29, 12, 0, 0), 0x585D6000},
      {"last DOS time", Utc(2107, 12, 31, 23, 59, 58), kLast},
      {"last second of 2107", Utc(2107, 12, 31, 23, 59, 59), kLast},
      {"after 2107", Utc(2108, 1, 1, 0, 0, 0), kLast},
      {"far future", Utc(3000, 6, 1, 0, 0, 0), kLast},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToDos(c.t), c.dos) << c.what;
  }
  EXPECT_EQ(DosToDateTime(kFirst), Utc(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(DosToDateTime(kLast), Utc(2107, 12, 31, 23, 59, 58));
  EXPECT_EQ(DosToDateTime(0x2A4320A3), Utc(2001, 2, 3, 4, 5, 6));
}

TEST(DosTime, UsesLocalTime) {
  InZone zone("CST-8");  // eight hours east of UTC, no daylight saving
  EXPECT_EQ(DateTimeToDos(Utc(1979, 12, 31, 16, 0, 0)), kFirst);
  EXPECT_EQ(DateTimeToDos(Utc(1979, 12, 31, 15, 59, 59)), kFirst);  // clamped, 1979 locally
  EXPECT_EQ(DosToDateTime(kFirst), Utc(1979, 12, 31, 16, 0, 0));
}

TEST(DosTime, OutOfRangeFieldsNeverGiveANegativeTime) {
  InZone zone("UTC0");
  // Month 0, day 0: normalised by the calendar, still a valid time.
  EXPECT_GT(DosToDateTime(0x00000000), 0);
  EXPECT_GE(DosToDateTime(0xFFFFFFFF), 0);
}

}  // namespace
