// Seeded pseudo-random numbers that come out the same on every platform.
#pragma once

#include <cstdint>

// One step of splitmix64: mixes x into a well-spread 64-bit value.
inline std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// True with probability p for a draw made with mix64.
inline bool drawBelow(std::uint64_t draw, double p) {
  return static_cast<double>(draw >> 11) * (1.0 / 9007199254740992.0) < p;
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() { return mix64(state_++ * 0x9E3779B97F4A7C15ull); }
  // A number from 0 to n - 1.
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  std::uint64_t state_;
};
