// Made-up history files for the archive's benchmarks: full downloads from
// one stream of history bytes, each file's data lines the stream from its
// download's place on.
#pragma once

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "HistoryLayout.h"

namespace bench {

constexpr std::int64_t FIRST_DOWNLOAD = 1798182000;  // 2026-12-25T07:00:00Z

// count files of downloads hoursApart apart, in folder.
inline std::vector<std::string> writeDownloads(const std::filesystem::path& folder, unsigned hoursApart,
                                               unsigned count) {
  using history_layout::DATA_LINES;
  const std::size_t bytesApart = std::size_t{hoursApart} * 3600 / 20 * 6;
  std::mt19937 random(hoursApart);
  std::vector<unsigned char> stream(DATA_LINES + bytesApart * count);
  for (unsigned char& byte : stream) byte = static_cast<unsigned char>(40 + random() % 60);
  std::vector<std::string> files;
  for (unsigned i = 0; i < count; ++i) {
    files.push_back(
        (folder / ("history-" + std::to_string(hoursApart) + "-" + std::to_string(i) + ".csv")).string());
    const std::time_t time = FIRST_DOWNLOAD + std::int64_t{i} * hoursApart * 3600;
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &time);
#else
    localtime_r(&time, &tm);
#endif
    history_layout::FileContent content{
        {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, 0},
        history_layout::SECTIONS,
        {}};
    // The file holds the store from its last byte to its first.
    std::copy_n(stream.begin() + bytesApart * i, DATA_LINES, content.data.rbegin());
    std::ofstream(files.back(), std::ios::binary) << history_layout::fileText(content);
  }
  return files;
}

}  // namespace bench
