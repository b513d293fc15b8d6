// The summary of a span of records: heart rates, the lowest heart rate and the rest period.
#include <gtest/gtest.h>

#include <vector>

#include "summary.h"
#include "time_zone.h"

namespace {

// Records 20 s apart, the first at 2014-03-05 00:00:00 UTC, with the given
// heart rates of both fields.
std::vector<history::Record> records(const std::vector<std::pair<unsigned, unsigned>>& heartRates) {
  std::vector<history::Record> result;
  for (std::size_t i = 0; i < heartRates.size(); ++i) {
    // The movement fields are not set here; the text test below relies on such records counting as
    // no movement.
    history::Record record;
    // The second value is the offset from UTC in minutes: 60 makes the first record, at midnight
    // UTC, print as 01:00:00.000+01:00.
    record.time = {1393977600000 + static_cast<std::int64_t>(i) * 20000, 60};
    record.fields[history::HR_1] = heartRates[i].first;
    record.fields[history::HR_2] = heartRates[i].second;
    result.push_back(record);
  }
  return result;
}

std::vector<std::pair<unsigned, unsigned>> repeated(std::size_t n, unsigned hr1, unsigned hr2) {
  return std::vector<std::pair<unsigned, unsigned>>(n, {hr1, hr2});
}

// The cases pin the valid range to 25 through 254 and show that each value is judged by itself:
// {80, 24} still gives its 80. An even count takes the mean of the middle two, so 25, 60, 70, 90
// has the median 65.
TEST(SummaryTest, HeartRatesCountOnlyValidValuesOfBothFields) {
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, unsigned>> values;
    std::size_t valid;
    unsigned minimum;
    double median;
    unsigned maximum;
  };
  const Case cases[] = {
      {"odd count", {{60, 70}, {0, 255}, {80, 24}}, 3, 60, 70, 80},
      {"even count, pooled", {{60, 90}, {70, 25}}, 4, 25, 65, 90},
      {"254 and 25 are valid", {{254, 25}}, 2, 25, 139.5, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const history::Summary summary = history::summarize(records(c.values));
    ASSERT_TRUE(summary.heartRates);
    EXPECT_EQ(summary.heartRates->validValues, c.valid);
    EXPECT_EQ(summary.heartRates->minimum, c.minimum);
    EXPECT_EQ(summary.heartRates->median, c.median);
    EXPECT_EQ(summary.heartRates->maximum, c.maximum);
  }
  // Without a valid value the result is empty, not a set of zeros.
  EXPECT_FALSE(history::summarize(records({{0, 255}, {24, 1}})).heartRates);
}

TEST(SummaryTest, LowestHeartRateIsTheLowestWindowMean) {
  // Window 0-14 holds one record of 90 and 90: mean 62; window 1-15: 60.
  std::vector<std::pair<unsigned, unsigned>> night = {{90, 90}};
  for (const auto& pair : repeated(15, 50, 70)) night.push_back(pair);
  // This keeps window 2-16 above the lowest, at 1880 / 30 or about 62.7, so the expected window is
  // neither the first nor the last of the three.
  night.push_back({100, 100});
  const history::Summary summary = history::summarize(records(night));
  ASSERT_TRUE(summary.lowest);
  EXPECT_DOUBLE_EQ(summary.lowest->mean, 60);
  EXPECT_EQ(summary.lowest->from.utcMs, 1393977600000 + 20000);
  // The window ends at the time of its last record, number 15, not 20 s later when that record
  // would be over.
  EXPECT_EQ(summary.lowest->to.utcMs, 1393977600000 + 15 * 20000);
}

TEST(SummaryTest, LowestHeartRateNeedsFifteenRecordsWithFiveValidValues) {
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, unsigned>> values;
    bool found;
    double mean;
  };
  // 0 and 24 are both invalid, so the two lists start with no valid value; the copy has to be made
  // before the loops fill them.
  std::vector<std::pair<unsigned, unsigned>> fourValid = repeated(15, 0, 24);
  std::vector<std::pair<unsigned, unsigned>> fiveValid = fourValid;
  // 255 is invalid, so each replaced record adds exactly one valid value. The step of 3 spreads
  // them over the 15 records, the fifth landing on record 12.
  for (int i = 0; i < 4; ++i) fourValid[i * 3] = {40, 255};
  for (int i = 0; i < 5; ++i) fiveValid[i * 3] = {40, 255};
  // The lowest window of five valid values beats a lower record in a window
  // of four.
  std::vector<std::pair<unsigned, unsigned>> sparse = repeated(30, 0, 0);
  // Record 0 lies in window 0-14 alone and is its one valid value, so the 30 cannot win. The
  // windows from 5-19 to 15-29 hold all five values of 45.
  sparse[0] = {30, 0};
  for (int i = 15; i < 20; ++i) sparse[i] = {45, 0};
  const Case cases[] = {
      {"fourteen records", repeated(14, 60, 60), false, 0},
      {"four valid values", fourValid, false, 0},
      {"five valid values", fiveValid, true, 40},
      {"a window of four is left out", sparse, true, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const history::Summary summary = history::summarize(records(c.values));
    // Checked before the mean is read, because an empty result has none; the cases without a
    // window carry 0 as a filler.
    ASSERT_EQ(summary.lowest.has_value(), c.found);
    if (c.found) {
      EXPECT_DOUBLE_EQ(summary.lowest->mean, c.mean);
    }
  }
}

// The 31 valid values are fifteen 52s, fifteen 53s and the 71, so the 16th, 53, is the median.
// Window 0-14 has the mean 52.5; window 1-15 takes in the 71 and comes to about 53.1. The lowest
// window ends at its last record, 01:04:40, but the rest period at the end of its fifth epoch,
// 01:05:00.
TEST(SummaryTest, TextGivesSpanHeartRatesAndLowestHeartRate) {
  std::vector<std::pair<unsigned, unsigned>> night = repeated(15, 52, 53);
  night.push_back({71, 0});
  EXPECT_EQ(
      history::summaryText("h.csv", history::summarize(records(night))),
      "h.csv: 16 records from 2014-03-05T01:00:00.000+01:00 to 2014-03-05T01:05:00.000+01:00 (0.08 hours)\n"
      "heart rate (hr_1 and hr_2, 31 valid values): minimum 52, median 53, maximum 71\n"
      "lowest heart rate: 52.5 (lowest 5-minute mean, from 2014-03-05T01:00:00.000+01:00 to "
      "2014-03-05T01:04:40.000+01:00)\n"
      // Five epochs without movement; the 16th record makes none.
      "rest period (estimated from movement): 2014-03-05T01:00:00.000+01:00 to 2014-03-05T01:05:00.000+01:00 "
      "(0.08 hours), mean heart rate 52.5\n");
  // An empty span must give this one line, with no times or rates to print.
  EXPECT_EQ(history::summaryText("h.csv", history::summarize({})), "h.csv: no records\n");
}

}  // namespace
