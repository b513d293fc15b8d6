// The export of the archive's records as ringtool makes it, in a process of
// its own: its peak resident memory (the child's ru_maxrss) for a month of
// nights against a year of them, the CSV going to /dev/null. The archive
// holds 365 simulated nights of the ring (a seed each), one download every
// morning of 15 hours of records, the nights apart. The bench stays small
// itself, the archive made in a child, since a child's figure includes what
// its parent held when it forked. Goal: the year's within 1 MiB of the month's.
//
// export_memory_bench [RINGTOOL]: another ringtool than the one built beside it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive.h"
#include "night.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned NIGHTS = 365;
constexpr std::int64_t NIGHT_RECORDS = 15 * 3600 / 20;
constexpr std::int64_t DAY_MS = 86400 * 1000;
constexpr std::int64_t FIRST_DOWNLOAD_MS = 1767250800000;  // 2026-01-01T07:00:00Z

archive::Download nightDownload(unsigned night) {
  archive::Download download;
  download.path = "history-" + std::to_string(night) + ".csv";
  download.newestUtcMs = FIRST_DOWNLOAD_MS + night * DAY_MS;
  download.sections = 2339;
  for (std::int64_t i = 0; i < NIGHT_RECORDS; ++i) {
    const NightRecord record = nightRecord(night + 1, static_cast<std::uint64_t>(i));
    download.records.push_back(record);
    download.content.insert(download.content.end(), record.begin(), record.end());
  }
  return download;
}

// In a child, so that this process does not grow.
void makeArchive(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    archive::Archive store(path, archive::Archive::Access::WRITE);
    for (unsigned night = 0; night < NIGHTS; ++night) store.add(nightDownload(night));
    std::_Exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "export_memory_bench: the archive could not be made\n");
    std::exit(1);
  }
}

struct Run {
  long peakKiB = 0;
  double seconds = 0;
};

// ringtool export --from FROM --to TO of the archive, its output to /dev/null.
Run exportSpan(const std::string& ringtool, const std::string& path, const char* from, const char* to) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setenv("TZ", "UTC0", 1);
    execl(ringtool.c_str(), ringtool.c_str(), "export", "--from", from, "--to", to, "--archive", path.c_str(),
          "--output", "/dev/null", static_cast<char*>(nullptr));
    std::perror("export_memory_bench: cannot run ringtool");
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "export_memory_bench: the export from %s to %s failed\n", from, to);
    std::exit(1);
  }
  return {usage.ru_maxrss, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ringtool = argc > 1 ? argv[1] : RINGTOOL_PROGRAM;
  const fs::path folder = fs::temp_directory_path() / ("export_memory_bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string path = (folder / "archive.sqlite").string();
  makeArchive(path);
  const Run month = exportSpan(ringtool, path, "2026-12-01", "2026-12-31");
  const Run year = exportSpan(ringtool, path, "2025-12-31", "2026-12-31");
  std::printf("export of the archive (%u nights of %lld records) as CSV to /dev/null, by %s\n", NIGHTS,
              static_cast<long long>(NIGHT_RECORDS), ringtool.c_str());
  std::printf("  a month (31 nights): peak RSS %ld KiB, %.2f s\n", month.peakKiB, month.seconds);
  std::printf("  a year (%u nights): peak RSS %ld KiB, %.2f s\n", NIGHTS, year.peakKiB, year.seconds);
  std::printf("  the year's peak minus the month's: %ld KiB (goal: under 1024 KiB)\n",
              year.peakKiB - month.peakKiB);
  fs::remove_all(folder);
  return 0;
}
