// What travels on the air between the stick and the ring, and when.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "antdefines.h"
#include "settings.h"

// Radio time, in units of 1/32768 s (the unit of the ANT channel period).
using Ticks = std::int64_t;
constexpr Ticks TICKS_PER_SECOND = 32768;
constexpr Ticks NEVER = std::numeric_limits<Ticks>::max();

using Payload = std::array<UCHAR, 8>;

// Burst packets follow one another about 3 ms apart (20 kbit/s of data). A
// packet that is not acknowledged goes out again, up to BURST_RETRIES times,
// before the sender gives the burst up.
constexpr Ticks BURST_PACKET_TICKS = 98;
constexpr unsigned BURST_RETRIES = 5;

// The channel on which a transmitter is on the air: a receiver hears it when
// its own settings match.
struct AirChannel {
  NetworkKey key;
  UCHAR rfFrequency;
  USHORT period;
  USHORT deviceNumber;
  UCHAR deviceType;
  UCHAR transmissionType;
};

enum class AirKind { Broadcast, Acknowledged, Burst };

struct AirMessage {
  AirKind kind = AirKind::Broadcast;
  Payload payload{};
  // Burst packets: the sequence bits as they stand in bits 7 to 5 of the
  // channel byte (0x00 first, then 0x20, 0x40, 0x60, 0x20, ...; 0x80 marks the last).
  UCHAR burstSequence = 0;
};
