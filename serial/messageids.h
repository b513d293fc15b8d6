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

// The stick's answer to bytes that formed no message for it: an error code,
// then the bytes.
constexpr UCHAR MESG_SERIAL_ERROR_ID = 0xAE;

// Byte 0 of MESG_STARTUP_MESG_ID: 0x00 after power-on, bit 5 after a reset command.
constexpr UCHAR STARTUP_POWER_ON = 0x00;
constexpr UCHAR STARTUP_RESET_COMMAND = 0x20;

}  // namespace antserial
