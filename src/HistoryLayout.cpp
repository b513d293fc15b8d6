#include "HistoryLayout.h"

namespace history_layout {

const DateField DATE_FIELDS[7] = {
    {&DownloadTime::day, 2, "-"},
    {&DownloadTime::month, 2, "-"},
    {&DownloadTime::year, 4, " (GG-MM-YYYY) "},
    {&DownloadTime::hour, 2, ":"},
    {&DownloadTime::minute, 2, ":"},
    {&DownloadTime::second, 2, "."},
    {&DownloadTime::milliseconds, 3, " (HH:MM:SS.MMM)"},
};

const char* const SAVED_LINE[3] = {"saved ", "% of data (about ", " minutes of HR history)"};
const char* const START_LINE[2] = {"starting valid data at ", ", most recent value at the end"};
const char* const FORMAT_LINES[5] = {
    "history format:",
    "- contains heart rates, movement, energy,  flags (time as year,month,hour,day,seconds,minutes)",
    "- most of the time the hearth rates, movement, energy are saved, flags only when sleeping",
    ("- heart rates, movement, energy are represented with 6 bytes (2 for each one in sequence) and saved "
     "every 20 seconds"),
    "- sequence: HR, HR, movement, movement, energy, energy",
};

unsigned savedPercent(unsigned sections) { return 100 * sections / SECTIONS; }

unsigned historyMinutes(unsigned sections) {
  return SECTION_BYTES * sections / RECORD_BYTES * RECORD_SECONDS / 60;
}

unsigned firstValidLine(unsigned sections) { return LINE_BASE - SECTION_BYTES * sections; }

namespace {

void appendPadded(std::string& text, int value, unsigned width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) text.append(width - digits.size(), '0');
  text += digits;
}

}  // namespace

std::string headerText(const DownloadTime& time, unsigned sections) {
  std::string text;
  for (const DateField& field : DATE_FIELDS) {
    appendPadded(text, time.*field.value, field.width);
    text += field.after;
  }
  text += "\n";
  text += SAVED_LINE[0] + std::to_string(savedPercent(sections)) + SAVED_LINE[1] +
          std::to_string(historyMinutes(sections)) + SAVED_LINE[2] + "\n";
  text += START_LINE[0] + std::to_string(firstValidLine(sections)) + START_LINE[1] + "\n";
  for (const char* line : FORMAT_LINES) text += std::string(line) + "\n";
  return text;
}

std::string fileText(const FileContent& content) {
  std::string text = headerText(content.downloaded, content.sections);
  text.reserve(text.size() + 4 * DATA_LINES);
  for (std::size_t i = DATA_LINES; i-- > 0;) text += std::to_string(content.data[i]) + "\n";
  return text;
}

}  // namespace history_layout
