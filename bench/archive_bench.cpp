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

#include "archive.h"
#include "export.h"
#include "import_file.h"
#include "made_up_downloads.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned NIGHTS = 90;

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
      bench::importFile(store, file);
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
  const std::vector<std::string> files = bench::writeDownloads(folder, hoursApart, NIGHTS);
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
