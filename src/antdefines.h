// Types, callback signatures and message-protocol constants of the ANT
// library interface, shared by the program and by any library behind it.
#pragma once

#include <cstdint>

using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

// Calling convention of the library's entry points and of the two callbacks
// it calls: the C convention, or __stdcall on 32-bit Windows when the build
// sets RINGLINK_ANT_STDCALL. 64-bit Windows has one convention only.
#if defined(_WIN32) && !defined(_WIN64) && defined(RINGLINK_ANT_STDCALL)
#define ANT_CALL __stdcall
#else
#define ANT_CALL
#endif

extern "C" {
typedef BOOL(ANT_CALL* RESPONSE_FUNC)(UCHAR ucChannel, UCHAR ucMessageId);
typedef BOOL(ANT_CALL* CHANNEL_EVENT_FUNC)(UCHAR ucChannel, UCHAR ucEvent);
}

// Size of the buffers the library fills before each callback.
constexpr unsigned ANT_CALLBACK_BUFFER_SIZE = 20;

// Channel event codes.
constexpr UCHAR EVENT_RX_SEARCH_TIMEOUT = 0x01;
constexpr UCHAR EVENT_RX_FAIL = 0x02;
constexpr UCHAR EVENT_TX = 0x03;
constexpr UCHAR EVENT_TRANSFER_RX_FAILED = 0x04;
constexpr UCHAR EVENT_TRANSFER_TX_COMPLETED = 0x05;
constexpr UCHAR EVENT_TRANSFER_TX_FAILED = 0x06;
constexpr UCHAR EVENT_CHANNEL_CLOSED = 0x07;
constexpr UCHAR EVENT_RX_FAIL_GO_TO_SEARCH = 0x08;
constexpr UCHAR EVENT_CHANNEL_COLLISION = 0x09;
constexpr UCHAR EVENT_TRANSFER_TX_START = 0x0A;
constexpr UCHAR EVENT_RX_BROADCAST = 0x9A;
constexpr UCHAR EVENT_RX_ACKNOWLEDGED = 0x9B;
constexpr UCHAR EVENT_RX_BURST_PACKET = 0x9C;
constexpr UCHAR EVENT_RX_EXT_BROADCAST = 0x9D;
constexpr UCHAR EVENT_RX_EXT_ACKNOWLEDGED = 0x9E;
constexpr UCHAR EVENT_RX_EXT_BURST_PACKET = 0x9F;
constexpr UCHAR EVENT_RX_FLAG_BROADCAST = 0xA3;
constexpr UCHAR EVENT_RX_FLAG_ACKNOWLEDGED = 0xA4;
constexpr UCHAR EVENT_RX_FLAG_BURST_PACKET = 0xA5;

// Message ids.
constexpr UCHAR MESG_VERSION_ID = 0x3E;
constexpr UCHAR MESG_RESPONSE_EVENT_ID = 0x40;
constexpr UCHAR MESG_UNASSIGN_CHANNEL_ID = 0x41;
constexpr UCHAR MESG_ASSIGN_CHANNEL_ID = 0x42;
constexpr UCHAR MESG_CHANNEL_MESG_PERIOD_ID = 0x43;
constexpr UCHAR MESG_CHANNEL_SEARCH_TIMEOUT_ID = 0x44;
constexpr UCHAR MESG_CHANNEL_RADIO_FREQ_ID = 0x45;
constexpr UCHAR MESG_NETWORK_KEY_ID = 0x46;
constexpr UCHAR MESG_RADIO_TX_POWER_ID = 0x47;
constexpr UCHAR MESG_SYSTEM_RESET_ID = 0x4A;
constexpr UCHAR MESG_OPEN_CHANNEL_ID = 0x4B;
constexpr UCHAR MESG_CLOSE_CHANNEL_ID = 0x4C;
constexpr UCHAR MESG_REQUEST_ID = 0x4D;
constexpr UCHAR MESG_BROADCAST_DATA_ID = 0x4E;
constexpr UCHAR MESG_ACKNOWLEDGED_DATA_ID = 0x4F;
constexpr UCHAR MESG_BURST_DATA_ID = 0x50;
constexpr UCHAR MESG_CHANNEL_ID_ID = 0x51;
constexpr UCHAR MESG_CHANNEL_STATUS_ID = 0x52;
constexpr UCHAR MESG_CAPABILITIES_ID = 0x54;
constexpr UCHAR MESG_RX_EXT_MESGS_ENABLE_ID = 0x66;
constexpr UCHAR MESG_STARTUP_MESG_ID = 0x6F;

// Message ids of the commands the program itself never sends.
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

// Response codes.
constexpr UCHAR RESPONSE_NO_ERROR = 0x00;
constexpr UCHAR CHANNEL_IN_WRONG_STATE = 0x15;
constexpr UCHAR CHANNEL_NOT_OPENED = 0x16;
constexpr UCHAR CHANNEL_ID_NOT_SET = 0x18;
constexpr UCHAR CLOSE_ALL_CHANNELS = 0x19;
constexpr UCHAR TRANSFER_IN_PROGRESS = 0x1F;
constexpr UCHAR TRANSFER_SEQUENCE_NUMBER_ERROR = 0x20;
constexpr UCHAR TRANSFER_IN_ERROR = 0x21;
constexpr UCHAR INVALID_MESSAGE = 0x28;
constexpr UCHAR INVALID_NETWORK_NUMBER = 0x29;
constexpr UCHAR INVALID_LIST_ID = 0x30;
constexpr UCHAR INVALID_SCAN_TX_CHANNEL = 0x31;
constexpr UCHAR INVALID_PARAMETER_PROVIDED = 0x33;
constexpr UCHAR EVENT_QUE_OVERFLOW = 0x35;
