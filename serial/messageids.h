// Message ids of the serial protocol that the library interface names nowhere.
#pragma once

#include "antdefines.h"

namespace antserial {

// Byte 1 of MESG_RESPONSE_EVENT_ID when the message is a channel event.
constexpr UCHAR MESG_EVENT_ID = 0x01;

// Burst packets: bits 7 to 5 of the channel byte carry the sequence number,
// bit 7 marking the last packet.
constexpr UCHAR CHANNEL_NUMBER_MASK = 0x1F;
constexpr UCHAR BURST_SEQUENCE_LAST = 0x80;

}  // namespace antserial
