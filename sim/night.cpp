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

}  // namespace

NightRecord nightRecord(std::uint64_t seed, std::uint64_t index) {
  int hr = sleepCycle(seed, index) + wander(seed, index);
  // Movement: a burst of about a minute in one of 40, else a few units.
  const std::uint64_t minute = index / 3;
  const bool burst = draw(seed, 2, minute) % 40 == 0;
  const int movement =
      burst ? 40 + static_cast<int>(draw(seed, 3, index) % 160) : static_cast<int>(draw(seed, 3, index) % 6);
  hr += movement / 20;
  // A spike, about one in 60 five-minute spans, rising and falling over it.
  const std::uint64_t span = index / 15;
  if (draw(seed, 4, span) % 60 == 0) {
    const int step = static_cast<int>(index % 15);
    hr += 4 * std::min(step, 14 - step);
  }
  const unsigned jitter = static_cast<unsigned>(draw(seed, 5, index));
  const int energy = movement / 2 + static_cast<int>(jitter % 4);
  return {clampByte(hr + static_cast<int>(jitter % 3) - 1, 25, 254),
          clampByte(hr + static_cast<int>(jitter / 3 % 3) - 1, 25, 254),
          clampByte(movement, 0, 255),
          clampByte(movement + static_cast<int>(jitter / 9 % 5) - 2, 0, 255),
          clampByte(energy, 0, 255),
          clampByte(energy + static_cast<int>(jitter / 45 % 3) - 1, 0, 255)};
}

std::vector<UCHAR> nightHistory(std::uint64_t seed, unsigned sections, unsigned firstRecord) {
  // The night in the file's order: the bytes left over first, then the records.
  const std::size_t size = std::size_t{sections} * SECTION_BYTES;
  const std::size_t records = size / RECORD_BYTES;
  std::vector<UCHAR> fileOrder(size - records * RECORD_BYTES, 0);
  fileOrder.reserve(size);
  for (std::size_t r = 0; r < records; ++r) {
    const NightRecord record = nightRecord(seed, firstRecord + r);
    fileOrder.insert(fileOrder.end(), record.begin(), record.end());
  }
  // history.csv holds the store byte by byte in reverse, the first byte sent last.
  return std::vector<UCHAR>(fileOrder.rbegin(), fileOrder.rend());
}
