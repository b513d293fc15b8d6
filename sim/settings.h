// Settings of the simulated stick and ring, read from the ANTSIM environment
// variable: space-separated key=value pairs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "antdefines.h"
#include "networkkeys.h"

using EightBytes = std::array<UCHAR, 8>;
using NetworkKey = EightBytes;

// Loss probabilities, each from 0 to 1. "Down" is from the ring to the stick,
// "up" from the stick to the ring.
struct LossSettings {
  double down = 0;     // a message of the ring does not reach the stick
  double up = 0;       // a message of the stick does not reach the ring
  double ackDown = 0;  // the ring's acknowledgement of a stick message is lost
  double ackUp = 0;    // the stick's acknowledgement of a ring message is lost
};

// What the ring's history bytes hold.
enum class HistoryKind {
  RANDOM,  // bytes drawn from the seed
  NIGHT,   // a night of records (night.h)
  DAY,     // days of records one after another (night.h)
};

// A share of the completions of acknowledged messages reach the program
// late: the library's thread is held that long before it calls back, as a
// busy host holds it.
struct LateCompletions {
  double share = 0;
  unsigned ms = 0;
};

// Byte 0 of the startup message when a reset command started the stick.
constexpr UCHAR STARTUP_COMMAND_RESET = 0x20;

struct SimSettings {
  double speed = 1;  // radio and ring time runs this many times faster than the wall clock
  std::uint64_t seed = 1;
  unsigned sticks = 1;
  unsigned networks = 8;                        // network numbers the stick has
  UCHAR startupReason = STARTUP_COMMAND_RESET;  // byte 0 of the startup message after a reset command
  bool ackReplace = false;  // a second acknowledged message replaces a waiting one instead of being refused
  unsigned sections = 2339;
  unsigned historyShift = 0;  // records the history is moved on, as in a later download
  HistoryKind history = HistoryKind::RANDOM;
  LossSettings loss;
  LateCompletions lateCompletions;
  bool silent = false;
  std::optional<unsigned> silentAfter;      // the ring stops after this many acknowledged sections
  std::optional<unsigned> bootSilentAfter;  // the ring stops once its bootloader took this many packets
  std::optional<unsigned> onlineStopAfter;  // the online data stops after this many acknowledged messages
  std::optional<unsigned> gap;              // the ring leaves out the section with this index
  std::set<std::string> failingCalls;       // entry points that return FALSE
  UCHAR picId = 0x71;
  UCHAR pageToken = 0x4B;
  unsigned pageDelayMs = 500;  // wall-clock milliseconds from the PIC id to the first page token
  unsigned paramPeriods = 1;
  unsigned onlinePeriods = 2;
  unsigned historyPeriods = 1;
  unsigned burstPackets = 0;
  std::vector<EightBytes> onlineMessages;  // sent in turn instead of generated values
  std::optional<EightBytes> parameters;    // the ring's parameters at start
  unsigned transferWaitMs = 30000;         // ring time
  NetworkKey userKey{RINGLINK_USER_NETWORK_KEY_BYTES};
  NetworkKey antKey{RINGLINK_ANT_NETWORK_KEY_BYTES};
  std::string dumpPath;
  std::string memoryPath;
  std::string statsPath;
};

// Applies the settings in text to a copy of settings and stores it there when
// every one of them is valid. Otherwise settings is left as it was and error
// tells which setting is wrong.
bool parseSimSettings(const std::string& text, SimSettings& settings, std::string& error);
