// A full history download by ringlink against the simulated stick and ring,
// at real ANT timing and at speed factors 10 and 100, and at real timing with
// 2 % of every kind of loss (or at the speed factors given as arguments): the
// process's wall and CPU time, the download's wall time as the ring saw it,
// and the ring's own sending time, 682/32768 s for each section it sent,
// re-sent ones included. A download is complete when history.csv holds the
// ring's own history (ringlink ends with status 0 also after a failed
// transfer). "h" is sent once in each phase: a run whose command was lost
// (the ring never started its history, or "Cannot reach ring...") is an
// honest failure, shown apart.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double TRANSFER_PERIOD_SECONDS = 682.0 / 32768.0;

constexpr unsigned SECTIONS = 2339;
constexpr unsigned SECTION_BYTES = 7;
constexpr unsigned HEADER_LINES = 8;

struct Run {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  int status = -1;
  std::map<std::string, double> stats;
};

std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// history.csv holds the ring's whole history, most recent last.
bool holdsTheRingsHistory(const fs::path& dir) {
  const std::vector<std::string> file = readLines(dir / "history.csv");
  const std::vector<std::string> ring = readLines(dir / "ring-history.txt");
  if (file.size() != HEADER_LINES + SECTIONS * SECTION_BYTES || ring.size() < SECTIONS * SECTION_BYTES)
    return false;
  return std::equal(file.begin() + HEADER_LINES, file.end(), ring.rend() - SECTIONS * SECTION_BYTES);
}

bool printed(const fs::path& dir, const std::string& line) {
  for (const std::string& l : readLines(dir / "console.txt"))
    if (l == line) return true;
  return false;
}

// Starts ringlink in dir with ANTSIM set, feeds the three key presses and waits for its end.
Run runRinglink(const fs::path& dir, const std::string& antsim) {
  int input[2];
  if (pipe(input) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    close(input[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int console = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console, STDOUT_FILENO);
    setenv("ANTSIM", antsim.c_str(), 1);
    execl(RINGLINK_PROGRAM, RINGLINK_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  if (write(input[1], "\n\n\n", 3) != 3) std::perror("write");
  close(input[1]);
  Run run;
  rusage usage{};
  wait4(pid, &run.status, 0, &usage);
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
  std::ifstream stats(dir / "stats.txt");
  for (std::string line; std::getline(stats, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      run.stats[line.substr(0, equals)] = std::strtod(line.c_str() + equals + 1, nullptr);
  }
  return run;
}

struct Radio {
  double speed;
  std::string loss;
};

std::string resultOf(const Run& run, const fs::path& dir) {
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) return "FAILED";
  if (holdsTheRingsHistory(dir)) return "ok";
  const auto started = run.stats.find("history_start_ms");
  if (started == run.stats.end() || started->second < 0 || printed(dir, "Cannot reach ring..."))
    return "h lost";
  return "FAILED";
}

void report(const Radio& radio) {
  const fs::path dir = fs::temp_directory_path() / ("history-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  char speed[32];
  std::snprintf(speed, sizeof speed, "speed=%g", radio.speed);
  const std::string settings = speed + (radio.loss.empty() ? "" : " " + radio.loss);
  Run run = runRinglink(dir, settings + " stats=" + (dir / "stats.txt").string() +
                                 " dump=" + (dir / "ring-history.txt").string());
  const std::string result = resultOf(run, dir);
  fs::remove_all(dir);

  const double sent = run.stats["sections_sent"];
  const double resent = run.stats["sections_resent"];
  const double download = (run.stats["history_end_ms"] - run.stats["history_start_ms"]) / 1000;
  const double ringTime = (sent + resent) * TRANSFER_PERIOD_SECONDS / radio.speed;
  std::printf("%-28s %6s %8.2f %10.2f %10.2f %7.3f %6.0f %8.2f %7.1f %9.2f\n", settings.c_str(),
              result.c_str(), run.wallSeconds, download, ringTime, download / ringTime, resent,
              run.cpuSeconds, 100 * run.cpuSeconds / run.wallSeconds, run.stats["slowest_lateness_ms"]);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<Radio> runs;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const double speed = std::strtod(argv[i], &end);
    if (end == argv[i] || *end != '\0' || !(speed >= 0.01 && speed <= 10000)) {
      std::fprintf(stderr, "history_bench: a speed factor is a number from 0.01 to 10000, not '%s'\n",
                   argv[i]);
      return 2;
    }
    runs.push_back({speed, ""});
  }
  if (runs.empty())
    runs = {{1, ""},
            {10, ""},
            {100, ""},
            {100, "lossdown=0.1"},
            {1, "loss=0.02 seed=7"},
            {10, "loss=0.02 seed=8"}};
  std::printf("%-28s %6s %8s %10s %10s %7s %6s %8s %7s %9s\n", "ANTSIM", "result", "wall s", "download s",
              "ring s", "ratio", "resent", "CPU s", "CPU %", "late ms");
  for (const Radio& radio : runs) report(radio);
  std::printf(
      "\nresult: ok when history.csv holds the ring's whole history; h lost: the command \"h\" or its "
      "acknowledgement was lost (sent once).\n"
      "wall s: the whole ringlink process (two 1000 ms naps scaled by the speed included); download s: "
      "from the\n"
      "ring taking \"h\" to the last section acknowledged; ring s: the ring's sending time for the sections "
      "it sent\n"
      "and re-sent; CPU s: user and system time of the process; late ms: the most the library's thread ran "
      "behind.\n");
}
