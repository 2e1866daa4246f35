// DOS date and time (packed: date in the high word, time in the low word), in local
// time with two-second steps.  Times before 1980 become 1980-01-01 00:00:00; times
// after 2107 become the last DOS time.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

uint32_t DateTimeToDos(time_t t);
// A value whose fields are out of range (month 0, day 0, hour 24 ...) is brought
// into range as mktime does; the result is never negative.
time_t DosToDateTime(uint32_t dos);

}  // namespace platform
