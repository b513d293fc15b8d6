// Many complete history downloads by ringlink in a row against the simulated
// ring on a lossy radio, each with a seed of its own (so each its own history
// and its own losses): soak [RUNS [ANTSIM...]]
// Each history.csv is compared with the ring's own history. Prints every run,
// then how many runs, sections and re-sent messages it went through and each
// mismatch; the status is 1 when there was one.
//
// A run may end early in one way the program is built for, and counts as
// such when history.csv holds exactly the sections stored before: command
// lost, as "h" is sent once in each phase: the command phase's "h" or its
// acknowledgement lost ("Cannot reach ring..."), or the download's "h" lost
// on the way up (the ring never started its history). A download whose "h"
// was acknowledged but whose acknowledgement was lost on the way back waits
// for it and fails with the sections stored meanwhile: incomplete.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

using namespace std::chrono_literals;

namespace {

constexpr unsigned SECTIONS = 2339;
constexpr unsigned SECTION_BYTES = 7;
constexpr unsigned HEADER_LINES = 8;
constexpr unsigned SEED_BASE = 1000;

// Radio conditions, taken in turn.
const char* const radios[] = {
    "lossdown=0.1", "lossdown=0.3 lossup=0.1",
    "loss=0.05",    "lossdown=0.2 lossup=0.2 acklossdown=0.2 acklossup=0.02",
    "lossdown=0.5",
};

enum class Outcome { Complete, CommandLost, Incomplete, Mismatch };

struct Run {
  Outcome outcome = Outcome::Mismatch;
  unsigned sections = 0;
  unsigned sent = 0;
  unsigned resent = 0;
  std::string problem;
};

std::map<std::string, double> readStats(const std::string& path) {
  std::map<std::string, double> stats;
  for (const std::string& line : testsupport::readLines(path)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) stats[line.substr(0, equals)] = std::atof(line.c_str() + equals + 1);
  }
  return stats;
}

// The sections history.csv says it holds, from "starting valid data at N".
bool sectionsInFile(const std::vector<std::string>& file, unsigned& sections) {
  const std::string prefix = "starting valid data at ";
  if (file.size() < 3 || file[2].compare(0, prefix.size(), prefix) != 0) return false;
  const long start = std::atol(file[2].c_str() + prefix.size());
  if (start > 16382 || (16382 - start) % SECTION_BYTES != 0) return false;
  sections = static_cast<unsigned>((16382 - start) / SECTION_BYTES);
  return sections <= SECTIONS;
}

// history.csv holds the ring's first `sections` sections, most recent last, zeros before.
bool fileHoldsRingHistory(const std::vector<std::string>& file, const std::vector<std::string>& ring,
                          unsigned sections) {
  if (file.size() != HEADER_LINES + SECTIONS * SECTION_BYTES || ring.size() != SECTIONS * SECTION_BYTES)
    return false;
  std::vector<std::string> expected((SECTIONS - sections) * SECTION_BYTES, "0");
  expected.insert(expected.end(), ring.rend() - sections * SECTION_BYTES, ring.rend());
  return std::equal(expected.begin(), expected.end(), file.begin() + HEADER_LINES);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

Run judge(const testsupport::ProcessResult& result, const testsupport::TempDir& dir) {
  Run run;
  const std::map<std::string, double> stats = readStats(dir.file("stats.txt"));
  run.sent = stats.count("sections_sent") ? static_cast<unsigned>(stats.at("sections_sent")) : 0;
  run.resent = stats.count("sections_resent") ? static_cast<unsigned>(stats.at("sections_resent")) : 0;
  const bool historyStarted = stats.count("history_start_ms") && stats.at("history_start_ms") >= 0;
  const std::vector<std::string> file = testsupport::readLines(dir.file("history.csv"));
  const std::vector<std::string> ring = testsupport::readLines(dir.file("ring-history.txt"));
  if (result.timedOut || result.exitCode != 0) {
    run.problem = result.timedOut ? "timed out" : "exit status " + std::to_string(result.exitCode);
  } else if (!sectionsInFile(file, run.sections)) {
    run.problem = "history.csv has no valid header";
  } else if (!fileHoldsRingHistory(file, ring, run.sections)) {
    run.problem = "history.csv differs from the ring's first " + std::to_string(run.sections) + " sections";
  } else if (run.sections == SECTIONS && contains(result.output, "History successfully transfered in ")) {
    run.outcome = Outcome::Complete;
  } else if (contains(result.output, "Cannot reach ring...") ||
             (!historyStarted && contains(result.output, "Transfer not completed! Try again..."))) {
    run.outcome = Outcome::CommandLost;
  } else if (contains(result.output, "Transfer not completed! Try again...")) {
    run.outcome = Outcome::Incomplete;
  } else {
    run.problem = "download ended after " + std::to_string(run.sections) + " sections";
  }
  return run;
}

Run download(unsigned number, const std::string& extra) {
  testsupport::TempDir dir;
  const std::string antsim = "speed=100 seed=" + std::to_string(SEED_BASE + number) + " " +
                             radios[number % std::size(radios)] + " " + extra +
                             " dump=" + dir.file("ring-history.txt") + " stats=" + dir.file("stats.txt");
  const testsupport::ProcessResult result =
      testsupport::runProcess({RINGLINK_PROGRAM}, dir.path(), "\n\n\n", 120s, {{"ANTSIM", antsim}});
  Run run = judge(result, dir);
  if (run.outcome == Outcome::Mismatch) run.problem = "ANTSIM=\"" + antsim + "\": " + run.problem;
  return run;
}

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Complete:
      return "complete";
    case Outcome::CommandLost:
      return "command lost";
    case Outcome::Incomplete:
      return "incomplete";
    default:
      return "MISMATCH";
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const long runsArgument = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50;
  if (runsArgument < 1) {
    std::fprintf(stderr, "soak: RUNS is a whole number from 1, not '%s'\n", argv[1]);
    return 2;
  }
  const unsigned runs = static_cast<unsigned>(runsArgument);
  std::string extra;
  for (int i = 2; i < argc; ++i) extra += std::string(argv[i]) + " ";

  std::printf("%4s %6s  %-58s %8s %6s %7s  %s\n", "run", "seed", "radio", "sections", "sent", "re-sent",
              "outcome");
  std::map<Outcome, unsigned> outcomes;
  unsigned sections = 0, sent = 0, resent = 0;
  std::vector<std::string> mismatches;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned number = 0; number < runs; ++number) {
    const Run run = download(number, extra);
    std::printf("%4u %6u  %-58s %8u %6u %7u  %s\n", number + 1, SEED_BASE + number,
                radios[number % std::size(radios)], run.sections, run.sent, run.resent,
                outcomeName(run.outcome));
    std::fflush(stdout);
    ++outcomes[run.outcome];
    sections += run.sections;
    sent += run.sent;
    resent += run.resent;
    if (run.outcome == Outcome::Mismatch) mismatches.push_back(run.problem);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("\n%u runs in %.0f s: %u complete, %u command lost, %u incomplete, %zu mismatches\n", runs,
              seconds, outcomes[Outcome::Complete], outcomes[Outcome::CommandLost],
              outcomes[Outcome::Incomplete], mismatches.size());
  std::printf(
      "%u sections stored and checked; the ring sent %u section messages, %u of them again "
      "(lost on the air or their acknowledgement lost)\n",
      sections, sent, resent);
  for (const std::string& mismatch : mismatches) std::printf("mismatch: %s\n", mismatch.c_str());
  return mismatches.empty() ? 0 : 1;
}
