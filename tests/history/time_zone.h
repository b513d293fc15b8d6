// Setting the process's time zone, as TZ gives it.
#pragma once

#include <cstdlib>
#include <ctime>

namespace history_test {

inline void setTimeZone(const char* zone) {
#ifdef _WIN32
  _putenv_s("TZ", zone);
  _tzset();
#else
  setenv("TZ", zone, 1);
  tzset();
#endif
}

// One hour east of UTC, no daylight saving time (also understood on Windows).
constexpr const char* PLUS_ONE = "XXX-1";

}  // namespace history_test
