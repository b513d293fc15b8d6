// The simulated ring's night (history=night): plausible values, and a
// download that the export cuts back into the night's records; its day
// (history=day), whose rest the estimate from movement finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "history_file.h"
#include "night.h"
#include "summary.h"
#include "support/process.h"
#include "time_zone.h"

using namespace std::chrono_literals;

namespace {

std::vector<NightRecord> night(std::uint64_t seed, std::size_t records) {
  std::vector<NightRecord> result;
  for (std::size_t i = 0; i < records; ++i) result.push_back(nightRecord(seed, i));
  return result;
}

TEST(NightTest, HeartRateDriftsMovementBurstsEnergyFollows) {
  std::size_t allSpikes = 0;  // records of spikes, resting
  for (std::uint64_t seed : {1u, 2u, 7u, 1000u}) {
    SCOPED_TRACE(seed);
    const std::vector<NightRecord> records = night(seed, 2728);
    std::size_t calm = 0, outOfRange = 0, bursts = 0, spikes = 0;
    for (const NightRecord& r : records) {
      EXPECT_GE(r[0], 44);
      EXPECT_LE(r[0] > r[1] ? r[0] - r[1] : r[1] - r[0], 2);
      if (r[2] < 6) {
        ++calm;
        EXPECT_LT(r[4], 10);
        if (r[0] < 46 || r[0] > 76) ++outOfRange;
      }
      if (r[2] >= 40) {
        ++bursts;
        EXPECT_GE(r[4], 20) << "energy follows movement";
      }
      if (r[2] < 6 && r[0] > 80) ++spikes;
    }
    EXPECT_GE(calm, records.size() * 90 / 100);
    EXPECT_LE(outOfRange, records.size() / 50);
    EXPECT_GE(bursts, 10u);
    EXPECT_LE(bursts, records.size() / 10);
    allSpikes += spikes;
    // The drift: not one level all night.
    const auto [low, high] =
        std::minmax_element(records.begin(), records.end(),
                            [](const NightRecord& a, const NightRecord& b) { return a[0] < b[0]; });
    EXPECT_GE((*high)[0] - (*low)[0], 12);
  }
  EXPECT_GE(allSpikes, 4u);
  EXPECT_EQ(night(3, 100), night(3, 100));
  EXPECT_NE(night(3, 100), night(4, 100));
}

std::vector<NightRecord> rawRecords(const history::HistoryFile& history) {
  std::vector<NightRecord> result;
  for (const history::Record& r : history.records)
    result.push_back({r.raw[0], r.raw[1], r.raw[2], r.raw[3], r.raw[4], r.raw[5]});
  return result;
}

// ringlink's download from the ring on a lossy radio, read back: the
// records are the night's, the newest at the end.
TEST(NightTest, DownloadedHistoryGivesTheNightsRecords) {
  struct Case {
    const char* antsim;
    std::size_t records;
    std::size_t firstIndex;  // of the night's record that comes first
  };
  const Case cases[] = {
      {"speed=100 history=night seed=7 lossdown=0.05 acklossup=0.05", 2728, 0},
      {"speed=100 history=night seed=7 silentafter=1000", 1166, 2728 - 1166},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.antsim);
    testsupport::TempDir dir;
    const testsupport::ProcessResult result =
        testsupport::runProcess({RINGLINK_PROGRAM}, dir.path(), "\n\n\n", 120s, {{"ANTSIM", c.antsim}});
    ASSERT_FALSE(result.timedOut);
    history::HistoryFile history;
    std::string error;
    ASSERT_TRUE(history::readHistoryFile(dir.file("history.csv"), history, error)) << error;
    ASSERT_EQ(history.records.size(), c.records);
    const std::vector<NightRecord> expected = night(7, 2728);
    EXPECT_EQ(rawRecords(history),
              std::vector<NightRecord>(expected.begin() + static_cast<std::ptrdiff_t>(c.firstIndex),
                                       expected.end()));
  }
}

// A download of the day of 2339 sections made at 07:00 (2026-12-25 + day, UTC) with historyshift 4320 x
// day: records from 15:51 the day before, the rest period from 23:00 to 06:00. The estimate's edges fall
// a few minutes inside it.
TEST(DayTest, TheRestEstimatedFromMovementIsTheDaysRestPeriod) {
  history_test::setTimeZone("UTC0");
  constexpr std::int64_t FIRST_MORNING_MS = 1798182000000;  // 2026-12-25T07:00:00Z
  constexpr std::int64_t DAY_MS = 86400000, MINUTE_MS = 60000;
  for (std::uint64_t seed : {1u, 2u, 7u})
    for (unsigned day : {0u, 3u}) {
      SCOPED_TRACE(std::to_string(seed) + " day " + std::to_string(day));
      const std::vector<UCHAR> sent = dayHistory(seed, 2339, DAY_RECORDS * day);
      const std::vector<std::uint8_t> fileOrder(sent.rbegin(), sent.rend());
      const std::int64_t morning = FIRST_MORNING_MS + day * DAY_MS;
      const history::Cut cut = history::cutRecords(fileOrder, morning);
      ASSERT_EQ(cut.records.size(), 2728u);
      const history::Summary summary = history::summarize(cut.records);
      ASSERT_TRUE(summary.rest);
      const std::int64_t restStart = morning - 8 * 3600000, restEnd = morning - 3600000;
      EXPECT_GE(summary.rest->start.utcMs, restStart);
      EXPECT_LE(summary.rest->start.utcMs, restStart + 6 * MINUTE_MS);
      EXPECT_LE(summary.rest->end.utcMs, restEnd);
      EXPECT_GE(summary.rest->end.utcMs, restEnd - 6 * MINUTE_MS);
      // Awake the heart rate is higher than at rest.
      ASSERT_TRUE(summary.rest->meanHeartRate && summary.heartRates);
      EXPECT_LT(*summary.rest->meanHeartRate, summary.heartRates->median);
    }
}

}  // namespace
