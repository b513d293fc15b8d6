// history=night: the ring's history as a plausible night of records, laid
// out as history.csv's header describes it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "antdefines.h"

// A record of the night: HR, HR, movement, movement, energy, energy.
using NightRecord = std::array<UCHAR, 6>;

// Record index of the night (0 the oldest), from the seed alone: the heart
// rate drifts between about 48 and 75 with a few spikes, movement stays low
// but for short bursts, energy follows movement.
NightRecord nightRecord(std::uint64_t seed, std::uint64_t index);

// The history of sections of 7 bytes, in sending order (section 0 first), that
// a complete download writes into history.csv as the night's records: each
// 6 bytes in the file's order, the newest at the end, aligned to the end
// (the 7n mod 6 bytes before the oldest are 0). Its oldest record is record
// firstRecord of the night.
std::vector<UCHAR> nightHistory(std::uint64_t seed, unsigned sections, unsigned firstRecord = 0);
