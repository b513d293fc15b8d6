// The simulated library's ANTSIM settings parser on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "settings.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Every setting; a key added to the settings belongs here too.
auto fields(const SimSettings& s) {
  return std::tie(s.speed, s.seed, s.sticks, s.sections, s.loss.down, s.loss.up, s.loss.ackDown, s.loss.ackUp,
                  s.silent, s.silentAfter, s.gap, s.failingCalls, s.picId, s.pageToken, s.pageDelayMs,
                  s.paramPeriods, s.onlinePeriods, s.historyPeriods, s.burstPackets, s.onlineMessages,
                  s.parameters, s.transferWaitMs, s.userKey, s.antKey, s.dumpPath, s.memoryPath, s.statsPath);
}

bool isProbability(double p) { return p >= 0 && p <= 1; }

void checkRanges(const SimSettings& s) {
  check(s.speed >= 0.01 && s.speed <= 10000, "speed out of range");
  check(isProbability(s.loss.down) && isProbability(s.loss.up) && isProbability(s.loss.ackDown) &&
            isProbability(s.loss.ackUp),
        "loss is no probability");
  check(s.sticks <= 256, "more than 256 sticks");
  check(s.paramPeriods >= 1 && s.onlinePeriods >= 1 && s.historyPeriods >= 1, "a period count of 0");
  for (const std::string& call : s.failingCalls)
    check(call.rfind("ANT_", 0) == 0, "failing call is no entry point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const SimSettings defaults;
  SimSettings settings;
  std::string error;
  if (parseSimSettings(text, settings, error)) {
    check(error.empty(), "error text on success");
    checkRanges(settings);
  } else {
    check(!error.empty(), "failure without an error text");
    check(fields(settings) == fields(defaults), "failed parse changed the settings");
  }
  return 0;
}
