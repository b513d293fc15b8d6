// Message ids of the serial protocol that the library interface names nowhere.
#pragma once

#include "antdefines.h"

namespace antserial {

// Byte 1 of MESG_RESPONSE_EVENT_ID when the message is a channel event.
constexpr UCHAR MESG_EVENT_ID = 0x01;

constexpr UCHAR MESG_RADIO_CW_MODE_ID = 0x48;
constexpr UCHAR MESG_RADIO_CW_INIT_ID = 0x53;
constexpr UCHAR MESG_ID_LIST_ADD_ID = 0x59;
constexpr UCHAR MESG_ID_LIST_CONFIG_ID = 0x5A;
constexpr UCHAR MESG_OPEN_RX_SCAN_ID = 0x5B;
constexpr UCHAR MESG_EXT_BROADCAST_DATA_ID = 0x5D;
constexpr UCHAR MESG_EXT_ACKNOWLEDGED_DATA_ID = 0x5E;
constexpr UCHAR MESG_EXT_BURST_DATA_ID = 0x5F;
constexpr UCHAR MESG_CHANNEL_RADIO_TX_POWER_ID = 0x60;
constexpr UCHAR MESG_SET_LP_SEARCH_TIMEOUT_ID = 0x63;
constexpr UCHAR MESG_SET_SERIAL_NUM_CHANNEL_ID_ID = 0x65;
constexpr UCHAR MESG_ENABLE_LED_FLASH_ID = 0x68;
constexpr UCHAR MESG_XTAL_ENABLE_ID = 0x6D;
constexpr UCHAR MESG_AUTO_FREQ_CONFIG_ID = 0x70;
constexpr UCHAR MESG_PROX_SEARCH_CONFIG_ID = 0x71;
constexpr UCHAR MESG_SLEEP_ID = 0xC5;

// Burst packets: bits 7 to 5 of the channel byte carry the sequence number,
// bit 7 marking the last packet.
constexpr UCHAR CHANNEL_NUMBER_MASK = 0x1F;
constexpr UCHAR BURST_SEQUENCE_LAST = 0x80;

}  // namespace antserial
