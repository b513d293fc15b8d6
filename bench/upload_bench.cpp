// The firmware upload of a real HEX file through the simulated stick and
// bootloader, in this process as ringtool runs it: upload_bench [HEX [RUNS]]
// The image gets its jump rewritten, is cut into packets outside the
// bootloader range and given erase packets. Each radio below is run RUNS
// times (2 unless told), each run with a seed of its own, at real ANT timing.
// For each run: how it ended, the time from the first page token to the end
// token's acknowledgement against the radio's own time for the same packets
// (14 slots of 682/32768 s per packet: its page token and 13 sections, and
// one for the end token), the messages sent beyond those of a clean exchange
// and the ones the stick refused, the packets the bootloader rejected, and
// whether the programmed memory equals what the packets carry.
//
// A run still in state 1 or 8 after 10 s is ended and counted apart (the
// upload ends both waits itself, so none should be); one whose end token's
// delivery was not confirmed ends with UPLOAD_END_UNCONFIRMED.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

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
constexpr unsigned BOOTLOADER_ADDRESS = 0x400;
constexpr auto STUCK_LIMIT = std::chrono::seconds(10);

const char* const radios[] = {
    "",
    "lossup=0.02 lossdown=0.02 acklossup=0.02",
    "acklossdown=0.02",
    "loss=0.02",
    "latecompletion=0.05:300",
};

std::atomic<unsigned> messagesSent{0};
P_ANT_TXA sendThroughTheStick = nullptr;

BOOL countingSend(UCHAR channel, UCHAR* data) {
  ++messagesSent;
  return sendThroughTheStick(channel, data);
}

using Memory = std::map<unsigned, unsigned>;

// What the packets leave in program memory: erased pages, then the written instructions.
Memory memoryOfThePackets() {
  Memory memory;
  for (const BTPacket& packet : store)
    if (packet.isErase())
      for (unsigned a = packet.getAddress(); a < packet.getAddress() + 256; a += 2) memory[a] = 0xFFFFFF;
  for (BTPacket packet : store) {
    if (packet.isErase()) continue;
    for (unsigned k = 0; k < BTPacket::SlotCount; ++k) {
      const unsigned char* slot = packet[k];
      memory[packet.getAddress() + 2 * k] = slot[0] | slot[1] << 8 | slot[2] << 16;
    }
  }
  return memory;
}

struct Dump {
  unsigned rejected = 0;
  Memory memory;
};

Dump readDump(const std::string& path) {
  Dump dump;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    unsigned address = 0, instruction = 0;
    if (std::sscanf(line.c_str(), "rejected packets: %u", &dump.rejected) == 1) continue;
    if (std::sscanf(line.c_str(), "%x %x", &address, &instruction) == 2) dump.memory[address] = instruction;
  }
  return dump;
}

enum class Ending { Completed, Stopped, CommandLost, EndTokenUnconfirmed };

struct Run {
  Ending ending = Ending::Completed;
  double uploadSeconds = 0;
  unsigned sentAgain = 0;
  unsigned refused = 0;
  unsigned stoppedInPacket = 0;
  Dump dump;
};

// Follows the upload's state: when the first section went out and when it
// ended; ends a run stuck in state 1 or 8. Read its findings after stop().
class Watch {
 public:
  Watch() : thread([this] { follow(); }) {}
  ~Watch() { stop(); }
  void stop() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  Clock::time_point firstSection, end;
  bool commandLost = false, endTokenUnconfirmed = false;

 private:
  void follow() {
    UCHAR last = 0;
    Clock::time_point since = Clock::now();
    bool sectionSeen = false;
    while (!done) {
      const UCHAR state = currentState.load();
      const Clock::time_point now = Clock::now();
      if (state != last) {
        since = now;
        if (state == 5 && !sectionSeen) firstSection = now;
        sectionSeen = sectionSeen || state == 5;
      }
      last = state;
      UCHAR stuck = state;
      if ((state == 1 || state == 8) && now - since > STUCK_LIMIT &&
          currentState.compare_exchange_strong(stuck, 9)) {
        (state == 1 ? commandLost : endTokenUnconfirmed) = true;
        end = now;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!commandLost && !endTokenUnconfirmed) end = Clock::now();
  }
  std::atomic<bool> done{false};
  std::thread thread;
};

unsigned countLines(const std::string& path, const std::string& start) {
  std::ifstream in(path);
  unsigned count = 0;
  for (std::string line; std::getline(in, line);) count += line.compare(0, start.size(), start) == 0;
  return count;
}

// The packet named by "Upload stopped in packet N of ...", 0 when there is none;
// the stop line itself goes to standard error.
unsigned stoppedInPacket(const std::string& path) {
  std::ifstream in(path);
  unsigned packet = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Upload stopped", 0) == 0) std::fprintf(stderr, "upload_bench: %s\n", line.c_str());
    if (std::sscanf(line.c_str(), "Upload stopped in packet %u", &packet) == 1) break;
  }
  return packet;
}

Run upload(const std::string& radio, unsigned seed, const fs::path& dir) {
  const std::string memoryFile = (dir / "memory.txt").string();
  const std::string console = (dir / "console.txt").string();
  setenv("ANTSIM", ("speed=1 seed=" + std::to_string(seed) + " memory=" + memoryFile + " " + radio).c_str(),
         1);
  if (!ANT_Init(0, 57600)) {
    std::fprintf(stderr, "upload_bench: the simulated stick cannot be opened with ANTSIM=\"%s\"\n",
                 std::getenv("ANTSIM"));
    std::exit(1);
  }
  sendThroughTheStick = ANT_SendAcknowledgedData;
  ANT_SendAcknowledgedData = countingSend;
  messagesSent = 0;
  registerCallbacks();

  // The upload's console lines go to a file of their own.
  std::fflush(stdout);
  const int terminal = dup(STDOUT_FILENO);
  const int file = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (terminal < 0 || file < 0 || dup2(file, STDOUT_FILENO) < 0) {
    std::perror(console.c_str());
    std::exit(1);
  }
  close(file);
  configureModule(2);
  Run run;
  {
    Watch watch;
    globalState = OP_FIRMWARE_UPLOAD;
    currentState = 0;
    UploadFirmware();
    watch.stop();
    run.uploadSeconds = std::chrono::duration<double>(watch.end - watch.firstSection).count();
    if (watch.commandLost) run.ending = Ending::CommandLost;
    if (watch.endTokenUnconfirmed) run.ending = Ending::EndTokenUnconfirmed;
  }
  std::fflush(stdout);
  dup2(terminal, STDOUT_FILENO);
  close(terminal);
  ANT_SendAcknowledgedData = sendThroughTheStick;
  ANT_Close();

  if (run.ending == Ending::Completed && upload_transfer_err == UPLOAD_END_UNCONFIRMED)
    run.ending = Ending::EndTokenUnconfirmed;
  else if (run.ending == Ending::Completed && upload_transfer_err != 0)
    run.ending = Ending::Stopped;
  const unsigned cleanExchange = 2 + 13 * static_cast<unsigned>(store.size()) + 1;
  run.sentAgain = messagesSent > cleanExchange ? messagesSent - cleanExchange : 0;
  run.refused = countLines(console, "Tranfer in progress");
  run.stoppedInPacket = stoppedInPacket(console);
  run.dump = readDump(memoryFile);
  return run;
}

std::string endingName(const Run& run) {
  switch (run.ending) {
    case Ending::Completed:
      return "completed";
    case Ending::Stopped:
      return run.stoppedInPacket ? "stopped in packet " + std::to_string(run.stoppedInPacket) : "stopped";
    case Ending::CommandLost:
      return "u lost";
    default:
      return "end token unconfirmed";
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string hex = argc > 1 ? argv[1] : RINGLINK_FIXTURE_DIR "/pic24f-user-blink.hex";
  const int runsArgument = argc > 2 ? std::atoi(argv[2]) : 2;
  if (runsArgument < 1) {
    std::fprintf(stderr, "upload_bench: RUNS must be a whole number from 1, not '%s'\n", argv[2]);
    return 2;
  }
  const unsigned runs = static_cast<unsigned>(runsArgument);
  if (hf.loadFile(hex) != 0 || hf.setBootLoaderAddress(BOOTLOADER_ADDRESS) != 0) {
    std::fprintf(stderr, "upload_bench: cannot read HEX file '%s'\n", hex.c_str());
    return 1;
  }
  hf.createPackets(store, BOOTLOADER_START, BOOTLOADER_END);
  hf.createErasePackets(store);
  if (store.empty()) {
    std::fprintf(stderr, "upload_bench: '%s' gives no packets\n", hex.c_str());
    return 1;
  }
  platform::antLibraryName = RINGLINK_SIM_LIBRARY;
  if (!ANT_Load()) {
    std::fprintf(stderr, "upload_bench: cannot load %s\n", RINGLINK_SIM_LIBRARY);
    return 1;
  }
  const Memory expected = memoryOfThePackets();
  const double radioSeconds = (SLOTS_PER_PACKET * store.size() + 1) * TRANSFER_PERIOD_SECONDS;
  const fs::path dir = fs::temp_directory_path() / ("upload-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  std::printf("%s: %zu packets, %zu instructions programmed; radio time %.2f s\n\n", hex.c_str(),
              store.size(), expected.size(), radioSeconds);
  std::printf("%-42s %5s %-22s %9s %6s %6s %7s %8s %7s\n", "ANTSIM", "seed", "ending", "upload s", "ratio",
              "again", "refused", "rejected", "memory");
  std::map<std::string, unsigned> endings;
  unsigned faults = 0;
  for (const char* radio : radios) {
    for (unsigned r = 0; r < runs; ++r) {
      const unsigned seed = 100 + r;
      const Run run = upload(radio, seed, dir);
      const bool memoryEqual = run.dump.memory == expected;
      const bool timed = run.ending == Ending::Completed || run.ending == Ending::EndTokenUnconfirmed;
      // Never a completed upload with a rejected packet or other memory.
      if (run.ending == Ending::Completed && (run.dump.rejected > 0 || !memoryEqual)) ++faults;
      ++endings[run.ending == Ending::Stopped ? "stopped" : endingName(run)];
      std::printf("%-42s %5u %-22s ", *radio ? radio : "(no loss)", seed, endingName(run).c_str());
      if (timed)
        std::printf("%9.2f %6.2f %6u ", run.uploadSeconds, run.uploadSeconds / radioSeconds, run.sentAgain);
      else
        std::printf("%9s %6s %6s ", "-", "-", "-");
      std::printf("%7u %8u %7s\n", run.refused, run.dump.rejected, memoryEqual ? "equal" : "differs");
      std::fflush(stdout);
    }
  }
  fs::remove_all(dir);
  std::printf("\n");
  for (const auto& [ending, count] : endings) std::printf("%s: %u\n", ending.c_str(), count);
  std::printf(
      "\nupload s: from the first page token to the end token's acknowledgement; ratio: against the radio "
      "time;\nagain: messages sent beyond the clean exchange (refused copies included), where it went "
      "through;\nrefused: copies the stick answered with TRANSFER_IN_PROGRESS; rejected: packets the "
      "bootloader's\nchecksum refused; memory: against what the packets carry (the image outside the "
      "bootloader range,\nits jump rewritten).\n");
  if (faults > 0) std::printf("\n%u completed uploads left rejected packets or other memory\n", faults);
  return faults > 0 ? 1 : 0;
}
