/*
 * Finds where a download belongs in a segment by trying each position within the clock's tolerance
 * and comparing the overlapping records. The longest agreeing overlap wins, then the one nearest
 * the clock. Without a long enough match, the overlap at the clock's own place decides the
 * relation.
 */
#include "stitch.h"

#include <algorithm>
#include <cmath>

namespace archive {

// The second value is one past the last: clockPosition 1000.4 and 2700 records give {985, 3715},
// as the latest try starts at 1015.
std::pair<std::int64_t, std::int64_t> nearbyPositions(double clockPosition, std::size_t count) {
  const auto place = static_cast<std::int64_t>(std::llround(clockPosition));
  return {place - CLOCK_TOLERANCE_RECORDS,
          place + static_cast<std::int64_t>(count) + CLOCK_TOLERANCE_RECORDS};
}

namespace {

struct Overlap {
  std::int64_t length = 0;
  bool equal = true;
};

// The download's records laid from position on, against the segment's.
Overlap overlapAt(const std::vector<RawRecord>& download, std::int64_t position, const Stretch& nearby) {
  const std::int64_t begin = std::max(position, nearby.first);
  const std::int64_t end = std::min(position + static_cast<std::int64_t>(download.size()), nearby.end());
  Overlap overlap;
  overlap.length = std::max<std::int64_t>(0, end - begin);
  for (std::int64_t p = begin; p < end && overlap.equal; ++p)
    overlap.equal = download[p - position] == nearby.records[p - nearby.first];
  return overlap;
}

}  // namespace

Fit fitDownload(const std::vector<RawRecord>& download, double clockPosition, const Stretch& nearby) {
  const auto place = static_cast<std::int64_t>(std::llround(clockPosition));
  const auto whole = static_cast<std::int64_t>(download.size());
  Fit fit;
  std::int64_t bestLength = 0;
  double bestDistance = 0;
  bool agreesSomewhere = false;
  for (std::int64_t position = place - CLOCK_TOLERANCE_RECORDS; position <= place + CLOCK_TOLERANCE_RECORDS;
       ++position) {
    const Overlap overlap = overlapAt(download, position, nearby);
    if (!overlap.equal || overlap.length == 0) continue;
    agreesSomewhere = true;
    // A download shorter than the minimum still counts when all of its records overlap.
    if (overlap.length < MIN_OVERLAP_RECORDS && overlap.length < whole) continue;
    const double distance = std::fabs(static_cast<double>(position) - clockPosition);
    const bool better = fit.relation != Relation::CONTINUES || overlap.length > bestLength ||
                        (overlap.length == bestLength && distance < bestDistance);
    // Read before relation is set below, so the first match leaves it false and a later one,
    // better or not, makes it true.
    fit.repeated = fit.relation == Relation::CONTINUES;
    if (better) {
      fit.relation = Relation::CONTINUES;
      fit.position = position;
      bestLength = overlap.length;
      bestDistance = distance;
    }
  }
  if (fit.relation == Relation::CONTINUES || overlapAt(download, place, nearby).length == 0) return fit;
  fit.relation = agreesSomewhere ? Relation::UNCONFIRMED : Relation::CONTRADICTS;
  return fit;
}

}  // namespace archive
