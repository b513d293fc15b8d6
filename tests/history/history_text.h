// history.csv as the programs write it, for the tests of its reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "HistoryLayout.h"

namespace history_test {

// Data line k of the store (0 to 16372, in file order) holds byte(k).
using StoreByte = std::function<std::uint8_t(unsigned k)>;

inline std::uint8_t lineNumberByte(unsigned k) { return static_cast<std::uint8_t>(k % 256); }

// A history file of n sections, with dateLine as its line 1 and every line
// ended by end. The bytes before the valid data are 0, as in a store that
// never received them.
inline std::string historyText(
    unsigned n, const StoreByte& byte = lineNumberByte,
    const std::string& dateLine = "05-03-2014 (GG-MM-YYYY) 14:07:09.045 (HH:MM:SS.MMM)",
    const std::string& end = "\n") {
  using history_layout::DATA_LINES;
  history_layout::FileContent content;
  content.sections = n;
  // The file holds the store from its last byte to its first.
  for (unsigned k = DATA_LINES - history_layout::SECTION_BYTES * n; k < DATA_LINES; ++k)
    content.data[DATA_LINES - 1 - k] = byte(k);
  const std::string file = history_layout::fileText(content);
  std::string text = dateLine + end;
  for (std::size_t begin = file.find('\n') + 1; begin < file.size();) {
    const std::size_t lineEnd = file.find('\n', begin);
    text.append(file, begin, lineEnd - begin) += end;
    begin = lineEnd + 1;
  }
  return text;
}

// Replaces line number (counted from 1) of text by replacement.
inline std::string withLine(const std::string& text, unsigned number, const std::string& replacement) {
  std::size_t begin = 0;
  for (unsigned i = 1; i < number; ++i) begin = text.find('\n', begin) + 1;
  const std::size_t end = text.find('\n', begin);
  return text.substr(0, begin) + replacement + text.substr(end);
}

}  // namespace history_test
