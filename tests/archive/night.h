// Records of a made-up night for the archive's tests: random bytes from a
// fixed seed, so that no stretch of 30 records repeats by chance.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "stitch.h"

inline std::vector<archive::RawRecord> madeUpNight(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<archive::RawRecord> night(count);
  for (archive::RawRecord& record : night)
    for (std::uint8_t& byte : record) byte = static_cast<std::uint8_t>(random() >> 24);
  return night;
}

inline std::vector<archive::RawRecord> slice(const std::vector<archive::RawRecord>& night, std::size_t from,
                                             std::size_t count) {
  return {night.begin() + from, night.begin() + from + count};
}
