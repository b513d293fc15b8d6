// The archive as it grows: 1000 downloads, one a day, each added on its own by
// `ringtool archive add` as a process, as a download a morning adds it; then
// `ringtool nights` and `ringtool archive check` over all of them. Figures:
// the import time around the 10th, 100th and 1000th download (the median of
// the ten up to it), the time and peak memory of nights and of the check.
// With an argument, the archive is made at that path and kept.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "made_up_downloads.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned DOWNLOADS = 1000;

struct Run {
  double seconds = 0;
  long peakKilobytes = 0;
  int status = -1;
};

// Runs ringtool with its standard output thrown away.
Run ringtool(std::vector<std::string> args) {
  args.insert(args.begin(), RINGTOOL_PROGRAM);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKilobytes = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The median of the ten imports up to the nth.
double importAround(const std::vector<double>& seconds, unsigned n) {
  std::vector<double> ten(seconds.begin() + (n - 10), seconds.begin() + n);
  std::sort(ten.begin(), ten.end());
  return ten[5];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::temp_directory_path() / ("archive_growth_bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string archive = argc > 1 ? std::string(argv[1]) : (folder / "archive.sqlite").string();
  const std::vector<std::string> files = bench::writeDownloads(folder, 24, DOWNLOADS);
  std::vector<double> imports;
  for (const std::string& file : files) {
    const Run run = ringtool({"archive", "add", file, "--archive", archive});
    if (run.status != 0) {
      std::fprintf(stderr, "ringtool archive add %s: status %d\n", file.c_str(), run.status);
      return 1;
    }
    imports.push_back(run.seconds);
  }
  std::printf("%u downloads added one at a time, each by its own ringtool (archive of %.1f MB)\n", DOWNLOADS,
              static_cast<double>(fs::file_size(archive)) / 1e6);
  for (unsigned n : {10u, 100u, 1000u})
    std::printf("  import of download %u: %.3f s\n", n, importAround(imports, n));
  std::printf("  the 1000th against the 10th: %.2f (goal: at most 1.5)\n",
              importAround(imports, 1000) / importAround(imports, 10));
  const Run nights = ringtool({"nights", "--archive", archive});
  std::printf(
      "  nights: %.3f s, peak memory %.1f MB (goal: under 0.5 s, memory not growing with the archive)\n",
      nights.seconds, static_cast<double>(nights.peakKilobytes) / 1024);
  const Run check = ringtool({"archive", "check", "--archive", archive});
  std::printf("  archive check: %.3f s, peak memory %.1f MB, status %d\n", check.seconds,
              static_cast<double>(check.peakKilobytes) / 1024, check.status);
  fs::remove_all(folder);
  return 0;
}
