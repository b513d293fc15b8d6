/*
 * Turns history bytes into timed records and writes moments as text. cutRecords orders and aligns
 * the bytes by a RecordLayout, picks the fields out of each record and counts the times back from
 * the newest one. Each time goes through localMoment, which stores the UTC offset beside it; the
 * ISO text is then built from that stored offset. layoutNotes puts a layout into words for readers
 * of the export.
 */
#include "records.h"

#include <algorithm>

#include "civil_time.h"

namespace history {

// An entry's place in the list is its Field index and its number the byte within the record, so
// the entries must stay in the enum's order.
const RecordLayout RECORD_LAYOUT = {
    CutOrder::FILE_LINES,
    Alignment::END,
    20,
    {{{"hr_1", 0}, {"hr_2", 1}, {"movement_1", 2}, {"movement_2", 3}, {"energy_1", 4}, {"energy_2", 5}}},
};

namespace {

// Rounds down where / rounds towards zero: floorDiv(-1, 1000) is -1, not 0. Times before 1970 thus
// fall into the right second and quarter.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

void appendDigits(std::string& text, long long value, int width) {
  // Digits come lowest first, so they fill the buffer from its end. The loop runs at least once,
  // which writes 0 as "0".
  char digits[24];
  int n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  if (n < width) text.append(static_cast<std::size_t>(width - n), '0');
  text.append(digits + sizeof digits - n, static_cast<std::size_t>(n));
}

Moment localMoment(std::int64_t utcMs) {
  const std::int64_t seconds = floorDiv(utcMs, 1000);
  CivilTime local;
  // Without a local time the moment keeps its UTC value, with offset 0.
  if (!localCivilTime(seconds, local)) return {utcMs, 0};
  // The local reading counted as if it were UTC, less the true seconds: 15:00 local at 14:00 UTC
  // gives 3600 s, so 60 minutes.
  const std::int64_t offsetSeconds = civilSeconds(local) - seconds;
  return {utcMs, static_cast<int>(offsetSeconds / 60)};
}

Moment LocalClock::at(std::int64_t utcMs) {
  constexpr std::int64_t QUARTER_MS = 900000;
  const std::int64_t quarter = floorDiv(utcMs, QUARTER_MS);
  if (quarter != quarter_) {
    const int first = localMoment(quarter * QUARTER_MS).offsetMinutes;
    // When the two probes differ, the answer holds for this time alone and the remembered quarter
    // stays as it was. For utcMs 1000000 the quarter is 1, probed at 900000 and 1799000.
    if (localMoment((quarter + 1) * QUARTER_MS - 1000).offsetMinutes != first) return localMoment(utcMs);
    quarter_ = quarter;
    offsetMinutes_ = first;
  }
  return {utcMs, offsetMinutes_};
}

std::string isoTime(const Moment& moment) {
  std::string text;
  text.reserve(29);
  appendIsoTime(text, moment);
  return text;
}

void appendIsoTime(std::string& text, const Moment& moment) {
  const std::int64_t localMs = moment.utcMs + std::int64_t{moment.offsetMinutes} * 60000;
  const CivilTime t = civilFromSeconds(floorDiv(localMs, 1000));
  // Flooring keeps this within 0 to 999: localMs -1 is second -1 plus 999 ms.
  const int ms = static_cast<int>(localMs - floorDiv(localMs, 1000) * 1000);
  const int offset = moment.offsetMinutes < 0 ? -moment.offsetMinutes : moment.offsetMinutes;
  if (t.year < 0 || t.year > 9999 || offset >= 100 * 60) {
    // Out of the format's reach; written digit by digit all the same.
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
    text += moment.offsetMinutes < 0 ? '-' : '+';
    appendDigits(text, offset / 60, 2);
    text += ':';
    appendDigits(text, offset % 60, 2);
    return;
  }
  char iso[] = "0000-00-00T00:00:00.000+00:00";
  // Writes exactly width digits and drops higher ones, so the range test on year and offset has to
  // come first.
  auto put = [&iso](int at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) iso[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, t.year, 4);
  put(5, t.month, 2);
  put(8, t.day, 2);
  put(11, t.hour, 2);
  put(14, t.minute, 2);
  put(17, t.second, 2);
  put(20, ms, 3);
  iso[23] = moment.offsetMinutes < 0 ? '-' : '+';
  put(24, offset / 60, 2);
  put(27, offset % 60, 2);
  text.append(iso, sizeof iso - 1);
}

Cut cutRecords(const std::vector<std::uint8_t>& validBytes, std::int64_t newestUtcMs,
               const RecordLayout& layout) {
  std::vector<std::uint8_t> bytes = validBytes;
  if (layout.order == CutOrder::SECTION_AS_SENT) {
    // Has to precede the cut: sections have 7 bytes and records 6, so a record can straddle two
    // sections. An incomplete last section keeps its order.
    for (std::size_t s = 0; s + SECTION_BYTES <= bytes.size(); s += SECTION_BYTES)
      std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(s),
                   bytes.begin() + static_cast<std::ptrdiff_t>(s + SECTION_BYTES));
  }
  Cut cut;
  const std::size_t count = bytes.size() / RECORD_BYTES;
  cut.unusedBytes = bytes.size() % RECORD_BYTES;
  // 20 bytes make 3 records with 2 left over: END starts at byte 2 and finishes on byte 19, START
  // leaves out bytes 18 and 19.
  const std::size_t first = layout.alignment == Alignment::END ? cut.unusedBytes : 0;
  cut.records.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    Record& record = cut.records[i];
    const std::size_t start = first + i * RECORD_BYTES;
    for (std::size_t b = 0; b < RECORD_BYTES; ++b) record.raw[b] = bytes[start + b];
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) record.fields[f] = record.raw[layout.fields[f].byte];
    // Three records 20 s apart get 40000, 20000 and 0 ms.
    const std::int64_t before = static_cast<std::int64_t>(count - 1 - i) * layout.secondsApart * 1000;
    record.time = localMoment(newestUtcMs - before);
  }
  return cut;
}

std::vector<std::string> layoutNotes(const RecordLayout& layout) {
  // The order, alignment, fields and spacing follow the layout; the record and section sizes are
  // fixed words, to be changed along with the constants.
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
