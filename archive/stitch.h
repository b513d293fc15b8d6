// Stitching a download into the timeline: where its records fall in a
// segment of records already kept, found by matching their bytes near the
// place the clock gives.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace archive {

constexpr std::size_t RECORD_BYTES = 6;
using RawRecord = std::array<std::uint8_t, RECORD_BYTES>;

constexpr std::int64_t RECORD_MS = 20000;  // one record every 20 s
// Records two downloads must share, byte for byte, to be taken as one stretch.
constexpr std::int64_t MIN_OVERLAP_RECORDS = 30;
// How far the records' times of two downloads may be apart for the same
// record: each download's newest record is timed by the clock at the end of
// the download, up to about a minute late, and clocks drift.
constexpr std::int64_t CLOCK_TOLERANCE_MS = 5 * 60 * 1000;
constexpr std::int64_t CLOCK_TOLERANCE_RECORDS = CLOCK_TOLERANCE_MS / RECORD_MS;

// Records of a segment at consecutive positions from first on.
struct Stretch {
  std::int64_t first = 0;
  std::vector<RawRecord> records;
  std::int64_t end() const { return first + static_cast<std::int64_t>(records.size()); }
};

enum class Relation {
  UNRELATED,  // where the clock puts it, it overlaps none of the segment's records
  CONTINUES,  // it shares at least MIN_OVERLAP_RECORDS records with the segment, or lies in it, all agreeing
  UNCONFIRMED,  // the clock puts it over the segment, and it agrees with fewer records than that
  CONTRADICTS,  // the clock puts it over the segment, and its bytes agree nowhere near
};

struct Fit {
  Relation relation = Relation::UNRELATED;
  std::int64_t position = 0;  // CONTINUES: the segment's position of the download's first record
  bool repeated = false;      // CONTINUES: other places match too, its records repeat
};

// The positions of a segment that fitDownload needs to see for a download of
// count records whose first record the clock puts at clockPosition.
std::pair<std::int64_t, std::int64_t> nearbyPositions(double clockPosition, std::size_t count);

// How the download relates to a segment, of which nearby holds the records
// within nearbyPositions (fewer where the segment ends). Of several places
// where the bytes match, the one that agrees with the most records, which
// adds the fewest, and of those the one nearest the clock's.
Fit fitDownload(const std::vector<RawRecord>& download, double clockPosition, const Stretch& nearby);

}  // namespace archive
