// The rest estimate from movement: Cole-Kripke scores of 60 s epochs and
// the rest period.
#include <gtest/gtest.h>

#include <vector>

#include "rest.h"

namespace {

constexpr std::int64_t START_MS = 1798146000000;  // 2026-12-24T21:00:00Z

history::Record recordAt(std::int64_t utcMs, unsigned movement1, unsigned movement2, unsigned hr = 60) {
  history::Record record;
  record.time = {utcMs, 0};
  record.fields[history::HR_1] = hr;
  record.fields[history::HR_2] = hr;
  record.fields[history::MOVEMENT_1] = movement1;
  record.fields[history::MOVEMENT_2] = movement2;
  return record;
}

// Three records 20 s apart an epoch from fromMs on, the epoch's movement
// all in its first record's movement_1 and movement_2.
void appendEpochs(std::vector<history::Record>& records, std::int64_t fromMs,
                  const std::vector<unsigned>& movements) {
  for (std::size_t e = 0; e < movements.size(); ++e)
    for (std::int64_t r = 0; r < 3; ++r) {
      const unsigned m = r == 0 ? movements[e] : 0;
      records.push_back(recordAt(fromMs + (static_cast<std::int64_t>(e) * 3 + r) * 20000, m - m / 2, m / 2));
    }
}

TEST(RestTest, EpochsAreScoredWithTheColeKripkeWeightsRestBelowOne) {
  struct Case {
    const char* what;
    double scale;
    std::vector<unsigned> movements;
    std::vector<double> d;  // by hand
  };
  const Case cases[] = {
      // One epoch of 1000 seen by its neighbours: 67, 74 ahead, 230 itself, 76, 58, 54, 106 after; the
      // epochs before its A+2 do not see it.
      {"one moving epoch, default scale",
       history::DEFAULT_REST_SCALE,
       {0, 0, 0, 0, 1000, 0, 0, 0, 0, 0},
       {0, 0, 3.35, 3.7, 11.5, 3.8, 2.9, 2.7, 5.3, 0}},
      // P = 1/128: epoch 2 sees 58 + 67 = 125 (rest), epoch 3 sees 54 + 74 = 128, D = 1 exactly: wake.
      {"the boundary D = 1",
       1.0 / 128,
       {1, 0, 0, 0, 1, 0, 0, 0, 0, 0},
       {230 / 128.0, 76 / 128.0, 125 / 128.0, 1.0, 336 / 128.0, 76 / 128.0, 58 / 128.0, 54 / 128.0,
        106 / 128.0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<history::Record> records;
    appendEpochs(records, START_MS, c.movements);
    const std::vector<history::Epoch> epochs = history::scoreEpochs(records, c.scale);
    ASSERT_EQ(epochs.size(), c.d.size());
    for (std::size_t i = 0; i < epochs.size(); ++i) {
      EXPECT_NEAR(epochs[i].score, c.d[i], 1e-9) << "epoch " << i;
      EXPECT_EQ(epochs[i].rest(), c.d[i] < 1) << "epoch " << i;
      EXPECT_EQ(epochs[i].movement, c.movements[i]) << "epoch " << i;
    }
  }
  // The boundary epoch is wake, its neighbour of 125/128 rest.
  std::vector<history::Record> records;
  appendEpochs(records, START_MS, {1, 0, 0, 0, 1});
  const std::vector<history::Epoch> epochs = history::scoreEpochs(records, 1.0 / 128);
  EXPECT_TRUE(epochs[2].rest());
  EXPECT_FALSE(epochs[3].rest());
}

TEST(RestTest, NeighboursOutsideTheRunCountAsNoMovementAndAGapStartsANewRun) {
  // Two epochs of 1000, then a gap of 10 min 20 s, then four quiet epochs and one record.
  std::vector<history::Record> records;
  appendEpochs(records, START_MS, {1000, 1000});
  const std::int64_t second = START_MS + 2 * 60000 + 620000;
  appendEpochs(records, second, {0, 0, 0, 0});
  records.push_back(recordAt(second + 12 * 20000, 200, 200));  // left over: no epoch
  const std::vector<history::Epoch> epochs = history::scoreEpochs(records);
  // 0.00005 x (230 + 74) x 1000 and 0.00005 x (76 + 230) x 1000: nothing from before the run or after it.
  const std::vector<double> expected = {15.2, 15.3, 0, 0, 0, 0};
  ASSERT_EQ(epochs.size(), expected.size());
  for (std::size_t i = 0; i < epochs.size(); ++i) EXPECT_NEAR(epochs[i].score, expected[i], 1e-9) << i;
  EXPECT_EQ(epochs[2].start.utcMs, second);  // counted from the run's first record
  EXPECT_EQ(epochs[5].start.utcMs, second + 180000);
}

// Movement 50 + 50 a record until 23:00, none to 07:00 but for the bout, 50 + 50 again until 09:00;
// heart rate 80 while moving, 60 else.
std::vector<history::Record> nightWithBout(std::int64_t boutFromMs, std::int64_t boutMinutes) {
  std::vector<history::Record> records;
  const std::int64_t restFrom = START_MS + 2 * 3600000, restTo = START_MS + 10 * 3600000;
  for (std::int64_t t = START_MS; t < START_MS + 12 * 3600000; t += 20000) {
    const bool moving =
        t < restFrom || t >= restTo || (t >= boutFromMs && t < boutFromMs + boutMinutes * 60000);
    records.push_back(moving ? recordAt(t, 50, 50, 80) : recordAt(t, 0, 0, 60));
  }
  return records;
}

std::int64_t at(int hour, int minute) {  // hours from 21:00 on the evening
  return START_MS + ((hour < 21 ? hour + 24 : hour) - 21) * 3600000 + std::int64_t{minute} * 60000;
}

TEST(RestTest, ATwoMinuteBoutIsBridgedAndATwentyMinuteOneSplitsTheRest) {
  // Epochs of 300. 23:03 sees 106 x 300 behind it, D = 1.59: wake; 23:04 is the first rest epoch.
  // 06:58 sees 67 x 300 ahead, D = 1.005: wake; 06:57 is the last. The bout at 03:00 makes 02:58 to
  // 03:05 wake, 8 epochs: bridged.
  {
    const std::vector<history::Record> records = nightWithBout(at(3, 0), 2);
    const auto rest = history::restPeriod(records, history::scoreEpochs(records));
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->start.utcMs, at(23, 4));
    EXPECT_EQ(rest->end.utcMs, at(6, 58));
    EXPECT_EQ(rest->epochs, 474u);
    // 1422 records, the bout's 6 at 80.
    ASSERT_TRUE(rest->meanHeartRate);
    EXPECT_DOUBLE_EQ(*rest->meanHeartRate, (1416 * 60 + 6 * 80) / 1422.0);
  }
  // A bout from 01:00 to 01:20 makes 00:58 to 01:23 wake, 26 epochs: 23:04 to 00:58 and 01:24 to
  // 06:58, the longer.
  {
    const std::vector<history::Record> records = nightWithBout(at(1, 0), 20);
    const auto rest = history::restPeriod(records, history::scoreEpochs(records));
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->start.utcMs, at(1, 24));
    EXPECT_EQ(rest->end.utcMs, at(6, 58));
  }
  // Moving throughout: no rest.
  std::vector<history::Record> moving;
  appendEpochs(moving, START_MS, std::vector<unsigned>(30, 300));
  EXPECT_FALSE(history::restPeriod(moving, history::scoreEpochs(moving)));
}

TEST(RestTest, ARestPeriodDoesNotReachAcrossAGap) {
  // 20 quiet epochs, a gap of 5 minutes, 30 quiet epochs: the second run alone.
  std::vector<history::Record> records;
  appendEpochs(records, START_MS, std::vector<unsigned>(20, 0));
  const std::int64_t second = START_MS + 25 * 60000;
  appendEpochs(records, second, std::vector<unsigned>(30, 0));
  const auto rest = history::restPeriod(records, history::scoreEpochs(records));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->start.utcMs, second);
  EXPECT_EQ(rest->epochs, 30u);
}

}  // namespace
