// The nights of the archive and their trend: archives of 30, 90, 180 and 365
// days of the simulated ring (history=day, one download a morning), each
// listed night by night as ringtool nights does (the lines and the CSV
// table). Each figure is the median of 3 runs; the goal for 365 nights is
// under 1 s.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HistoryLayout.h"
#include "archive.h"
#include "import_file.h"
#include "made_up_downloads.h"
#include "night.h"
#include "nights.h"

namespace fs = std::filesystem;

namespace {

// An archive of the first days of the simulated ring, a download each morning.
void makeArchive(const fs::path& folder, const std::string& path, unsigned days) {
  archive::Archive store(path, archive::Archive::Access::WRITE);
  for (unsigned d = 0; d < days; ++d) {
    const std::time_t time = bench::FIRST_DOWNLOAD + std::int64_t{d} * 86400;
    std::tm tm{};
    gmtime_r(&time, &tm);
    history_layout::FileContent content{
        {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, 0},
        history_layout::SECTIONS,
        {}};
    const std::vector<UCHAR> sent = dayHistory(7, history_layout::SECTIONS, DAY_RECORDS * d);
    // The file holds the store from its last byte to its first.
    std::copy(sent.begin(), sent.end(), content.data.rbegin());
    const std::string file = (folder / "history.csv").string();
    std::ofstream(file, std::ios::binary) << history_layout::fileText(content);
    bench::importFile(store, file);
  }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The nights of the whole archive, their lines and their table, as ringtool nights reads and writes them.
double listNights(const std::string& path, std::size_t& nights, std::size_t& bytes) {
  const auto start = std::chrono::steady_clock::now();
  archive::Archive store(path, archive::Archive::Access::READ);
  const std::vector<history::Night> all =
      history::nightsOf([&](const std::function<bool(const history::Record&)>& each) {
        store.forEachRecord(
            INT64_MIN, INT64_MAX,
            [&each, clock = history::LocalClock()](const archive::TimedRecord& record) mutable {
              return each(archive::decodedRecord(record, clock));
            });
      });
  std::string text;
  for (const history::Night& night : all) text += history::nightLine(night) + "\n";
  history::writeNights(
      history::ExportFormat::CSV,
      [&text](const std::string& piece) {
        text += piece;
        return true;
      },
      all);
  nights = all.size();
  bytes = text.size();
  return secondsSince(start);
}

}  // namespace

int main() {
  setenv("TZ", "UTC0", 1);
  tzset();
  const fs::path folder = fs::temp_directory_path() / ("nights_bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (unsigned days : {30u, 90u, 180u, 365u}) {
    const std::string path = (folder / ("archive-" + std::to_string(days) + ".sqlite")).string();
    makeArchive(folder, path, days);
    std::vector<double> times;
    std::size_t nights = 0, bytes = 0;
    for (int round = 0; round < 3; ++round) times.push_back(listNights(path, nights, bytes));
    std::sort(times.begin(), times.end());
    std::printf(
        "%3u days: %zu nights listed with their trend (%zu bytes of lines and table): %.3f s, %.2f ms a "
        "night%s\n",
        days, nights, bytes, times[1], times[1] * 1000 / static_cast<double>(nights),
        days == 365 ? " (goal: under 1 s)" : "");
  }
  fs::remove_all(folder);
  return 0;
}
