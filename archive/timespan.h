// The times that bound a span of the archive, as a person writes them.
#pragma once

#include <cstdint>
#include <string>

namespace archive {

enum class DayBound { START, END };

// ISO 8601: a date "2026-12-24", or a date and a time "2026-12-24T22:30",
// "2026-12-24 22:30:15.250" (T or a blank between them), local time unless
// an offset follows ("Z", "+01:00", "+0100", "-05"). A date alone stands for
// the first millisecond of that day, or with DayBound::END its last.
// False, and error saying why, on any other text.
bool parseIsoTime(const std::string& text, DayBound bound, std::int64_t& utcMs, std::string& error);

}  // namespace archive
