// Many firmware uploads by ringtool in a row against the simulated ring, on
// radios from loss-free to lossy and on a host whose library thread delivers
// some completions late, each run with a fixed seed of its own, the two
// images in turn: upload_soak [RUNS [SPEED [RADIO]]] (200 runs at speed 4 on
// every radio unless told; RADIO, a regular expression, takes the radios
// whose settings it matches, e.g. 'acklossup=0\.[245]').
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

struct Image {
  const char* file;
  const char* bootloaderAddress;
  const char* protectedRange;
};

const Image images[] = {
    {RINGLINK_FIXTURE_DIR "/pic24f-user-blink.hex", "0x400", "0x400:0x7ff"},
    {RINGLINK_SOURCE_DIR "/tests/ringtool/data/small.hex", "0x100", "0x100:0x1ff"},
};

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
    // The stick's acknowledgements of the ring's messages lost often: the
    // PIC id comes again, also late.
    "acklossup=0.2",
    "acklossup=0.4",
    "acklossup=0.5",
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
  if (output.find("sent its PIC id again") != std::string::npos) return "time limit, PIC id repeated";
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

Started start(unsigned number, const Image& image, const std::string& radio, double speed) {
  Started started{number, std::make_unique<testsupport::TempDir>(), nullptr,
                  std::chrono::steady_clock::now()};
  const std::string antsim = "speed=" + std::to_string(speed) +
                             " seed=" + std::to_string(SEED_BASE + number) +
                             " memory=" + started.dir->file("memory.txt") + " " + radio;
  started.child = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{RINGTOOL_PROGRAM, "upload", image.file, "--yes", "--bootloader-address",
                               image.bootloaderAddress, "--protect", image.protectedRange},
      started.dir->path(), std::map<std::string, std::string>{{"ANTSIM", antsim}});
  started.child->closeInput();
  return started;
}

// The memory that each image's packets leave, by image; empty when one has no packets.
std::vector<Memory> expectedMemories() {
  std::vector<Memory> all;
  for (const Image& image : images) {
    testsupport::TempDir dir;
    const testsupport::ProcessResult packets = testsupport::runProcess(
        {RINGTOOL_PROGRAM, "packets", image.file, dir.file("packets.txt"), "--bootloader-address",
         image.bootloaderAddress, "--protect", image.protectedRange},
        dir.path(), "", 60s);
    all.push_back(memoryOfDump(dir.file("packets.txt")));
    if (packets.exitCode != 0 || all.back().empty()) {
      std::fprintf(stderr, "upload_soak: no packets from %s: %s", image.file, packets.errors.c_str());
      return {};
    }
    std::printf("%s: %zu packets\n", image.file, testsupport::readLines(dir.file("packets.txt")).size());
  }
  return all;
}

}  // namespace

int main(int argc, char* argv[]) {
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const double speed = argc > 2 ? std::atof(argv[2]) : 4;
  std::vector<std::string> chosen;
  for (const char* radio : radios)
    if (argc <= 3 || std::regex_search(radio, std::regex(argv[3]))) chosen.push_back(radio);
  if (runs < 1 || !(speed >= 0.01) || chosen.empty()) {
    std::fprintf(
        stderr,
        "upload_soak: RUNS is a whole number from 1, SPEED a speed factor and RADIO a pattern that matches a "
        "radio's settings\n");
    return 2;
  }
  const std::vector<Memory> expected = expectedMemories();
  if (expected.empty()) return 1;
  std::printf("speed %.2f; %ld runs, %u side by side, the images in turn\n\n", speed, runs, SIDE_BY_SIDE);
  std::printf("%4s %6s %-5s %-58s %6s %5s %8s  %s\n", "run", "seed", "image", "radio", "status", "s",
              "rejected", "outcome");

  std::map<Outcome, unsigned> outcomes;
  std::map<std::string, std::map<Outcome, unsigned>> byRadio;    // image and radio -> outcome -> count
  std::map<std::string, std::map<std::string, unsigned>> stops;  // radio -> where -> count
  const auto imageOf = [](unsigned number) { return number % std::size(images); };
  const auto radioOf = [&chosen](unsigned number) {
    const std::string& radio = chosen[number / std::size(images) % chosen.size()];
    return radio.empty() ? std::string("(no loss)") : radio;
  };
  const auto begin = std::chrono::steady_clock::now();
  for (unsigned first = 0; first < runs; first += SIDE_BY_SIDE) {
    std::vector<Started> batch;
    for (unsigned number = first; number < first + SIDE_BY_SIDE && number < runs; ++number)
      batch.push_back(
          start(number, images[imageOf(number)], chosen[number / std::size(images) % chosen.size()], speed));
    for (Started& started : batch) {
      const testsupport::ProcessResult result = started.child->finish(180s);
      Run run = judge(started.number, result, *started.dir, expected[imageOf(started.number)]);
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started.at).count();
      const std::string radio = radioOf(run.number);
      std::printf("%4u %6u %-5zu %-58s %6d %5.1f %8u  %s%s%s\n", run.number + 1, SEED_BASE + run.number,
                  imageOf(run.number) + 1, radio.c_str(), run.status, run.seconds, run.rejected,
                  outcomeName(run.outcome), run.stoppedAt.empty() ? "" : " at ", run.stoppedAt.c_str());
      std::fflush(stdout);
      ++outcomes[run.outcome];
      ++byRadio["image " + std::to_string(imageOf(run.number) + 1) + ", " + radio][run.outcome];
      if (!run.stoppedAt.empty()) ++stops[radio][run.stoppedAt];
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("\n%ld runs in %.0f s\n", runs, seconds);
  for (Outcome outcome : {Outcome::Programmed, Outcome::HonestFailure, Outcome::Unconfirmed,
                          Outcome::FalseSuccess, Outcome::FalseFailure, Outcome::Hang, Outcome::Other})
    std::printf("  %-16s %u\n", outcomeName(outcome), outcomes[outcome]);
  std::printf("\n  %-66s %5s %10s %7s %11s %8s %5s\n", "image, radio", "runs", "programmed", "honest",
              "unconfirmed", "false ok", "hangs");
  for (auto& [radio, counts] : byRadio) {
    unsigned all = 0;
    for (const auto& [outcome, count] : counts) all += count;
    std::printf("  %-66s %5u %10u %7u %11u %8u %5u\n", radio.c_str(), all, counts[Outcome::Programmed],
                counts[Outcome::HonestFailure], counts[Outcome::Unconfirmed], counts[Outcome::FalseSuccess],
                counts[Outcome::Hang]);
  }
  for (const auto& [radio, places] : stops) {
    std::printf("  stopped on %s:", radio.c_str());
    for (const auto& [place, count] : places) std::printf(" %s (%u)", place.c_str(), count);
    std::printf("\n");
  }
  return outcomes[Outcome::FalseSuccess] + outcomes[Outcome::Hang] > 0 ? 1 : 0;
}
