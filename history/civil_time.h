// Calendar times of the proleptic Gregorian calendar, without a time zone,
// and the machine's local time.
#pragma once

#include <cstdint>

namespace history {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Seconds from 1970-01-01 00:00:00 to t on the same clock.
std::int64_t civilSeconds(const CivilTime& t);
CivilTime civilFromSeconds(std::int64_t seconds);
int daysInMonth(int year, int month);

// The machine's local time at utcSeconds; false when the system cannot tell.
bool localCivilTime(std::int64_t utcSeconds, CivilTime& local);
// The UTC second at which the local clock showed local (where the clock was
// set back and shows it twice, the one the C library's mktime chooses);
// false when the system cannot tell.
bool utcFromLocal(const CivilTime& local, std::int64_t& utcSeconds);

}  // namespace history
