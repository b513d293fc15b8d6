// The layout of history.csv, as the download writes it and the history
// reader reads it: eight header lines, then the whole store of 16373 bytes,
// one decimal a line, newest first, of which the last 7n lines hold the n
// sections received. No link to the stick.
#pragma once

#include <array>
#include <string>

namespace history_layout {

constexpr unsigned SECTIONS = 2339;
constexpr unsigned SECTION_BYTES = 7;
constexpr unsigned DATA_LINES = SECTIONS * SECTION_BYTES;  // 16373
constexpr unsigned HEADER_LINES = 8;
// The records behind line 2's minutes: 6 bytes each, one every 20 seconds.
constexpr unsigned RECORD_BYTES = 6;
constexpr unsigned RECORD_SECONDS = 20;
// Line 3 numbers the first line of the valid data from this base: the
// header, the whole store and one.
constexpr unsigned LINE_BASE = HEADER_LINES + DATA_LINES + 1;  // 16382

// Line 1, "05-03-2014 (GG-MM-YYYY) 14:07:09.045 (HH:MM:SS.MMM)": the local
// time the file was written, its numbers each of a fixed width, each
// followed by its text.
struct DownloadTime {
  int day, month, year, hour, minute, second, milliseconds;
};
struct DateField {
  int DownloadTime::*value;
  unsigned width;
  const char* after;
};
extern const DateField DATE_FIELDS[7];

// Lines 2 and 3: the texts around their numbers.
extern const char* const SAVED_LINE[3];  // "saved P% of data (about M minutes of HR history)"
extern const char* const START_LINE[2];  // "starting valid data at L, most recent value at the end"
// Lines 4 to 8, as written.
extern const char* const FORMAT_LINES[5];

// What lines 2 and 3 give for n sections.
unsigned savedPercent(unsigned sections);
unsigned historyMinutes(unsigned sections);
unsigned firstValidLine(unsigned sections);

// The eight header lines, each ended by "\n".
std::string headerText(const DownloadTime& time, unsigned sections);

// What a history file holds: the whole store in the order received (section
// s at bytes 7s to 7s + 6, the bytes past the n sections 0), and n.
using Store = std::array<unsigned char, DATA_LINES>;
struct FileContent {
  DownloadTime downloaded{};
  unsigned sections = 0;
  Store data{};
};
// The whole file: the header, then the store from its last byte to its
// first, each line ended by "\n".
std::string fileText(const FileContent& content);

}  // namespace history_layout
