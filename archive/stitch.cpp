#include "stitch.h"

#include <algorithm>
#include <cmath>

namespace archive {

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
  Fit fit;
  bool agreesSomewhere = false;
  double bestDistance = 0;
  for (std::int64_t position = place - CLOCK_TOLERANCE_RECORDS; position <= place + CLOCK_TOLERANCE_RECORDS;
       ++position) {
    const Overlap overlap = overlapAt(download, position, nearby);
    if (!overlap.equal) continue;
    agreesSomewhere = true;
    const double distance = std::fabs(static_cast<double>(position) - clockPosition);
    if (overlap.length >= MIN_OVERLAP_RECORDS &&
        (fit.relation != Relation::CONTINUES || distance < bestDistance)) {
      fit = {Relation::CONTINUES, position};
      bestDistance = distance;
    }
  }
  if (fit.relation == Relation::CONTINUES) return fit;
  if (!agreesSomewhere && overlapAt(download, place, nearby).length > CLOCK_TOLERANCE_RECORDS)
    fit.relation = Relation::CONTRADICTS;
  return fit;
}

}  // namespace archive
