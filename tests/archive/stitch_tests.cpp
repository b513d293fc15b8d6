#include <gtest/gtest.h>

#include "night.h"
#include "stitch.h"

namespace {

using archive::Fit;
using archive::Relation;
using archive::Stretch;

// The segment holds records 1000 to 3727 of the night, at positions 1000 on.
const std::vector<archive::RawRecord> NIGHT = madeUpNight(7000, 7);
const Stretch SEGMENT{1000, slice(NIGHT, 1000, 2728)};

struct Case {
  const char* what;
  std::size_t from;  // the download: records from..from+count-1 of the night
  std::size_t count;
  double clockOffset;  // records the clock puts its first record off the truth
  Relation relation;
  std::int64_t position;
};

const Case CASES[] = {
    {"later download, clock right", 2000, 2728, 0, Relation::CONTINUES, 2000},
    {"clock 4 minutes late", 2000, 2728, 12, Relation::CONTINUES, 2000},
    {"clock 4 minutes early, between two records", 2000, 2728, -12.4, Relation::CONTINUES, 2000},
    {"clock 6 minutes late: beyond the tolerance", 2000, 2728, 18, Relation::CONTRADICTS, 0},
    {"earlier download", 200, 2728, 3, Relation::CONTINUES, 200},
    {"inside the segment", 1500, 500, -2, Relation::CONTINUES, 1500},
    {"the same records", 1000, 2728, 1, Relation::CONTINUES, 1000},
    {"30 records of overlap", 3698, 2728, 0, Relation::CONTINUES, 3698},
    {"29 records of overlap: too few to place it", 3699, 2728, 0, Relation::UNCONFIRMED, 0},
    {"20 records of overlap, clock 10 s late", 3708, 2728, 0.5, Relation::UNCONFIRMED, 0},
    {"23 records inside, clock 10.8 s late", 1200, 23, 0.54, Relation::CONTINUES, 1200},
    {"the first record only", 1000, 1, 0, Relation::CONTINUES, 1000},
    {"right after the end", 3728, 2728, 0, Relation::UNRELATED, 0},
    {"hours later", 4500, 2000, 0, Relation::UNRELATED, 0},
};

TEST(Stitch, FindsTheOverlapByItsBytesNearTheClock) {
  for (const Case& c : CASES) {
    const double clock = static_cast<double>(c.from) + c.clockOffset;
    const auto [from, to] = archive::nearbyPositions(clock, c.count);
    Stretch nearby;
    for (std::int64_t p = std::max(from, SEGMENT.first); p < std::min(to, SEGMENT.end()); ++p) {
      if (nearby.records.empty()) nearby.first = p;
      nearby.records.push_back(SEGMENT.records[p - SEGMENT.first]);
    }
    const Fit fit = archive::fitDownload(slice(NIGHT, c.from, c.count), clock, nearby);
    EXPECT_EQ(fit.relation, c.relation) << c.what;
    if (c.relation == Relation::CONTINUES) {
      EXPECT_EQ(fit.position, c.position) << c.what;
      EXPECT_FALSE(fit.repeated) << c.what;
    }
  }
}

TEST(Stitch, OtherBytesWhereTheClockPutsThemContradict) {
  const std::vector<archive::RawRecord> otherNight = madeUpNight(2728, 8);
  EXPECT_EQ(archive::fitDownload(otherNight, 2000, SEGMENT).relation, Relation::CONTRADICTS);
  // One record changed in the overlap.
  std::vector<archive::RawRecord> changed = slice(NIGHT, 2000, 2728);
  changed[100][3] ^= 1;
  EXPECT_EQ(archive::fitDownload(changed, 2000, SEGMENT).relation, Relation::CONTRADICTS);
  // Other bytes where the clock puts them contradict however few they are;
  // a place within the tolerance where they overlap nothing is no agreement.
  EXPECT_EQ(archive::fitDownload(otherNight, 3728 - 1, SEGMENT).relation, Relation::CONTRADICTS);
  EXPECT_EQ(archive::fitDownload(otherNight, 3728 - 15, SEGMENT).relation, Relation::CONTRADICTS);
  EXPECT_EQ(archive::fitDownload(otherNight, 3728 - 16, SEGMENT).relation, Relation::CONTRADICTS);
  EXPECT_EQ(archive::fitDownload(otherNight, 3728, SEGMENT).relation, Relation::UNRELATED);
}

// A ring off the finger records the same bytes again and again: of the
// places that match, the one that agrees with the most records, so that the
// fewest are added, and of those the one nearest the clock.
TEST(Stitch, RepeatedRecordsMatchWhereMostAgree) {
  const std::vector<archive::RawRecord> still(3000, archive::RawRecord{0, 0, 0, 0, 0, 0});
  const Stretch segment{0, still};
  const Fit tail = archive::fitDownload(slice(still, 0, 2728), 1003.4, segment);
  EXPECT_EQ(tail.relation, Relation::CONTINUES);
  EXPECT_EQ(tail.position, 988);
  EXPECT_TRUE(tail.repeated);
  const Fit inside = archive::fitDownload(slice(still, 0, 100), 1003.4, segment);
  EXPECT_EQ(inside.relation, Relation::CONTINUES);
  EXPECT_EQ(inside.position, 1003);
  EXPECT_TRUE(inside.repeated);
}

}  // namespace
