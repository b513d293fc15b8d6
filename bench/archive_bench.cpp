// The archive of nights: 90 history files imported into a new archive, one
// download a morning (15 hours each, the nights apart) and one every 12
// hours (overlapping, stitched into one timeline), then the last month of records
// exported as CSV. Each figure is the median of 5 runs, with its goal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "HistoryLayout.h"
#include "archive.h"
#include "download.h"
#include "export.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned NIGHTS = 90;
using history_layout::DATA_LINES;
constexpr std::int64_t FIRST_DOWNLOAD = 1798182000;  // 2026-12-25T07:00:00Z

// Files of full downloads hoursApart apart, from one made-up stream of history
// bytes: each file's data lines are the stream from its download's place on.
std::vector<std::string> writeDownloads(const fs::path& folder, unsigned hoursApart) {
  const std::size_t bytesApart = std::size_t{hoursApart} * 3600 / 20 * 6;
  std::mt19937 random(hoursApart);
  std::vector<unsigned char> stream(DATA_LINES + bytesApart * NIGHTS);
  for (unsigned char& byte : stream) byte = static_cast<unsigned char>(40 + random() % 60);
  std::vector<std::string> files;
  for (unsigned i = 0; i < NIGHTS; ++i) {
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

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double importSeconds = 0;
  double exportSeconds = 0;
  std::size_t segments = 0;
  std::size_t exported = 0;
};

Figures run(const fs::path& folder, const std::vector<std::string>& files, int round) {
  const std::string path = (folder / ("archive-" + std::to_string(round) + ".sqlite")).string();
  Figures figures;
  auto start = std::chrono::steady_clock::now();
  {
    archive::Archive store(path, archive::Archive::Access::WRITE);
    for (const std::string& file : files) {
      archive::Download download;
      std::string error;
      if (!archive::readDownload(file, download, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
      }
      store.add(download);
    }
  }
  figures.importSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  {
    // Closed before the file is removed, which Windows refuses while it is open.
    archive::Archive store(path, archive::Archive::Access::READ);
    // The month up to the newest record.
    const std::int64_t to = store.segments().back().lastUtcMs;
    const std::vector<history::Record> records =
        archive::decodedRecords(store.records(to - std::int64_t{30} * 86400 * 1000, to));
    const std::string text = history::csvText(records);
    std::ofstream((folder / "month.csv").string(), std::ios::binary) << text;
    figures.exportSeconds = secondsSince(start);
    figures.segments = store.segments().size();
    figures.exported = records.size();
  }
  fs::remove(path);
  return figures;
}

void report(const fs::path& folder, unsigned hoursApart, const char* what) {
  const std::vector<std::string> files = writeDownloads(folder, hoursApart);
  std::vector<double> imports, exports;
  Figures last;
  for (int round = 0; round < 5; ++round) {
    last = run(folder, files, round);
    imports.push_back(last.importSeconds);
    exports.push_back(last.exportSeconds);
  }
  std::printf("%s: %zu segments\n", what, last.segments);
  std::printf("  import of %u nights: %.3f s (goal: under 1 s)\n", NIGHTS, median(imports));
  std::printf("  export of a month (%zu records, CSV): %.3f s (goal: under 0.5 s)\n", last.exported,
              median(exports));
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("archive_bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  report(folder, 24, "a download every morning");
  report(folder, 12, "a download every 12 hours, overlapping");
  fs::remove_all(folder);
  return 0;
}
