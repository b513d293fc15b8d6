// A full history download by ringlink against the simulated stick and ring,
// at real ANT timing and at speed factors 10 and 100 (or the factors given as
// arguments): the process's wall and CPU time, the download's wall time as the
// ring saw it, and the ring's own sending time, 682/32768 s for each section
// it sent, re-sent ones included.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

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

struct Run {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  int status = -1;
  std::map<std::string, double> stats;
};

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
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(127);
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
    if (equals != std::string::npos) run.stats[line.substr(0, equals)] = std::stod(line.substr(equals + 1));
  }
  return run;
}

void report(const std::string& settings) {
  const fs::path dir = fs::temp_directory_path() / ("history-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Run run = runRinglink(dir, settings + " stats=" + (dir / "stats.txt").string());
  fs::remove_all(dir);
  const double speed = std::stod(settings.substr(settings.find("speed=") + 6));
  const double sent = run.stats["sections_sent"];
  const double resent = run.stats["sections_resent"];
  const double download = (run.stats["history_end_ms"] - run.stats["history_start_ms"]) / 1000;
  const double ringTime = (sent + resent) * TRANSFER_PERIOD_SECONDS / speed;
  std::printf("%-28s %6s %8.2f %10.2f %10.2f %7.3f %6.0f %8.2f %7.1f %9.2f\n", settings.c_str(),
              WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 ? "ok" : "FAILED", run.wallSeconds,
              download, ringTime, download / ringTime, resent, run.cpuSeconds,
              100 * run.cpuSeconds / run.wallSeconds, run.stats["slowest_lateness_ms"]);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> runs;
  for (int i = 1; i < argc; ++i) runs.push_back(std::string("speed=") + argv[i]);
  if (runs.empty()) runs = {"speed=1", "speed=10", "speed=100", "speed=100 lossdown=0.1"};
  std::printf("%-28s %6s %8s %10s %10s %7s %6s %8s %7s %9s\n", "ANTSIM", "result", "wall s", "download s",
              "ring s", "ratio", "resent", "CPU s", "CPU %", "late ms");
  for (const std::string& settings : runs) report(settings);
  std::printf(
      "\nwall s: the whole ringlink process (two 1000 ms naps scaled by the speed included); download s: "
      "from the\n"
      "ring taking \"h\" to the last section acknowledged; ring s: the ring's sending time for the sections "
      "it sent\n"
      "and re-sent; CPU s: user and system time of the process; late ms: the most the library's thread ran "
      "behind.\n");
}
