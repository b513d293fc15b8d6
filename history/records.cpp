#include "records.h"

#include <algorithm>

#include "civil_time.h"

namespace history {

const RecordLayout RECORD_LAYOUT = {
    CutOrder::FILE_LINES,
    Alignment::END,
    20,
    {{{"hr_1", 0}, {"hr_2", 1}, {"movement_1", 2}, {"movement_2", 3}, {"energy_1", 4}, {"energy_2", 5}}},
};

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

void appendDigits(std::string& text, long long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) text += '0';
  while (n > 0) text += digits[--n];
}

}  // namespace

Moment localMoment(std::int64_t utcMs) {
  const std::int64_t seconds = floorDiv(utcMs, 1000);
  CivilTime local;
  if (!localCivilTime(seconds, local)) return {utcMs, 0};
  const std::int64_t offsetSeconds = civilSeconds(local) - seconds;
  return {utcMs, static_cast<int>(offsetSeconds / 60)};
}

std::string isoTime(const Moment& moment) {
  const std::int64_t localMs = moment.utcMs + std::int64_t{moment.offsetMinutes} * 60000;
  const CivilTime t = civilFromSeconds(floorDiv(localMs, 1000));
  const long long ms = localMs - floorDiv(localMs, 1000) * 1000;
  std::string text;
  text.reserve(29);
  appendDigits(text, t.year, 4);
  text += '-';
  appendDigits(text, t.month, 2);
  text += '-';
  appendDigits(text, t.day, 2);
  text += 'T';
  appendDigits(text, t.hour, 2);
  text += ':';
  appendDigits(text, t.minute, 2);
  text += ':';
  appendDigits(text, t.second, 2);
  text += '.';
  appendDigits(text, ms, 3);
  const int offset = moment.offsetMinutes < 0 ? -moment.offsetMinutes : moment.offsetMinutes;
  text += moment.offsetMinutes < 0 ? '-' : '+';
  appendDigits(text, offset / 60, 2);
  text += ':';
  appendDigits(text, offset % 60, 2);
  return text;
}

Cut cutRecords(const std::vector<std::uint8_t>& validBytes, std::int64_t newestUtcMs,
               const RecordLayout& layout) {
  std::vector<std::uint8_t> bytes = validBytes;
  if (layout.order == CutOrder::SECTION_AS_SENT) {
    for (std::size_t s = 0; s + SECTION_BYTES <= bytes.size(); s += SECTION_BYTES)
      std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(s),
                   bytes.begin() + static_cast<std::ptrdiff_t>(s + SECTION_BYTES));
  }
  Cut cut;
  const std::size_t count = bytes.size() / RECORD_BYTES;
  cut.unusedBytes = bytes.size() % RECORD_BYTES;
  const std::size_t first = layout.alignment == Alignment::END ? cut.unusedBytes : 0;
  cut.records.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    Record& record = cut.records[i];
    const std::size_t start = first + i * RECORD_BYTES;
    for (std::size_t b = 0; b < RECORD_BYTES; ++b) record.raw[b] = bytes[start + b];
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) record.fields[f] = record.raw[layout.fields[f].byte];
    const std::int64_t before = static_cast<std::int64_t>(count - 1 - i) * layout.secondsApart * 1000;
    record.time = localMoment(newestUtcMs - before);
  }
  return cut;
}

std::vector<std::string> layoutNotes(const RecordLayout& layout) {
  const std::string order = layout.order == CutOrder::FILE_LINES
                                ? "in the order of the file's data lines"
                                : "each section's 7 bytes in the order they came over the air";
  const std::string alignment = layout.alignment == Alignment::END
                                    ? "aligned to the end: the bytes left over at the start are not decoded"
                                    : "aligned to the start: the bytes left over at the end are not decoded";
  std::string fields;
  for (const FieldLayout& field : layout.fields)
    fields += (fields.empty() ? "" : ", ") + std::string(field.name) + " byte " + std::to_string(field.byte);
  return {
      "records of 6 bytes cut from the valid history bytes " + order + ", " + alignment,
      "fields: " + fields + " (the header's sequence HR, HR, movement, movement, energy, energy)",
      "one record every " + std::to_string(layout.secondsApart) +
          " s, the newest at the end, timed by the file's line 1: that time was read after the download "
          "ended, up to about a minute after the newest record",
      "flag and time records (the header's \"flags only when sleeping\") are not recognised and show as "
      "records",
  };
}

}  // namespace history
