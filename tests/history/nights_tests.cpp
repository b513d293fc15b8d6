// Nights: the noon-to-noon rule, records split into nights, the trend.
#include <gtest/gtest.h>

#include <vector>

#include "civil_time.h"
#include "nights.h"
#include "time_zone.h"

namespace {

// Checks how moments are assigned to nights, how records are split into nights, how the table of
// nights is written and how the trend over many nights is reckoned. Inputs are given in UTC
// through utcMs, while a night is decided by local time, so the tests that work with moments set
// the time zone first. The trend test needs no clock: it numbers its nights by plain day counts.
std::int64_t utcMs(int year, int month, int day, int hour, int minute, int second) {
  return history::civilSeconds({year, month, day, hour, minute, second}) * 1000;
}

// localMoment applies the time zone in force at the call, so the zone must be set before.
std::string nightName(std::int64_t utc) {
  return history::dateText(history::nightOf(history::localMoment(utc)));
}

struct NightCase {
  std::int64_t utc;
  const char* night;
};

// Sets the zone for all the cases and puts UTC0 back at the end, so that the zone under test does
// not stay in force for later tests.
void expectNights(const char* zone, const std::vector<NightCase>& cases) {
  history_test::setTimeZone(zone);
  for (const NightCase& c : cases) EXPECT_EQ(nightName(c.utc), c.night) << zone << " " << c.utc;
  history_test::setTimeZone("UTC0");
}

TEST(NightsTest, ANightRunsFromNoonToNoonLocalTime) {
  expectNights(history_test::PLUS_ONE,
               {
                   {utcMs(2026, 12, 25, 10, 59, 59), "2026-12-24"},  // 11:59:59+01:00
                   {utcMs(2026, 12, 25, 11, 0, 0), "2026-12-25"},    // 12:00+01:00
                   {utcMs(2026, 12, 24, 23, 30, 0), "2026-12-24"},   // 00:30 the next day
               });
}

#ifndef _WIN32
// Windows' C library knows no daylight-saving rules but those of the US.
TEST(NightsTest, ANightRunsFromNoonToNoonAcrossTheChangesOfSummerTime) {
  // A night lasts from one local noon to the next, not for 24 hours. Counted as 24 hours from
  // 2026-03-28 11:00 UTC, the night of 03-28 would wrongly take in 03-29 10:00 UTC, which is
  // already 12:00+02:00.
  expectNights("CET-1CEST,M3.5.0,M10.5.0/3",
               {
                   // Summer time from 2026-03-29 02:00: the night of 03-28 ends at 12:00+02:00, 23 hours.
                   {utcMs(2026, 3, 28, 11, 0, 0), "2026-03-28"},
                   {utcMs(2026, 3, 29, 9, 59, 59), "2026-03-28"},
                   {utcMs(2026, 3, 29, 10, 0, 0), "2026-03-29"},
                   // And back on 2026-10-25 03:00: the night of 10-24 ends at 12:00+01:00, 25 hours.
                   {utcMs(2026, 10, 24, 9, 59, 59), "2026-10-23"},
                   {utcMs(2026, 10, 25, 10, 59, 59), "2026-10-24"},
                   {utcMs(2026, 10, 25, 11, 0, 0), "2026-10-25"},
               });
}
#endif

// The records run from 12-24 09:00 to 12-27 00:00, 180 an hour. The first 3 hours precede noon and
// belong to the night of 12-23; then come two full nights and 12 hours of a fourth: 540 + 4320 +
// 4320 + 2160 = 63 * 180.
TEST(NightsTest, ASegmentOf63HoursFallsIntoItsNightsTheShortOnePartial) {
  history_test::setTimeZone("UTC0");
  std::vector<history::Record> records;
  const std::int64_t from = utcMs(2026, 12, 24, 9, 0, 0);
  for (std::int64_t i = 0; i < 63 * 180; ++i) {
    history::Record record;
    record.time = history::localMoment(from + i * 20000);
    record.fields[history::HR_1] = record.fields[history::HR_2] = 60;
    records.push_back(record);
  }
  const std::vector<history::Night> nights = history::nightsOf(history::recordsOf(records));
  // The loop below indexes expected by n, so there must be exactly as many nights as rows.
  ASSERT_EQ(nights.size(), 4u);
  const struct {
    const char* night;
    std::size_t records;
    double hours;
    bool partial;
    std::int64_t first;
  } expected[] = {
      {"2026-12-23", 540, 3, true, from},
      {"2026-12-24", 4320, 24, false, utcMs(2026, 12, 24, 12, 0, 0)},
      {"2026-12-25", 4320, 24, false, utcMs(2026, 12, 25, 12, 0, 0)},
      {"2026-12-26", 2160, 12, false, utcMs(2026, 12, 26, 12, 0, 0)},
  };
  for (std::size_t n = 0; n < nights.size(); ++n) {
    SCOPED_TRACE(expected[n].night);
    EXPECT_EQ(history::dateText(nights[n].day), expected[n].night);
    EXPECT_EQ(nights[n].figures.records, expected[n].records);
    EXPECT_DOUBLE_EQ(nights[n].hoursRecorded(), expected[n].hours);
    EXPECT_EQ(nights[n].partial(), expected[n].partial);
    EXPECT_EQ(nights[n].figures.first.utcMs, expected[n].first);
  }
  // A night of 3 h 59 min 40 s is partial, one of 4 h is not.
  EXPECT_TRUE(history::nightsOf(history::recordsOf({records.begin() + 540, records.begin() + 540 + 719}))[0]
                  .partial());
  // Skipping the first 540 records starts the slice at noon, so it lies within one night. 719
  // records of 20 s are 14380 s, and 720 are 14400 s, exactly 4 hours.
  EXPECT_FALSE(history::nightsOf(history::recordsOf({records.begin() + 540, records.begin() + 540 + 720}))[0]
                   .partial());
}

// Three records from 2026-12-24T22:00Z, heart rate 60, no movement: one rest epoch, no lowest heart rate.
TEST(NightsTest, TheTableIsCsvWithItsHeaderOrJsonLinesEmptyOrNullWithoutAFigure) {
  history_test::setTimeZone("UTC0");
  std::vector<history::Record> records(3);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].time =
        history::localMoment(utcMs(2026, 12, 24, 22, 0, 0) + static_cast<std::int64_t>(i) * 20000);
    records[i].fields[history::HR_1] = records[i].fields[history::HR_2] = 60;
  }
  const std::vector<history::Night> nights = history::nightsOf(history::recordsOf(records));
  // Collects what writeNights hands to its sink, piece by piece, so the tests see the division
  // into pieces as well as the text. The sink returns true to let the writing go on.
  const auto text = [&nights](history::ExportFormat format) {
    std::vector<std::string> pieces;
    EXPECT_TRUE(history::writeNights(
        format,
        [&pieces](const std::string& piece) {
          pieces.push_back(piece);
          return true;
        },
        nights));
    return pieces;
  };
  // The header and the row come as separate pieces. The column last is the time of the last
  // record, 22:00:40, but rest_end is 20 s later, where that record's interval ends. 3 records are
  // 60 s, 0.0167 hours, shown as 0.02. One night is too few for the trend, so its columns are
  // empty.
  EXPECT_EQ(text(history::ExportFormat::CSV),
            (std::vector<std::string>{
                "night,first,last,hours,partial,rest_start,rest_end,rest_hours,lowest_hr,lowest_hr_time,"
                "rest_mean_hr,hr_min,hr_median,hr_max,lowest_hr_7,baseline_mean,baseline_sd\n",
                "2026-12-24,2026-12-24T22:00:00.000+00:00,2026-12-24T22:00:40.000+00:00,0.02,true,"
                "2026-12-24T22:00:00.000+00:00,2026-12-24T22:01:00.000+00:00,0.02,,,60.0,60,60,60,,,\n"}));
  // No header here: the one night is one piece, and a figure that is absent is null where the CSV
  // has an empty column.
  EXPECT_EQ(
      text(history::ExportFormat::JSON_LINES),
      (std::vector<std::string>{
          "{\"night\":\"2026-12-24\",\"first\":\"2026-12-24T22:00:00.000+00:00\",\"last\":\"2026-12-24T22:00:"
          "40.000+00:00\",\"hours\":0.02,\"partial\":true,\"rest_start\":\"2026-12-24T22:00:00.000+00:00\","
          "\"rest_end\":\"2026-12-24T22:01:00.000+00:00\",\"rest_hours\":0.02,\"lowest_hr\":null,"
          "\"lowest_hr_time\":null,\"rest_mean_hr\":60.0,\"hr_min\":60,\"hr_median\":60,\"hr_max\":60,"
          "\"lowest_hr_7\":null,\"baseline_mean\":null,\"baseline_sd\":null}\n"}));
  // A sink that refuses the header stops the table there.
  std::size_t calls = 0;
  EXPECT_FALSE(history::writeNights(
      history::ExportFormat::CSV,
      [&calls](const std::string&) {
        ++calls;
        return false;
      },
      nights));
  EXPECT_EQ(calls, 1u);
}

// A night with just a day number and a lowest heart rate, the inputs that the trend test varies.
history::Night nightWithLowest(std::int64_t day, double lowest) {
  history::Night night;
  night.day = day;
  night.figures.lowest = history::LowestHeartRate{lowest, {}, {}};
  return night;
}

TEST(NightsTest, TheTrendNeedsFourNightsOfTheWeekAndFourteenOfTheBaseline) {
  // Nights 0 to 13 at 40 to 53, night 16 at 60, nights 19 and 20 at 70.
  std::vector<history::Night> nights;
  for (std::int64_t day = 0; day < 14; ++day) nights.push_back(nightWithLowest(day, 40.0 + day));
  // Days 14, 15, 17 and 18 have no entry, so from here on a night's index differs from its day:
  // 16, 19 and 20 stand at 14, 15 and 16. The windows go by day, not by index.
  for (std::int64_t day : {16, 19, 20}) nights.push_back(nightWithLowest(day, day == 16 ? 60 : 70));
  history::addTrend(nights);
  // Night 3: nights 0 to 3, mean 41.5; night 2 has 3 nights only.
  EXPECT_FALSE(nights[2].lowest7);
  // Stops the test if the mean is absent, as reading an empty optional is undefined.
  ASSERT_TRUE(nights[3].lowest7);
  EXPECT_DOUBLE_EQ(*nights[3].lowest7, 41.5);
  // Night 16 (index 14): nights 10 to 13 and 16: (50 + 51 + 52 + 53 + 60) / 5.
  ASSERT_TRUE(nights[14].lowest7);
  EXPECT_DOUBLE_EQ(*nights[14].lowest7, 53.2);
  // Night 19: nights 13, 16, 19: none. Night 20: 16, 19, 20 and nothing else: none.
  EXPECT_FALSE(nights[15].lowest7);
  EXPECT_FALSE(nights[16].lowest7);
  // Night 20's baseline: nights -46 to 13, all 14: mean 46.5, sd sqrt(227.5 / 13).
  ASSERT_TRUE(nights[16].baseline.mean);
  // The baseline spans 60 nights and ends 7 nights before the night itself, so it shares none with
  // the week's window: for night 20 the week is 14 to 20 and the baseline ends at 13.
  EXPECT_EQ(nights[16].baseline.nights, 14u);
  EXPECT_DOUBLE_EQ(*nights[16].baseline.mean, 46.5);
  // The sample deviation, divided by 13 and not 14: the squared distances of 40 to 53 from 46.5
  // add up to 227.5.
  EXPECT_NEAR(*nights[16].baseline.sd, 4.18330013267, 1e-9);
  // Night 19's: nights -47 to 12, 13 of them: none.
  EXPECT_FALSE(nights[15].baseline.mean);
  // The count is given even when it is too small for a mean.
  EXPECT_EQ(nights[15].baseline.nights, 13u);
}

}  // namespace
