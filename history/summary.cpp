#include "summary.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace history {

namespace {

// The value at place i of the values counted, in order.
unsigned valueAt(const std::array<std::size_t, 256>& counts, std::size_t i) {
  unsigned value = 0;
  for (std::size_t below = counts[0]; below <= i; below += counts[++value]) {
  }
  return value;
}

// A field is decoded from one byte: its values are counted rather than sorted.
std::optional<HeartRates> heartRates(const std::vector<Record>& records) {
  std::array<std::size_t, 256> counts{};
  std::size_t n = 0;
  for (const Record& record : records)
    for (Field field : {HR_1, HR_2})
      if (isValidHeartRate(record.fields[field])) {
        ++counts[record.fields[field]];
        ++n;
      }
  if (n == 0) return std::nullopt;
  const double median =
      n % 2 ? valueAt(counts, n / 2) : (valueAt(counts, n / 2 - 1) + valueAt(counts, n / 2)) / 2.0;
  return HeartRates{n, valueAt(counts, 0), median, valueAt(counts, n - 1)};
}

std::optional<LowestHeartRate> lowestHeartRate(const std::vector<Record>& records) {
  if (records.size() < LOWEST_WINDOW_RECORDS) return std::nullopt;
  // Sum and count of the valid values of each record.
  std::vector<unsigned> sums(records.size()), counts(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    for (Field field : {HR_1, HR_2})
      if (isValidHeartRate(records[i].fields[field])) {
        sums[i] += records[i].fields[field];
        ++counts[i];
      }
  std::optional<LowestHeartRate> lowest;
  unsigned sum = 0, count = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    sum += sums[i];
    count += counts[i];
    if (i >= LOWEST_WINDOW_RECORDS) {
      sum -= sums[i - LOWEST_WINDOW_RECORDS];
      count -= counts[i - LOWEST_WINDOW_RECORDS];
    }
    if (i + 1 < LOWEST_WINDOW_RECORDS || count < LOWEST_WINDOW_MIN_VALID) continue;
    const double mean = static_cast<double>(sum) / count;
    if (!lowest || mean < lowest->mean)
      lowest = LowestHeartRate{mean, records[i + 1 - LOWEST_WINDOW_RECORDS].time, records[i].time};
  }
  return lowest;
}

std::string format(const char* pattern, double value) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

bool isValidHeartRate(unsigned value) { return value >= LOWEST_VALID_HEART_RATE && value != 255; }

Summary summarize(const std::vector<Record>& records, double restScale) {
  Summary summary;
  summary.records = records.size();
  if (records.empty()) return summary;
  summary.first = records.front().time;
  summary.last = records.back().time;
  summary.heartRates = heartRates(records);
  summary.lowest = lowestHeartRate(records);
  summary.rest = restPeriod(records, scoreEpochs(records, restScale));
  return summary;
}

std::string summaryText(const std::string& source, const Summary& summary) {
  if (summary.records == 0) return source + ": no records\n";
  const double hours = static_cast<double>(summary.last.utcMs - summary.first.utcMs) / 3600000.0;
  std::string text = source + ": " + std::to_string(summary.records) + " records from " +
                     isoTime(summary.first) + " to " + isoTime(summary.last) + " (" + format("%.2f", hours) +
                     " hours)\n";
  if (summary.heartRates) {
    const HeartRates& hr = *summary.heartRates;
    text += "heart rate (hr_1 and hr_2, " + std::to_string(hr.validValues) + " valid values): minimum " +
            std::to_string(hr.minimum) + ", median " + format("%g", hr.median) + ", maximum " +
            std::to_string(hr.maximum) + "\n";
  } else {
    text += "heart rate: no valid values (0, 255 and values below 25 are not valid)\n";
  }
  if (summary.lowest)
    text += "lowest heart rate: " + format("%.1f", summary.lowest->mean) + " (lowest 5-minute mean, from " +
            isoTime(summary.lowest->from) + " to " + isoTime(summary.lowest->to) + ")\n";
  else
    text += "lowest heart rate: none (no 15 consecutive records with at least 5 valid values)\n";
  text += "rest period (estimated from movement): ";
  if (!summary.rest) return text + "none (no epoch scored as rest)\n";
  const RestPeriod& rest = *summary.rest;
  text += isoTime(rest.start) + " to " + isoTime(rest.end) + " (" + format("%.2f", rest.hours()) + " hours)";
  if (rest.meanHeartRate) text += ", mean heart rate " + format("%.1f", *rest.meanHeartRate);
  return text + "\n";
  return text;
}

}  // namespace history
