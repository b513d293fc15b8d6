/*
 * Turns a stream of records into nights, computes figures for each, and writes them as text lines
 * or a table. nightsOf collects records until the night number changes, summarizes the finished
 * group, and runs addTrend once the list is complete. The trend looks back by calendar day rather
 * than by list position, so nights without records count as gaps. nightLine and writeNights only
 * read finished nights; both table formats get their cells from cellsOf, whose order has to match
 * COLUMNS.
 */
#include "nights.h"

#include <cmath>
#include <cstdio>

#include "civil_time.h"

namespace history {

namespace {

constexpr std::int64_t DAY_MS = 86400000;

// Division rounding down, where C++ rounds toward zero: one is taken off when there is a remainder
// and the signs differ. So -1 ms divided by a day gives -1, not 0, and moments before 1970 land on
// the right day. b must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Uses the moment's own offset, so records on either side of a clock change are each placed by the
// local time that held for them.
std::int64_t localMs(const Moment& moment) {
  return moment.utcMs + std::int64_t{moment.offsetMinutes} * 60000;
}

std::string format(const char* pattern, double value) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Leaves lowest7 and baseline unset, since they depend on other nights; addTrend fills them.
Night nightOfRecords(std::int64_t day, const std::vector<Record>& records, double restScale) {
  Night night;
  night.day = day;
  night.figures = summarize(records, restScale);
  return night;
}

// The mean and the sample standard deviation of values.
void meanAndSd(const std::vector<double>& values, double& mean, double& sd) {
  // Needs at least two values, because the squares are divided by n - 1; the callers check their
  // minimum counts first. For 50, 52 and 54 the mean is 52, the squares add up to 8 and sd is 2.
  double sum = 0;
  for (double value : values) sum += value;
  mean = sum / static_cast<double>(values.size());
  double squares = 0;
  for (double value : values) squares += (value - mean) * (value - mean);
  sd = std::sqrt(squares / static_cast<double>(values.size() - 1));
}

// The lowest heart rates of the nights with one from the calendar night
// day - firstBack to day - lastBack.
std::vector<double> lowestRates(const std::vector<Night>& nights, std::int64_t day, std::int64_t firstBack,
                                std::int64_t lastBack) {
  // Both ends of the span count: for day 100 with 66 and 7 back, days 34 to 93 are taken, 60
  // calendar nights at most.
  std::vector<double> rates;
  for (const Night& night : nights)
    if (night.day >= day - firstBack && night.day <= day - lastBack && night.figures.lowest)
      rates.push_back(night.figures.lowest->mean);
  return rates;
}

// A cell of the table: no figure (empty, null), a literal (a number, true,
// false) or a text (quoted in JSON).
struct Cell {
  // NONE is the default, so a plain Cell{} stands for a missing figure.
  enum Kind { NONE, LITERAL, TEXT } kind = NONE;
  std::string text;
};

Cell literal(std::string text) { return {Cell::LITERAL, std::move(text)}; }
Cell timeCell(const Moment& moment) { return {Cell::TEXT, isoTime(moment)}; }
template <typename T, typename F>
Cell cellIf(const std::optional<T>& value, F make) {
  return value ? make(*value) : Cell{};
}

// These names pair with the cells of cellsOf by position alone. A column added, removed or moved
// here needs the same change there, or values appear under the wrong name.
const char* const COLUMNS[] = {"night",         "first",      "last",       "hours",     "partial",
                               "rest_start",    "rest_end",   "rest_hours", "lowest_hr", "lowest_hr_time",
                               "rest_mean_hr",  "hr_min",     "hr_median",  "hr_max",    "lowest_hr_7",
                               "baseline_mean", "baseline_sd"};

std::vector<Cell> cellsOf(const Night& night) {
  const Summary& f = night.figures;
  const auto number = [](const char* pattern) {
    return [pattern](double value) { return literal(format(pattern, value)); };
  };
  // Without records, first and last hold no real moments, so their cells stay empty; hours is then
  // 0.00 and partial true.
  const bool any = f.records > 0;
  return {
      {Cell::TEXT, dateText(night.day)},
      any ? timeCell(f.first) : Cell{},
      any ? timeCell(f.last) : Cell{},
      literal(format("%.2f", night.hoursRecorded())),
      literal(night.partial() ? "true" : "false"),
      cellIf(f.rest, [](const RestPeriod& rest) { return timeCell(rest.start); }),
      cellIf(f.rest, [](const RestPeriod& rest) { return timeCell(rest.end); }),
      cellIf(f.rest, [](const RestPeriod& rest) { return literal(format("%.2f", rest.hours())); }),
      cellIf(f.lowest, [](const LowestHeartRate& lowest) { return literal(format("%.1f", lowest.mean)); }),
      cellIf(f.lowest, [](const LowestHeartRate& lowest) { return timeCell(lowest.from); }),
      f.rest ? cellIf(f.rest->meanHeartRate, number("%.1f")) : Cell{},
      cellIf(f.heartRates, [](const HeartRates& hr) { return literal(std::to_string(hr.minimum)); }),
      cellIf(f.heartRates, [](const HeartRates& hr) { return literal(format("%g", hr.median)); }),
      cellIf(f.heartRates, [](const HeartRates& hr) { return literal(std::to_string(hr.maximum)); }),
      cellIf(night.lowest7, number("%.2f")),
      cellIf(night.baseline.mean, number("%.2f")),
      cellIf(night.baseline.sd, number("%.2f")),
  };
}

// Texts go in without quoting or escaping, so no cell may contain a comma, a quote or a line
// break.
void appendCsvLine(std::string& text, const std::vector<Cell>& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) text += ',';
    text += cells[c].text;
  }
  text += '\n';
}

void appendJsonLine(std::string& text, const std::vector<Cell>& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    text += c == 0 ? "{\"" : ",\"";
    text += COLUMNS[c];
    text += "\":";
    if (cells[c].kind == Cell::NONE)
      text += "null";
    else if (cells[c].kind == Cell::TEXT)
      text += '"' + cells[c].text + '"';
    else
      text += cells[c].text;
  }
  text += "}\n";
}

}  // namespace

std::int64_t nightOf(const Moment& moment) {
  // Moving the clock back 12 hours puts the day boundary at noon: 1970-01-02 11:59 local gives day
  // 0, and 12:00 gives day 1.
  return floorDiv(localMs(moment) - std::int64_t{NIGHT_STARTS_AT_HOUR} * 3600000, DAY_MS);
}

std::int64_t dateOf(const Moment& moment) { return floorDiv(localMs(moment), DAY_MS); }

std::string dateText(std::int64_t day) {
  // The day is already a local date, so it is converted as plain seconds with no offset added.
  const CivilTime t = civilFromSeconds(day * 86400);
  std::string text;
  appendDigits(text, t.year, 4);
  text += '-';
  appendDigits(text, t.month, 2);
  text += '-';
  appendDigits(text, t.day, 2);
  return text;
}

std::vector<Night> nightsOf(const RecordSource& source, double restScale) {
  std::vector<Night> nights;
  std::vector<Record> records;  // of the night being read
  std::int64_t day = 0;
  source([&](const Record& record) {
    const std::int64_t night = nightOf(record.time);
    // The empty check keeps the first record from closing a night that has not begun. Records must
    // arrive in time order, as a night that came up again later would get a second entry.
    if (!records.empty() && night != day) {
      nights.push_back(nightOfRecords(day, records, restScale));
      records.clear();
    }
    day = night;
    records.push_back(record);
    return true;
  });
  // No later record closes the last night, so it is added here; a source without records gives an
  // empty list.
  if (!records.empty()) nights.push_back(nightOfRecords(day, records, restScale));
  addTrend(nights);
  return nights;
}

void addTrend(std::vector<Night>& nights) {
  for (Night& night : nights) {
    // Covers the night itself and the six before it, for day 100 days 94 to 100.
    const std::vector<double> week = lowestRates(nights, night.day, WEEK_NIGHTS - 1, 0);
    night.lowest7.reset();
    if (week.size() >= WEEK_MIN_NIGHTS) {
      double mean = 0, sd = 0;
      meanAndSd(week, mean, sd);
      night.lowest7 = mean;
    }
    const std::vector<double> base = lowestRates(nights, night.day, BASELINE_FIRST_BACK, BASELINE_LAST_BACK);
    // The count is kept even when it is too small for a mean, because nightLine reports it.
    night.baseline = {base.size(), std::nullopt, std::nullopt};
    if (base.size() >= BASELINE_MIN_NIGHTS) {
      double mean = 0, sd = 0;
      meanAndSd(base, mean, sd);
      night.baseline.mean = mean;
      night.baseline.sd = sd;
    }
  }
}

std::string nightLine(const Night& night) {
  // Expects a night with at least one record, as nightsOf builds them, since first and last are
  // printed unconditionally.
  const Summary& f = night.figures;
  std::string line = dateText(night.day) + "  " + isoTime(f.first) + " to " + isoTime(f.last) + "  " +
                     format("%.2f", night.hoursRecorded()) + " h recorded" +
                     (night.partial() ? " (partial)" : "");
  if (f.rest) {
    line += "  rest (estimated from movement) " + isoTime(f.rest->start) + " to " + isoTime(f.rest->end) +
            " " + format("%.2f", f.rest->hours()) + " h";
    if (f.rest->meanHeartRate) line += ", mean heart rate " + format("%.1f", *f.rest->meanHeartRate);
  } else {
    line += "  no rest (estimated from movement)";
  }
  if (f.lowest)
    line += "  lowest heart rate " + format("%.1f", f.lowest->mean) + " at " + isoTime(f.lowest->from);
  else
    line += "  no lowest heart rate";
  if (f.heartRates)
    line += "  heart rate minimum " + std::to_string(f.heartRates->minimum) + ", median " +
            format("%g", f.heartRates->median) + ", maximum " + std::to_string(f.heartRates->maximum);
  line += night.lowest7 ? "  7-night mean " + format("%.2f", *night.lowest7) : "  no 7-night mean";
  // addTrend sets mean and sd together, so checking mean covers both.
  if (night.baseline.mean)
    line += "  baseline " + format("%.2f", *night.baseline.mean) + " sd " +
            format("%.2f", *night.baseline.sd) + " of " + std::to_string(night.baseline.nights) + " nights";
  else
    line += "  no baseline (" + std::to_string(night.baseline.nights) + " of the " +
            std::to_string(BASELINE_MIN_NIGHTS) + " nights it needs)";
  return line;
}

// With no nights, CSV still gets its header while JSON Lines gets nothing. The parameter hides the
// helper function format in here.
bool writeNights(ExportFormat format, const ExportSink& sink, const std::vector<Night>& nights) {
  if (format == ExportFormat::CSV) {
    std::string header;
    for (const char* column : COLUMNS) header += (header.empty() ? "" : ",") + std::string(column);
    if (!sink(header + "\n")) return false;
  }
  std::string line;
  for (const Night& night : nights) {
    line.clear();
    (format == ExportFormat::CSV ? appendCsvLine : appendJsonLine)(line, cellsOf(night));
    if (!sink(line)) return false;
  }
  return true;
}

}  // namespace history
