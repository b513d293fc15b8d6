#include "night.h"

#include <algorithm>

#include "random.h"

namespace {

constexpr std::uint64_t NIGHT_STREAM = 0x4E49474854000000ull;
constexpr unsigned RECORD_BYTES = 6;
constexpr unsigned SECTION_BYTES = 7;

// A draw for point `at` of one of the night's curves.
std::uint64_t draw(std::uint64_t seed, unsigned curve, std::uint64_t at) {
  return mix64(seed ^ NIGHT_STREAM ^ (std::uint64_t{curve} << 56) ^ mix64(at));
}

// A curve through a value drawn from low to high at every period-th record,
// straight between them: integers only, the same everywhere.
int knotValue(std::uint64_t seed, unsigned curve, std::uint64_t knot, int low, int high) {
  return low + static_cast<int>(draw(seed, curve, knot) % static_cast<unsigned>(high - low + 1));
}

int lineBetween(int from, int to, std::uint64_t index, unsigned period) {
  return from + (to - from) * static_cast<int>(index % period) / static_cast<int>(period);
}

// Sleep cycles of about an hour and a half: a low heart rate in the even
// knots, a higher one in the odd knots.
int sleepCycle(std::uint64_t seed, std::uint64_t index) {
  constexpr unsigned PERIOD = 270;
  auto level = [&](std::uint64_t knot) {
    return knot % 2 ? knotValue(seed, 0, knot, 62, 71) : knotValue(seed, 0, knot, 50, 56);
  };
  const std::uint64_t knot = index / PERIOD;
  return lineBetween(level(knot), level(knot + 1), index, PERIOD);
}

// A wander of a few beats over ten minutes.
int wander(std::uint64_t seed, std::uint64_t index) {
  constexpr unsigned PERIOD = 30;
  const std::uint64_t knot = index / PERIOD;
  return lineBetween(knotValue(seed, 1, knot, -3, 3), knotValue(seed, 1, knot + 1, -3, 3), index, PERIOD);
}

UCHAR clampByte(int value, int low, int high) { return static_cast<UCHAR>(std::clamp(value, low, high)); }

// A spike, about one in 60 five-minute spans, rising and falling over it.
int spike(std::uint64_t seed, std::uint64_t index) {
  const std::uint64_t span = index / 15;
  if (draw(seed, 4, span) % 60 != 0) return 0;
  const int step = static_cast<int>(index % 15);
  return 4 * std::min(step, 14 - step);
}

// The record of the heart rate and movement: the two fields of each differ
// by a little, energy follows movement.
NightRecord recordOf(std::uint64_t seed, std::uint64_t index, int hr, int movement) {
  const unsigned jitter = static_cast<unsigned>(draw(seed, 5, index));
  const int energy = movement / 2 + static_cast<int>(jitter % 4);
  return {clampByte(hr + static_cast<int>(jitter % 3) - 1, 25, 254),
          clampByte(hr + static_cast<int>(jitter / 3 % 3) - 1, 25, 254),
          clampByte(movement, 0, 255),
          clampByte(movement + static_cast<int>(jitter / 9 % 5) - 2, 0, 255),
          clampByte(energy, 0, 255),
          clampByte(energy + static_cast<int>(jitter / 45 % 3) - 1, 0, 255)};
}

// A burst from 40 to 199 in the record's minute when burst says so, else a few units.
int sleepMovement(std::uint64_t seed, std::uint64_t index, bool burst) {
  return burst ? 40 + static_cast<int>(draw(seed, 3, index) % 160)
               : static_cast<int>(draw(seed, 3, index) % 6);
}

}  // namespace

NightRecord nightRecord(std::uint64_t seed, std::uint64_t index) {
  // Movement: a burst of about a minute in one of 40, else a few units.
  const int movement = sleepMovement(seed, index, draw(seed, 2, index / 3) % 40 == 0);
  return recordOf(seed, index,
                  sleepCycle(seed, index) + wander(seed, index) + movement / 20 + spike(seed, index),
                  movement);
}

namespace {

// The history of records recordOf gives, laid out as nightHistory says.
std::vector<UCHAR> historyOf(NightRecord (*recordOf)(std::uint64_t, std::uint64_t), std::uint64_t seed,
                             unsigned sections, unsigned firstRecord) {
  // The records in the file's order: the bytes left over first, then the records.
  const std::size_t size = std::size_t{sections} * SECTION_BYTES;
  const std::size_t records = size / RECORD_BYTES;
  std::vector<UCHAR> fileOrder(size - records * RECORD_BYTES, 0);
  fileOrder.reserve(size);
  for (std::size_t r = 0; r < records; ++r) {
    const NightRecord record = recordOf(seed, firstRecord + r);
    fileOrder.insert(fileOrder.end(), record.begin(), record.end());
  }
  // history.csv holds the store byte by byte in reverse, the first byte sent last.
  return std::vector<UCHAR>(fileOrder.rbegin(), fileOrder.rend());
}

// The day's movement away from the rest period: each record from low, and
// in one minute of every few a burst from low to high.
int dayMovement(std::uint64_t seed, std::uint64_t index, int low, int high, unsigned burstEvery) {
  const std::uint64_t minute = index / 3;
  if (draw(seed, 6, minute) % burstEvery == 0)
    return low + static_cast<int>(draw(seed, 7, index) % (high - low + 1));
  return low + static_cast<int>(draw(seed, 7, index) % 10);
}

}  // namespace

std::vector<UCHAR> nightHistory(std::uint64_t seed, unsigned sections, unsigned firstRecord) {
  return historyOf(nightRecord, seed, sections, firstRecord);
}

NightRecord dayRecord(std::uint64_t seed, std::uint64_t index) {
  const unsigned place = static_cast<unsigned>((index + DAY_PLACE_OF_FIRST) % DAY_RECORDS);
  if (place >= REST_PLACE && place < MORNING_PLACE) {
    // At rest as in the night, but a turn in bed of a minute in half of the 90-minute spans at most.
    const int movement =
        sleepMovement(seed, index, place / 3 % 90 == 15 && draw(seed, 2, index / 3) % 2 == 0);
    return recordOf(seed, index,
                    sleepCycle(seed, index) + wander(seed, index) + movement / 20 + spike(seed, index),
                    movement);
  }
  // Awake: movement of 10 to 19 a record and a burst up to 150 in one minute of 2; the evening and the
  // morning calmer, 8 to 17 and up to 60 in one minute of 4.
  const bool awake = place < EVENING_PLACE || place >= AWAKE_PLACE;
  const int movement = awake ? dayMovement(seed, index, 10, 150, 2) : dayMovement(seed, index, 8, 60, 4);
  return recordOf(seed, index, (awake ? 72 : 62) + wander(seed, index) + movement / 15, movement);
}

std::vector<UCHAR> dayHistory(std::uint64_t seed, unsigned sections, unsigned firstRecord) {
  return historyOf(dayRecord, seed, sections, firstRecord);
}
