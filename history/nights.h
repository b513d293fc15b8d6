// Nights: the records grouped by the night they fall into, each night's
// figures, and the trend of the lowest heart rate over the weeks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export.h"
#include "summary.h"

namespace history {

// A night runs from noon to noon in the machine's local time (TZ) and is
// named by the date of its evening: 2026-12-24 12:00 to 2026-12-25 12:00 is
// the night of 2026-12-24.
constexpr int NIGHT_STARTS_AT_HOUR = 12;
// A night with fewer hours of records than this is partial.
constexpr double FULL_NIGHT_HOURS = 4.0;

// The night of the moment: its evening's date as days since 1970-01-01.
std::int64_t nightOf(const Moment& moment);
// The local calendar date of the moment, as days since 1970-01-01.
std::int64_t dateOf(const Moment& moment);
// "2026-12-24".
std::string dateText(std::int64_t day);

// lowest_hr_7: the mean of the lowest heart rate over the calendar nights
// N-6 to N that have one, given at least 4 of them.
constexpr std::int64_t WEEK_NIGHTS = 7;
constexpr std::size_t WEEK_MIN_NIGHTS = 4;
// The baseline: mean and sample standard deviation (n - 1) of the lowest
// heart rate over the calendar nights N-66 to N-7 that have one, given at
// least 14 of them.
constexpr std::int64_t BASELINE_FIRST_BACK = 66;
constexpr std::int64_t BASELINE_LAST_BACK = 7;
constexpr std::size_t BASELINE_MIN_NIGHTS = 14;

struct Baseline {
  std::size_t nights = 0;      // with a lowest heart rate in its span
  std::optional<double> mean;  // none with fewer than BASELINE_MIN_NIGHTS
  std::optional<double> sd;
};

struct Night {
  std::int64_t day = 0;  // the evening's date
  Summary figures;
  double hoursRecorded() const { return static_cast<double>(figures.records) * RUN_RECORD_MS / 3.6e6; }
  bool partial() const { return hoursRecorded() < FULL_NIGHT_HOURS; }
  std::optional<double> lowest7;
  Baseline baseline;
};

// The nights of the records (oldest first, from source), each with its
// figures and its trend, oldest first.
std::vector<Night> nightsOf(const RecordSource& source, double restScale = DEFAULT_REST_SCALE);
// Sets lowest7 and baseline of each of the nights (oldest first).
void addTrend(std::vector<Night>& nights);

// One line of text for the night, without its line end.
std::string nightLine(const Night& night);

// The nights as a table: CSV with the header night,first,last,hours,partial,
// rest_start,rest_end,rest_hours,lowest_hr,lowest_hr_time,rest_mean_hr,
// hr_min,hr_median,hr_max,lowest_hr_7,baseline_mean,baseline_sd and one line
// a night, or JSON Lines with the same names; a figure a night lacks is
// empty (null). False when the sink refused a piece.
bool writeNights(ExportFormat format, const ExportSink& sink, const std::vector<Night>& nights);

}  // namespace history
