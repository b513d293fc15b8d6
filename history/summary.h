// A night at a glance: the span of the records, their heart rates, the
// lowest heart rate and the rest period estimated from movement.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records.h"
#include "rest.h"

namespace history {

// Heart-rate values of 0, 255 and below 25 are not valid: no reading.
constexpr unsigned LOWEST_VALID_HEART_RATE = 25;
bool isValidHeartRate(unsigned value);

// The lowest heart rate: the lowest mean of the valid heart-rate values of
// both fields, pooled, over a window of 15 consecutive records (5 minutes)
// sliding by one record, among windows that hold at least 5 valid values.
constexpr std::size_t LOWEST_WINDOW_RECORDS = 15;
constexpr std::size_t LOWEST_WINDOW_MIN_VALID = 5;

struct HeartRates {
  std::size_t validValues = 0;  // of both fields
  unsigned minimum = 0;
  double median = 0;
  unsigned maximum = 0;
};

struct LowestHeartRate {
  double mean = 0;
  Moment from;  // the window's first and last record
  Moment to;
};

struct Summary {
  std::size_t records = 0;
  Moment first;  // the oldest and the newest record
  Moment last;
  std::optional<HeartRates> heartRates;  // none without a valid value
  std::optional<LowestHeartRate> lowest;
  std::optional<RestPeriod> rest;  // none without a rest epoch
};

// records oldest first; restScale is the scale P of the rest estimate.
Summary summarize(const std::vector<Record>& records, double restScale = DEFAULT_REST_SCALE);
// The summary as lines of text, source naming where the records come from.
std::string summaryText(const std::string& source, const Summary& summary);

}  // namespace history
