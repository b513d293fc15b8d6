// history=night and history=day: the ring's history as a plausible night,
// or as days one after another, of records laid out as history.csv's header
// describes it.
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

// The day: record index (0 the oldest) has the place (index + DAY_PLACE_OF_FIRST)
// mod DAY_RECORDS in its day, place 0 at noon, a record every 20 s. A download
// of 2339 sections made at 07:00 with historyshift DAY_RECORDS x d ends with
// the morning of day d.
constexpr unsigned DAY_RECORDS = 4320;
constexpr unsigned DAY_PLACE_OF_FIRST = 693;  // 15:51
// Places: awake from noon, an evening from 21:00, the rest period from 23:00
// to 06:00, a morning from 06:00, awake again from 07:00.
constexpr unsigned EVENING_PLACE = 1620;
constexpr unsigned REST_PLACE = 1980;
constexpr unsigned MORNING_PLACE = 3240;
constexpr unsigned AWAKE_PLACE = 3420;
NightRecord dayRecord(std::uint64_t seed, std::uint64_t index);
// As nightHistory, of the day's records.
std::vector<UCHAR> dayHistory(std::uint64_t seed, unsigned sections, unsigned firstRecord = 0);
