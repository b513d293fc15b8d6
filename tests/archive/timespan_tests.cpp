/*
 * Checks that archive::parseIsoTime turns ISO 8601 text into UTC milliseconds, or refuses it with
 * a fixed message. The fixture pins the process to one time zone around each test, because text
 * without an offset is read as local time and the expected numbers hold only in that zone.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "support/process.h"
#include "timespan.h"

namespace {

using archive::DayBound;

// Central European time, written out so that no time zone data is needed.
class TimeSpan : public testing::Test {
 protected:
  void SetUp() override {
    // POSIX counts offsets westward, so CET-1 is one hour ahead of UTC; summer time runs from the
    // last Sunday of March to that of October.
    testsupport::setEnvironmentVariable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // The C library may keep using the old zone until tzset rereads TZ.
    tzset();
  }
  void TearDown() override {
    testsupport::setEnvironmentVariable("TZ", "");
    tzset();
  }
};

struct Case {
  const char* text;
  // Matters only for a bare date: END gives START plus 86399999 ms on 2026-12-24.
  DayBound bound;
  // An explicit offset is subtracted: 22:30+05:30 is 17:00Z, whatever TZ says.
  std::int64_t utcMs;
};

TEST_F(TimeSpan, ReadsDatesAndTimesLocalUnlessOffset) {
  const Case cases[] = {
      {"2026-12-24", DayBound::START, 1798066800000},         // 2026-12-23T23:00Z
      {"2026-12-24", DayBound::END, 1798153199999},           // the day's last millisecond
      {"2026-07-01", DayBound::START, 1782856800000},         // summer time: 2026-06-30T22:00Z
      {"2026-12-24T22:30", DayBound::START, 1798147800000},   // 21:30Z
      {"2026-12-24 22:30:15", DayBound::END, 1798147815000},  // a time is taken as it is
      {"2026-12-24T22:30:15.25", DayBound::START, 1798147815250},
      {"2026-12-24T22:30Z", DayBound::START, 1798151400000},
      {"2026-12-24T22:30+05:30", DayBound::START, 1798131600000},
      {"2026-12-24T22:30-0800", DayBound::START, 1798180200000},
      {"2026-12-24T22:30:00+01", DayBound::START, 1798147800000},
      {"2024-02-29", DayBound::START, 1709161200000},
  };
  for (const Case& c : cases) {
    std::int64_t utcMs = 0;
    std::string error;
    EXPECT_TRUE(archive::parseIsoTime(c.text, c.bound, utcMs, error)) << c.text << ": " << error;
    EXPECT_EQ(utcMs, c.utcMs) << c.text;
  }
}

TEST_F(TimeSpan, RefusesWhatIsNoDateOrTime) {
  for (const char* text :
       {"", "yesterday", "2026-12", "2026-13-01", "2026-02-29", "2026-12-24T", "2026-12-24T24:00",
        "2026-12-24T22:60", "2026-12-24T22:30:", "2026-12-24T22:30.5", "2026-12-24Z", "2026-12-24T22:30+1",
        "2026-12-24T22:30 +01:00", "2026-12-24T22:30Zx", "24.12.2026"}) {
    std::int64_t utcMs = 0;
    std::string error;
    EXPECT_FALSE(archive::parseIsoTime(text, DayBound::START, utcMs, error)) << text;
    // The message quotes the input unchanged, even when it is empty.
    EXPECT_EQ(error, "\"" + std::string(text) +
                         "\" is not a date or a time of ISO 8601 (2026-12-24, 2026-12-24T22:30, ...)");
  }
}

}  // namespace
