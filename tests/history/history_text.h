// history.csv as the programs write it, for the tests of its reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace history_test {

// Data line k of the store (0 to 16372, in file order) holds byte(k).
using StoreByte = std::function<std::uint8_t(unsigned k)>;

inline std::uint8_t lineNumberByte(unsigned k) { return static_cast<std::uint8_t>(k % 256); }

// A history file of n sections. The bytes before the valid data are 0, as
// in a store that never received them.
inline std::string historyText(
    unsigned n, const StoreByte& byte = lineNumberByte,
    const std::string& dateLine = "05-03-2014 (GG-MM-YYYY) 14:07:09.045 (HH:MM:SS.MMM)",
    const std::string& end = "\n") {
  std::string text = dateLine + end;
  text += "saved " + std::to_string(100 * n / 2339) + "% of data (about " +
          std::to_string(7 * n / 6 * 20 / 60) + " minutes of HR history)" + end;
  text += "starting valid data at " + std::to_string(16382 - 7 * n) + ", most recent value at the end" + end;
  text += "history format:" + end;
  text +=
      "- contains heart rates, movement, energy,  flags (time as year,month,hour,day,seconds,minutes)" + end;
  text += "- most of the time the hearth rates, movement, energy are saved, flags only when sleeping" + end;
  text +=
      "- heart rates, movement, energy are represented with 6 bytes (2 for each one in sequence) and saved "
      "every "
      "20 seconds" +
      end;
  text += "- sequence: HR, HR, movement, movement, energy, energy" + end;
  const unsigned firstValid = 16373 - 7 * n;
  for (unsigned k = 0; k < 16373; ++k) text += std::to_string(k < firstValid ? 0 : byte(k)) + end;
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
