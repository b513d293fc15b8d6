/*
 * Parses a written date or time from left to right and turns it into UTC milliseconds. A small
 * cursor consumes the text piece by piece, and the checks on ranges follow the reading. Text that
 * ends without an offset goes through the system's local time zone, while an explicit offset is
 * subtracted directly.
 */
#include "timespan.h"

#include <cctype>

#include "civil_time.h"

namespace archive {

namespace {

// A cursor over the text, which must outlive it. A failed take() does not move, so it can test for
// optional parts; a failed number() may have consumed digits, so parsing must stop there.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}
  bool atEnd() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool takeOneOf(const char* set, char& c) {
    for (const char* s = set; *s != '\0'; ++s) {
      if (take(*s)) {
        c = *s;
        return true;
      }
    }
    return false;
  }
  // Exactly width digits.
  bool number(std::size_t width, int& value) {
    value = 0;
    for (std::size_t i = 0; i < width; ++i, ++pos_) {
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) return false;
      value = value * 10 + (text_[pos_] - '0');
    }
    return true;
  }
  // One to three digits of a fraction of a second, as milliseconds.
  bool milliseconds(int& ms) {
    ms = 0;
    int digits = 0;
    for (; pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])); ++pos_, ++digits) {
      // Digits after the third are consumed but dropped: "2507" gives 250.
      if (digits < 3) ms = ms * 10 + (text_[pos_] - '0');
    }
    // Scales short fractions up: "5" becomes 500.
    for (int d = digits; d < 3; ++d) ms *= 10;
    return digits > 0;
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

bool validDate(const history::CivilTime& t) {
  // The month is checked first, so daysInMonth() is asked only about months 1 to 12.
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= history::daysInMonth(t.year, t.month);
}

bool validTime(const history::CivilTime& t) { return t.hour <= 23 && t.minute <= 59 && t.second <= 59; }

// "Z", "+HH", "+HHMM" or "+HH:MM" (or "-"), as minutes east of UTC.
bool readOffset(Reader& reader, int& minutes) {
  if (reader.take('Z')) {
    minutes = 0;
    return true;
  }
  char sign = 0;
  int hours = 0;
  int rest = 0;
  if (!reader.takeOneOf("+-", sign) || !reader.number(2, hours)) return false;
  if (!reader.atEnd()) {
    // The colon is optional, but once anything follows the hours, two digits of minutes are
    // required. "-0530" gives -(5 * 60 + 30) = -330.
    reader.take(':');
    if (!reader.number(2, rest)) return false;
  }
  if (hours > 23 || rest > 59) return false;
  minutes = (sign == '-' ? -1 : 1) * (hours * 60 + rest);
  return true;
}

}  // namespace

bool parseIsoTime(const std::string& text, DayBound bound, std::int64_t& utcMs, std::string& error) {
  // Set in advance for the early returns below and cleared on success.
  error = "\"" + text + "\" is not a date or a time of ISO 8601 (2026-12-24, 2026-12-24T22:30, ...)";
  Reader reader(text);
  history::CivilTime t;
  char separator = 0;
  if (!reader.number(4, t.year) || !reader.take('-') || !reader.number(2, t.month) || !reader.take('-') ||
      !reader.number(2, t.day) || !validDate(t))
    return false;
  int ms = 0;
  const bool dateOnly = reader.atEnd();
  if (!dateOnly) {
    if (!reader.takeOneOf("T ", separator) || !reader.number(2, t.hour) || !reader.take(':') ||
        !reader.number(2, t.minute))
      return false;
    // Seconds are optional, and a fraction is accepted only after them.
    if (reader.take(':') && (!reader.number(2, t.second) || (reader.take('.') && !reader.milliseconds(ms))))
      return false;
    if (!validTime(t)) return false;
  }
  std::int64_t seconds = 0;
  if (reader.atEnd()) {
    if (!history::utcFromLocal(t, seconds)) {
      error = "\"" + text + "\": the system cannot tell the local time zone's offset then";
      return false;
    }
  } else {
    int offset = 0;
    // An offset needs a time before it, so "2026-12-24Z" is refused, as is text left over after
    // the offset.
    if (dateOnly || !readOffset(reader, offset) || !reader.atEnd()) return false;
    // East of UTC is ahead of it: 22:30+01:00 is 21:30 UTC.
    seconds = history::civilSeconds(t) - std::int64_t{offset} * 60;
  }
  utcMs = seconds * 1000 + ms;
  if (dateOnly && bound == DayBound::END) {
    // The day's last millisecond: the next day's start, less one.
    history::CivilTime next = history::civilFromSeconds(history::civilSeconds(t) + 86400);
    // The next midnight is converted on its own, as a local day can last 23 or 25 hours when the
    // clocks change.
    if (!history::utcFromLocal(next, seconds)) return false;
    utcMs = seconds * 1000 - 1;
  }
  error.clear();
  return true;
}

}  // namespace archive
