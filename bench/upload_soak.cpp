// Many firmware uploads by ringtool in a row against the simulated ring, on
// radios from loss-free to lossy and on a host whose library thread delivers
// some completions late, each run with a fixed seed of its own:
// upload_soak [RUNS [SPEED]] (200 runs at speed 4 unless told).
// Each run's exit status and console are judged against the bootloader's
// memory afterwards: programmed (exit 0, memory equal to what the packets
// carry, nothing rejected), honest failure (exit 6, with where it stopped),
// unconfirmed end (exit 9: every packet delivered, the end token not
// confirmed), false success (exit 0 or 9 with other memory or a rejected
// packet), false failure (exit 6 with the memory equal to the image) and hang
// (no end within 3 minutes). Four runs go side by side. The status is 1 when
// there was a false success or a hang.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

using namespace std::chrono_literals;

namespace {

constexpr unsigned SEED_BASE = 2000;
constexpr unsigned SIDE_BY_SIDE = 4;
const char* const BOOTLOADER_ADDRESS = "0x400";
const char* const PROTECTED_RANGE = "0x400:0x7ff";

// Radio conditions, taken in turn.
const char* const radios[] = {
    "",
    "lossup=0.02",
    "lossdown=0.04",
    "acklossdown=0.02",
    "acklossup=0.03",
    "lossup=0.01 lossdown=0.01 acklossdown=0.01 acklossup=0.01",
    "loss=0.04",
    "latecompletion=0.05:150",
    "latecompletion=0.02:500",
    "loss=0.02 latecompletion=0.03:300",
};

using Memory = std::map<unsigned, unsigned>;

// The memory the packets of a packet dump leave: erased pages, then the written instructions.
Memory memoryOfDump(const std::string& path) {
  Memory erased, written;
  for (const std::string& line : testsupport::readLines(path)) {
    if (line.size() < 12 + 96 * 3) continue;
    const unsigned address = std::stoul(line.substr(0, 6), nullptr, 16);
    if (line.substr(8, 2) == "FE") {
      for (unsigned a = address; a < address + 256; a += 2) erased[a] = 0xFFFFFF;
      continue;
    }
    for (unsigned k = 0; k < 32; ++k) {
      unsigned instruction = 0;
      for (unsigned b = 0; b < 3; ++b)
        instruction |= std::stoul(line.substr(12 + 3 * (3 * k + b), 2), nullptr, 16) << (8 * b);
      written[address + 2 * k] = instruction;
    }
  }
  for (const auto& [address, instruction] : written) erased[address] = instruction;
  return erased;
}

struct Dump {
  unsigned rejected = 0;
  Memory memory;
};

Dump readDump(const std::string& path) {
  Dump dump;
  for (const std::string& line : testsupport::readLines(path)) {
    unsigned address = 0, instruction = 0;
    if (std::sscanf(line.c_str(), "rejected packets: %u", &dump.rejected) == 1) continue;
    if (std::sscanf(line.c_str(), "%x %x", &address, &instruction) == 2) dump.memory[address] = instruction;
  }
  return dump;
}

enum class Outcome { Programmed, HonestFailure, Unconfirmed, FalseSuccess, FalseFailure, Hang, Other };

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Programmed:
      return "programmed";
    case Outcome::HonestFailure:
      return "honest failure";
    case Outcome::Unconfirmed:
      return "unconfirmed end";
    case Outcome::FalseSuccess:
      return "FALSE SUCCESS";
    case Outcome::FalseFailure:
      return "false failure";
    case Outcome::Hang:
      return "HANG";
    default:
      return "other status";
  }
}

struct Run {
  unsigned number = 0;
  Outcome outcome = Outcome::Other;
  int status = -1;
  unsigned rejected = 0;
  std::string stoppedAt;  // "packet N" or "before any packet", for a failure
  double seconds = 0;
};

// Where the console says the upload stopped.
std::string stopPlace(const std::string& output) {
  std::smatch match;
  if (std::regex_search(output, match, std::regex("Upload stopped in packet ([0-9]+) of")))
    return "packet " + match.str(1);
  if (output.find("Upload stopped before any packet") != std::string::npos) return "before any packet";
  if (output.find("no answer from the ring") != std::string::npos) return "time limit";
  return "?";
}

Run judge(unsigned number, const testsupport::ProcessResult& result, const testsupport::TempDir& dir,
          const Memory& expected) {
  Run run;
  run.number = number;
  run.status = result.exitCode;
  const Dump dump = readDump(dir.file("memory.txt"));
  run.rejected = dump.rejected;
  const bool equal = dump.rejected == 0 && dump.memory == expected;
  if (result.timedOut)
    run.outcome = Outcome::Hang;
  else if (result.exitCode == 0)
    run.outcome = equal ? Outcome::Programmed : Outcome::FalseSuccess;
  else if (result.exitCode == 9)
    run.outcome = equal ? Outcome::Unconfirmed : Outcome::FalseSuccess;
  else if (result.exitCode == 6)
    run.outcome = equal ? Outcome::FalseFailure : Outcome::HonestFailure;
  if (run.outcome == Outcome::HonestFailure || run.outcome == Outcome::FalseFailure)
    run.stoppedAt = stopPlace(result.output + result.errors);
  return run;
}

struct Started {
  unsigned number;
  std::unique_ptr<testsupport::TempDir> dir;
  std::unique_ptr<testsupport::ChildProcess> child;
  std::chrono::steady_clock::time_point at;
};

Started start(unsigned number, const std::string& hex, double speed) {
  Started started{number, std::make_unique<testsupport::TempDir>(), nullptr,
                  std::chrono::steady_clock::now()};
  const std::string antsim =
      "speed=" + std::to_string(speed) + " seed=" + std::to_string(SEED_BASE + number) +
      " memory=" + started.dir->file("memory.txt") + " " + radios[number % std::size(radios)];
  started.child = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{RINGTOOL_PROGRAM, "upload", hex, "--yes", "--bootloader-address",
                               BOOTLOADER_ADDRESS, "--protect", PROTECTED_RANGE},
      started.dir->path(), std::map<std::string, std::string>{{"ANTSIM", antsim}});
  started.child->closeInput();
  return started;
}

}  // namespace

int main(int argc, char* argv[]) {
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const double speed = argc > 2 ? std::atof(argv[2]) : 4;
  if (runs < 1 || !(speed >= 0.01)) {
    std::fprintf(stderr, "upload_soak: RUNS is a whole number from 1 and SPEED a speed factor\n");
    return 2;
  }
  const std::string hex = RINGLINK_FIXTURE_DIR "/pic24f-user-blink.hex";
  testsupport::TempDir packetsDir;
  const testsupport::ProcessResult packets =
      testsupport::runProcess({RINGTOOL_PROGRAM, "packets", hex, packetsDir.file("packets.txt"),
                               "--bootloader-address", BOOTLOADER_ADDRESS, "--protect", PROTECTED_RANGE},
                              packetsDir.path(), "", 60s);
  const Memory expected = memoryOfDump(packetsDir.file("packets.txt"));
  const std::size_t packetCount = testsupport::readLines(packetsDir.file("packets.txt")).size();
  if (packets.exitCode != 0 || expected.empty()) {
    std::fprintf(stderr, "upload_soak: no packets from %s: %s", hex.c_str(), packets.errors.c_str());
    return 1;
  }
  std::printf("%s: %zu packets; speed %.2f; %ld runs, %u side by side\n\n", hex.c_str(), packetCount, speed,
              runs, SIDE_BY_SIDE);
  std::printf("%4s %6s  %-58s %6s %5s %8s  %s\n", "run", "seed", "radio", "status", "s", "rejected",
              "outcome");

  std::map<Outcome, unsigned> outcomes;
  std::map<std::string, std::map<std::string, unsigned>> stops;  // radio -> where -> count
  const auto begin = std::chrono::steady_clock::now();
  for (unsigned first = 0; first < runs; first += SIDE_BY_SIDE) {
    std::vector<Started> batch;
    for (unsigned number = first; number < first + SIDE_BY_SIDE && number < runs; ++number)
      batch.push_back(start(number, hex, speed));
    for (Started& started : batch) {
      const testsupport::ProcessResult result = started.child->finish(180s);
      Run run = judge(started.number, result, *started.dir, expected);
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started.at).count();
      const char* radio = radios[run.number % std::size(radios)];
      std::printf("%4u %6u  %-58s %6d %5.1f %8u  %s%s%s\n", run.number + 1, SEED_BASE + run.number,
                  *radio ? radio : "(no loss)", run.status, run.seconds, run.rejected,
                  outcomeName(run.outcome), run.stoppedAt.empty() ? "" : " at ", run.stoppedAt.c_str());
      std::fflush(stdout);
      ++outcomes[run.outcome];
      if (!run.stoppedAt.empty()) ++stops[*radio ? radio : "(no loss)"][run.stoppedAt];
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("\n%ld runs in %.0f s\n", runs, seconds);
  for (Outcome outcome : {Outcome::Programmed, Outcome::HonestFailure, Outcome::Unconfirmed,
                          Outcome::FalseSuccess, Outcome::FalseFailure, Outcome::Hang, Outcome::Other})
    std::printf("  %-16s %u\n", outcomeName(outcome), outcomes[outcome]);
  for (const auto& [radio, places] : stops) {
    std::printf("  stopped on %s:", radio.c_str());
    for (const auto& [place, count] : places) std::printf(" %s (%u)", place.c_str(), count);
    std::printf("\n");
  }
  return outcomes[Outcome::FalseSuccess] + outcomes[Outcome::Hang] > 0 ? 1 : 0;
}
