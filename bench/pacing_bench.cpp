// The processor time that the waits of the transactions take: a history
// download and a firmware upload through the simulated stick and ring, in
// this process, once as ringlink paces the transactions (polling, ANT_Nap(0)
// where paced) and once as ringtool runs them (sleeping until the link
// state's next notification or tick). For each: how it ended, the CPU time of
// the whole process (the library's thread included) over the wall time of the
// transaction, and that wall time over the radio's own time for the same
// messages (682/32768 s a section sent or re-sent; 14 slots a packet and one
// for the end token). pacing_bench [SPEED]: the download's speed factor
// (default 1, real ANT timing); the upload always runs at real timing.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "demo.h"
#include "libant.h"
#include "platform.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double TRANSFER_PERIOD_SECONDS = 682.0 / 32768.0;
constexpr unsigned SLOTS_PER_PACKET = 14;
constexpr unsigned BOOTLOADER_START = 0x400;
constexpr unsigned BOOTLOADER_END = 0x7FF;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

struct Figures {
  bool complete = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double radioSeconds = 0;
};

// Runs the transaction with its console lines sent to a file, and measures it.
template <typename Transaction>
Figures measured(const fs::path& console, Transaction transaction) {
  std::fflush(stdout);
  const int terminal = dup(STDOUT_FILENO);
  const int file = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (terminal < 0 || file < 0 || dup2(file, STDOUT_FILENO) < 0) {
    std::perror(console.c_str());
    std::exit(1);
  }
  close(file);
  Figures figures;
  const double cpuBefore = cpuSeconds();
  const Clock::time_point start = Clock::now();
  figures.complete = transaction();
  figures.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.cpuSeconds = cpuSeconds() - cpuBefore;
  std::fflush(stdout);
  dup2(terminal, STDOUT_FILENO);
  close(terminal);
  return figures;
}

void openStick(const std::string& antsim) {
  setenv("ANTSIM", antsim.c_str(), 1);
  if (!ANT_Init(0, 57600)) {
    std::fprintf(stderr, "pacing_bench: the simulated stick cannot be opened with ANTSIM=\"%s\"\n",
                 antsim.c_str());
    std::exit(1);
  }
  registerCallbacks();
}

std::map<std::string, double> readStats(const fs::path& path) {
  std::map<std::string, double> stats;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      stats[line.substr(0, equals)] = std::strtod(line.c_str() + equals + 1, nullptr);
  }
  return stats;
}

// The command phase, then the download alone is measured.
Figures download(double speed, const fs::path& dir) {
  const fs::path stats = dir / "stats.txt";
  char settings[64];
  std::snprintf(settings, sizeof settings, "speed=%g", speed);
  openStick(std::string(settings) + " stats=" + stats.string());
  configureModule(ANT_MODE_WAKE_UP);
  history_transfer_err = 0;
  globalState = OP_HISTORY_COMMAND;
  currentState = 0;
  std::fflush(stdout);
  sendHistoryCommand();
  configureModule(ANT_MODE_TRANSFER);
  resetHistoryDownload();
  Figures figures = measured(dir / "console.txt", [] {
    GetHistory();
    return numHistorySections.load() == HISTORY_SECTIONS && history_transfer_err == 0;
  });
  ANT_Close();
  const std::map<std::string, double> ring = readStats(stats);
  const double sections =
      ring.count("sections_sent") ? ring.at("sections_sent") + ring.at("sections_resent") : 0;
  figures.radioSeconds = sections * TRANSFER_PERIOD_SECONDS / speed;
  return figures;
}

Figures upload() {
  openStick("speed=1");
  configureModule(ANT_MODE_WAKE_UP);
  globalState = OP_FIRMWARE_UPLOAD;
  currentState = 0;
  Figures figures = measured(fs::temp_directory_path() / "pacing-bench-upload.txt", [] {
    UploadFirmware();
    return upload_transfer_err == 0;
  });
  ANT_Close();
  figures.radioSeconds = (SLOTS_PER_PACKET * store.size() + 1) * TRANSFER_PERIOD_SECONDS;
  return figures;
}

// A program of 4 KiB at program address 0x800, in Intel HEX records of 16 bytes.
bool writeImage(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file, ":020000040000FA\n");
  for (unsigned address = 0x1000; address < 0x2000; address += 16) {
    unsigned sum = 16 + (address >> 8) + (address & 0xFF);
    std::fprintf(file, ":10%04X00", address);
    for (unsigned k = 0; k < 16; ++k) {
      const unsigned byte = k % 4 == 3 ? 0 : (address + k) & 0xFF;
      sum += byte;
      std::fprintf(file, "%02X", byte);
    }
    std::fprintf(file, "%02X\n", (0x100 - sum % 0x100) % 0x100);
  }
  std::fprintf(file, ":00000001FF\n");
  return std::fclose(file) == 0;
}

void printRow(const char* what, const char* pacing, const Figures& f) {
  std::printf("%-9s %-26s %-9s %8.2f %8.3f %7.2f %9.2f %8.3f\n", what, pacing,
              f.complete ? "complete" : "FAILED", f.wallSeconds, f.cpuSeconds,
              100 * f.cpuSeconds / f.wallSeconds, f.radioSeconds, f.wallSeconds / f.radioSeconds);
}

}  // namespace

int main(int argc, char* argv[]) {
  double speed = 1;
  if (argc > 1) {
    char* end = nullptr;
    speed = std::strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0' || !(speed >= 0.01 && speed <= 10000)) {
      std::fprintf(stderr, "pacing_bench: a speed factor is a number from 0.01 to 10000, not '%s'\n",
                   argv[1]);
      return 2;
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("pacing-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  const fs::path image = dir / "image.hex";
  if (!writeImage(image) || hf.loadFile(image.string()) != 0 ||
      hf.setBootLoaderAddress(BOOTLOADER_START) != 0) {
    std::fprintf(stderr, "pacing_bench: cannot write and read %s\n", image.c_str());
    return 1;
  }
  hf.createPackets(store, BOOTLOADER_START, BOOTLOADER_END);
  hf.createErasePackets(store);
  platform::antLibraryName = RINGLINK_SIM_LIBRARY;
  if (!ANT_Load()) {
    std::fprintf(stderr, "pacing_bench: cannot load %s\n", RINGLINK_SIM_LIBRARY);
    return 1;
  }

  std::printf("download: %u sections at speed %g; upload: %zu packets at real timing\n\n", HISTORY_SECTIONS,
              speed, store.size());
  std::printf("%-9s %-26s %-9s %8s %8s %7s %9s %8s\n", "", "pacing", "ending", "wall s", "CPU s", "CPU %",
              "radio s", "wall/radio");
  bool failed = false;
  for (const bool waiting : {false, true}) {
    waitForNotifications = waiting;
    const char* pacing = waiting ? "notifications (ringtool)" : "as paced (ringlink)";
    const Figures history = download(speed, dir);
    printRow("download", pacing, history);
    const Figures firmware = upload();
    printRow("upload", pacing, firmware);
    failed = failed || !history.complete || !firmware.complete;
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  std::printf(
      "\nwall s: the transaction alone (the download without its command phase); CPU s: user and system "
      "time\n"
      "of the whole process meanwhile, the library's thread included; radio s: the ring's sending time for\n"
      "the same messages.\n");
  return failed ? 1 : 0;
}
