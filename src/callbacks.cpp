// The two callbacks, which run on the library's thread: the channel event
// handler takes the ring's messages into the link state, the response handler
// reports the stick's answers.
#include <cstring>

#include "demo.h"
#include "demo_internal.h"
#include "libant.h"

using namespace internal;

namespace {

UCHAR aucChannelBuffer[ANT_CALLBACK_BUFFER_SIZE];
UCHAR aucResponseBuffer[ANT_CALLBACK_BUFFER_SIZE];
UCHAR aucTransmitBuffer[8];

}  // namespace

void registerCallbacks() {
  ANT_AssignResponseFunction(Test_ResponseCallback, aucResponseBuffer);
  ANT_AssignChannelEventFunction(0, Test_ChannelCallback, aucChannelBuffer);
}

// ---------------------------------------------------------------------------
// Channel event handler

namespace {

UCHAR ucIncrement = 0;
int iIndex = 0;
const char ac[4] = {'|', '/', '-', '\\'};

void countRepeatedSection() {
  histPacketLost.fetch_add(1, std::memory_order_relaxed);
  UCHAR count = static_cast<UCHAR>(commNotGoodCounter.load(std::memory_order_relaxed) + 1);
  if (count > 3) {
    count = 3;
    printLine("communication not good, please bring the ring near the ant usb stick...", LineKind::Problem);
  }
  commNotGoodCounter.store(count, std::memory_order_relaxed);
}

void storeSection(const UCHAR* section) {
  const ULONG stored = numHistorySections.load(std::memory_order_relaxed);
  for (unsigned b = 0; b < HISTORY_SECTION_BYTES; ++b)
    historyData[stored * HISTORY_SECTION_BYTES + b].store(section[b], std::memory_order_relaxed);
  currentHistSection.store((currentHistSection.load(std::memory_order_relaxed) + 1) % 256,
                           std::memory_order_relaxed);
  commNotGoodCounter.store(0, std::memory_order_relaxed);
  numHistorySections.store(stored + 1, std::memory_order_release);
}

// The section sent before the expected one: the ring sends a section again
// when the stick's acknowledgement of it was lost, also right after the wrap.
bool isRepeatedSection(ULONG sequence, ULONG expected) {
  if (sequence < expected) return true;
  return numHistorySections.load(std::memory_order_relaxed) > 0 && sequence == (expected + 255) % 256;
}

void takeHistorySection(const UCHAR* buffer) {
  // The store is full and the download complete: further sections are not for it.
  if (numHistorySections.load(std::memory_order_relaxed) >= HISTORY_SECTIONS) return;
  const ULONG sequence = buffer[1];
  const ULONG expected = currentHistSection.load(std::memory_order_relaxed);
  if (isRepeatedSection(sequence, expected)) {
    countRepeatedSection();
  } else if (sequence > expected) {
    printLine("Transfer error! Try again...", LineKind::Problem);
    currentState = HISTORY_END_STATE;
    history_transfer_err = 1;
  } else {
    storeSection(buffer + 2);
  }
}

void receiveAcknowledged(const UCHAR* buffer) {
  switch (globalState.load()) {
    case OP_HISTORY:
      takeHistorySection(buffer);
      break;
    case OP_ONLINE_START:
    case OP_GET_PARAMETERS:
    case OP_FIRMWARE_UPLOAD:
    case OP_HISTORY_COMMAND:
      break;
    default:
      return;
  }
  postRingMessage(buffer + 1);
}

void receiveBurstPacket(const UCHAR* buffer) {
  if (globalState.load() != OP_HISTORY) return;
  postBurstPacket(buffer[0]);
}

// Which flag a completed acknowledged transmission raises, by selector and state.
struct TransmitCompletion {
  UCHAR selector;
  UCHAR state;
  Flag* flag;
};

const TransmitCompletion transmitCompletions[] = {
    {OP_HISTORY, HISTORY_WAITING_COMMAND_ACK, &ackForCommandReceived},
    {OP_ONLINE_START, GET_ONLINE_WAITING_COMMAND_ACK, &ackForCommandReceived},
    {OP_ONLINE_STOP, STOP_ONLINE_WAITING_COMMAND_ACK, &ackForCommandReceived},
    {OP_SET_PARAMETERS, SET_PARAMETERS_WAITING_COMMAND_ACK, &ackForCommandReceived},
    {OP_SET_PARAMETERS, SET_PARAMETERS_WAITING_DATA_ACK, &ackForDataReceived},
    {OP_GET_PARAMETERS, GET_PARAMETERS_WAITING_COMMAND_ACK, &ackForCommandReceived},
    {OP_FIRMWARE_UPLOAD, UPLOAD_WAITING_COMMAND_ACK, &ackForCommandReceived},
    {OP_FIRMWARE_UPLOAD, UPLOAD_WAITING_START_TOKEN_ACK, &ackForDataReceived},
    {OP_FIRMWARE_UPLOAD, UPLOAD_WAITING_SECTION_ACK, &ackForDataReceived},
    {OP_FIRMWARE_UPLOAD, UPLOAD_WAITING_END_TOKEN_ACK, &ackForDataReceived},
    {OP_HISTORY_COMMAND, COMMAND_WAITING_DELIVERY, &ackForCommandReceived},
};

void transmissionCompleted() {
  reportOutcome(TransmitOutcome::Completed);
  const UCHAR selector = globalState.load();
  const UCHAR state = currentState.load();
  for (const TransmitCompletion& completion : transmitCompletions)
    if (completion.selector == selector && completion.state == state) raise(*completion.flag);
}

void broadcastStep() {
  aucTransmitBuffer[0] = ucIncrement++;
  ANT_SendBroadcastData(0, aucTransmitBuffer);
  if (bDisplay) {
    say(LineKind::Detail, "Tx:(%d): [%02x],[%02x],[%02x],[%02x],[%02x],[%02x],[%02x],[%02x]\n", 0,
        aucTransmitBuffer[0], aucTransmitBuffer[1], aucTransmitBuffer[2], aucTransmitBuffer[3],
        aucTransmitBuffer[4], aucTransmitBuffer[5], aucTransmitBuffer[6], aucTransmitBuffer[7]);
  } else {
    say(LineKind::Detail, "Tx: %c\r", ac[iIndex]);
    iIndex = (iIndex + 1) % 4;
  }
}

void displayFlaggedIdentity(const UCHAR* buffer) {
  if (!bDisplay || (buffer[9] & 0x80) == 0) return;
  const unsigned usDeviceNumber = buffer[10] | (buffer[11] << 8);
  say(LineKind::Detail, "Chan ID(%u/%u/%u) - ", usDeviceNumber, buffer[12], buffer[13]);
}

void displayExtendedIdentity(UCHAR ucEvent, const UCHAR* buffer) {
  if (!bDisplay) return;
  const unsigned usDeviceNumber = buffer[1] | (buffer[2] << 8);
  say(LineKind::Detail, "Chan ID(%u/%u/%u) ", usDeviceNumber, buffer[3], buffer[4]);
  if (ucEvent == EVENT_RX_EXT_ACKNOWLEDGED)
    say(LineKind::Detail, "- Acked Rx:(%u): ", buffer[0]);
  else if (ucEvent == EVENT_RX_EXT_BURST_PACKET)
    say(LineKind::Detail, "- Burst(0x%02x) Rx:(%u): ", (buffer[0] & 0xE0) >> 5, buffer[0] & 0x1F);
  else
    say(LineKind::Detail, "- Rx:(%u): ", buffer[0]);
}

}  // namespace

BOOL Test_ChannelCallback(UCHAR, UCHAR ucEvent_) {
  const UCHAR* buffer = aucChannelBuffer;
  switch (ucEvent_) {
    case EVENT_RX_FAIL:
      histPacketLost.fetch_add(1, std::memory_order_relaxed);
      break;
    case EVENT_TX:
      broadcastStep();
      break;
    case EVENT_TRANSFER_RX_FAILED:
      say(LineKind::Problem, "Burst recieve has failed\n");
      say(LineKind::Problem, "Seq. num = 0x%03x\n", (buffer[0] & 0xE0) >> 5);
      break;
    case EVENT_TRANSFER_TX_COMPLETED:
      transmissionCompleted();
      break;
    case EVENT_TRANSFER_TX_FAILED:
      reportOutcome(TransmitOutcome::Failed);
      break;
    case EVENT_CHANNEL_CLOSED:
      reportOutcome(TransmitOutcome::ChannelClosed);
      ANT_UnAssignChannel(0);
      break;
    case EVENT_TRANSFER_TX_START:
      raise(burstStarted);
      break;
    case EVENT_RX_BROADCAST:
      raise(broadcastReceived);
      break;
    case EVENT_RX_ACKNOWLEDGED:
      receiveAcknowledged(buffer);
      break;
    case EVENT_RX_BURST_PACKET:
      receiveBurstPacket(buffer);
      break;
    case EVENT_RX_EXT_BROADCAST:
    case EVENT_RX_EXT_ACKNOWLEDGED:
    case EVENT_RX_EXT_BURST_PACKET:
      displayExtendedIdentity(ucEvent_, buffer);
      break;
    case EVENT_RX_FLAG_BROADCAST:
    case EVENT_RX_FLAG_ACKNOWLEDGED:
    case EVENT_RX_FLAG_BURST_PACKET:
      displayFlaggedIdentity(buffer);
      break;
    default:
      break;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Response handler

namespace {

struct ResponseText {
  UCHAR code;
  const char* text;
};

const ResponseText responseTexts[] = {
    {CHANNEL_IN_WRONG_STATE, "Channel in wrong state"},
    {CHANNEL_NOT_OPENED, "Channel not opened"},
    {CHANNEL_ID_NOT_SET, "Channel ID not set"},
    {CLOSE_ALL_CHANNELS, "Close all channels"},
    {TRANSFER_IN_PROGRESS, "Tranfer in progress"},
    {TRANSFER_SEQUENCE_NUMBER_ERROR, "Transfer sequence number error"},
    {TRANSFER_IN_ERROR, "Transfer in error"},
    {INVALID_MESSAGE, "Invalid message"},
    {INVALID_NETWORK_NUMBER, "Invalid network number"},
    {INVALID_LIST_ID, "Invalid list ID"},
    {INVALID_SCAN_TX_CHANNEL, "Invalid Scanning transmit channel"},
    {INVALID_PARAMETER_PROVIDED, "Invalid parameter provided"},
    {EVENT_QUE_OVERFLOW, "Queue overflow"},
};

const char astrStatus[4][32] = {
    "STATUS_UNASSIGNED_CHANNEL",
    "STATUS_ASSIGNED_CHANNEL",
    "STATUS_SEARCHING_CHANNEL",
    "STATUS_TRACKING_CHANNEL",
};

const char* const standardOptionNames[6] = {
    "CAPABILITIES_NO_RX_CHANNELS", "CAPABILITIES_NO_TX_CHANNELS",   "CAPABILITIES_NO_RX_MESSAGES",
    "CAPABILITIES_NO_TX_MESSAGES", "CAPABILITIES_NO_ACKD_MESSAGES", "CAPABILITIES_NO_BURST_TRANSFER",
};

const char* const advancedOptionNames[8] = {
    "CAPABILITIES_OVERUN_UNDERRUN",
    "CAPABILITIES_NETWORK_ENABLED",
    "CAPABILITIES_AP1_VERSION_2",
    "CAPABILITIES_SERIAL_NUMBER_ENABLED",
    "CAPABILITIES_PER_CHANNEL_TX_POWER_ENABLED",
    "CAPABILITIES_LOW_PRIORITY_SEARCH_ENABLED",
    "CAPABILITIES_SCRIPT_ENABLED",
    "CAPABILITIES_SEARCH_LIST_ENABLED",
};

const char* const advanced2OptionNames[8] = {
    "CAPABILITIES_LED_ENABLED", "CAPABILITIES_EXT_MESSAGE_ENABLED", "CAPABILITIES_SCAN_MODE_ENABLED",
    "CAPABILITIES_RESERVED",    "CAPABILITIES_PROX_SEARCH_ENABLED", "CAPABILITIES_EXT_ASSIGN_ENABLED",
    "CAPABILITIES_FREE_1",      "CAPABILITIES_FIT1_ENABLED",
};

void reportResponse(const UCHAR* buffer) {
  const UCHAR answered = buffer[1];
  const UCHAR code = buffer[2];
  if (code == RESPONSE_NO_ERROR) {
    if (answered == MESG_UNASSIGN_CHANNEL_ID) bDone = TRUE;
    if (answered == MESG_RX_EXT_MESGS_ENABLE_ID) printLine("Extended messages enabled");
    return;
  }
  if (code == TRANSFER_IN_PROGRESS && answered == MESG_ACKNOWLEDGED_DATA_ID)
    reportOutcome(TransmitOutcome::Refused);
  for (const ResponseText& response : responseTexts) {
    if (response.code == code) {
      printLine(response.text, LineKind::Problem);
      return;
    }
  }
  say(LineKind::Problem, "Unknown Error Code %u to message %u\n", code, answered);
}

template <unsigned N>
void printSetBits(UCHAR bits, const char* const (&names)[N]) {
  for (unsigned bit = 0; bit < N; ++bit)
    if (bits & (1u << bit)) printLine(names[bit]);
}

void reportCapabilities(const UCHAR* buffer) {
  printLine("CAPABILITIES:");
  say(LineKind::Detail, "   Max ANT Channels: %u\n", buffer[0]);
  say(LineKind::Detail, "   Max ANT Networks: %u\n", buffer[1]);
  printLine("Standard Options:");
  printSetBits(buffer[2], standardOptionNames);
  printLine("Advanced Options:");
  printSetBits(buffer[3], advancedOptionNames);
  printLine("Advanced 2 Options 1:");
  printSetBits(buffer[4], advanced2OptionNames);
}

}  // namespace

BOOL Test_ResponseCallback(UCHAR, UCHAR ucMessageId_) {
  const UCHAR* buffer = aucResponseBuffer;
  switch (ucMessageId_) {
    case MESG_VERSION_ID: {
      // The text may lack its terminating zero: never read past the buffer.
      const int length =
          static_cast<int>(strnlen(reinterpret_cast<const char*>(buffer), ANT_CALLBACK_BUFFER_SIZE));
      say(LineKind::Detail, "VERSION: %.*s\n", length, reinterpret_cast<const char*>(buffer));
      break;
    }
    case MESG_RESPONSE_EVENT_ID:
      reportResponse(buffer);
      break;
    case MESG_CHANNEL_ID_ID:
      say(LineKind::Detail, "CHANNEL ID: (%u/%u/%u)\n", buffer[1] | (buffer[2] << 8), buffer[3], buffer[4]);
      break;
    case MESG_CHANNEL_STATUS_ID:
      printLine("Got Status");
      say(LineKind::Detail, "STATUS: %s\n", astrStatus[buffer[1] & 3]);
      break;
    case MESG_CAPABILITIES_ID:
      reportCapabilities(buffer);
      break;
    default:
      break;
  }
  return TRUE;
}