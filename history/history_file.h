// Reading history.csv, as ringlink and ringtool write it after a download:
// 8 header lines, then the whole store of 16373 bytes, one decimal per line,
// of which the last 7n lines hold the n sections received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HistoryLayout.h"
#include "records.h"

namespace history {

using history_layout::DATA_LINES;
using history_layout::HEADER_LINES;
using history_layout::SECTIONS;
static_assert(history_layout::SECTION_BYTES == SECTION_BYTES);

struct HistoryFile {
  Moment downloaded;                     // line 1: local time when the download ended
  std::string skippedTime;               // line 1's time when the clock skipped it, set forward
  unsigned sections = 0;                 // n, sections received (lines 2 and 3)
  std::vector<std::uint8_t> validBytes;  // the last 7n data lines, in the file's order
  std::size_t unusedBytes = 0;           // valid bytes the cut leaves over, not decoded
  std::vector<Record> records;           // oldest first, the newest at downloaded
};

// The text's first most bytes with control bytes and backslashes shown as
// "\xNN", and "..." after them when the text is longer: for messages and notes.
std::string visibleBytes(const std::string& text, std::size_t most = std::string::npos);

// Reads the history file at path (LF or CRLF line ends). On a file that is
// not such a history it returns false and error holds one line naming the
// file, the line and what is wrong ("history.csv: line 3: ...").
bool readHistoryFile(const std::string& path, HistoryFile& history, std::string& error);
// The text of the file at path, read as readHistoryFile reads it: a regular
// file of at most 1 MiB, opened without waiting (a FIFO, a folder or a
// device is refused). False with one line naming the file otherwise.
bool readHistoryText(const std::string& path, std::string& text, std::string& error);
// The same for the text of a file, named name in the error.
bool parseHistory(const std::string& text, const std::string& name, HistoryFile& history, std::string& error);

}  // namespace history
