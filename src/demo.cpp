#include "demo.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "OutputFile.h"
#include "libant.h"
#include "networkkeys.h"
#include "platform.h"

// ---------------------------------------------------------------------------
// Link state

std::atomic<UCHAR> globalState{0};
std::atomic<UCHAR> currentState{0};

Flag broadcastReceived{0};
Flag ackForCommandReceived{0};
Flag ackForDataReceived{0};
Flag ackDataReceived{0};
Flag burstDataRecv{0};
Flag burstStarted{0};

std::atomic<UCHAR> historyData[HISTORY_BYTES];
std::atomic<ULONG> numHistorySections{0};
std::atomic<ULONG> currentHistSection{0};
ULONG percentageHist = 0;
std::atomic<ULONG> histPacketLost{0};
std::atomic<UCHAR> commNotGoodCounter{0};
std::atomic<UCHAR> history_transfer_err{0};
UCHAR ant_mode = 0;
UCHAR upload_transfer_err = 0;
std::atomic<ULONG> uploadPacketsDone{0};
std::atomic<bool> stopRequested{false};
std::atomic<ULONG> ringAnswers{0};

ULONG numOnlinePackets = 0;
ULONG numHistoryPackets = 0;

std::string historyFileName = "history.csv";
std::string onlineDataFileName = "online-data.csv";
std::string outputFileError;

UCHAR aucParamsBuffer[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
UCHAR aucParamsReceived[8] = {0};

UCHAR userNetworkKey[8] = {RINGLINK_USER_NETWORK_KEY_BYTES};
UCHAR antNetworkKey[8] = {RINGLINK_ANT_NETWORK_KEY_BYTES};

HexFile hf;
PacketStore store;

namespace {

UCHAR aucChannelBuffer[ANT_CALLBACK_BUFFER_SIZE];
UCHAR aucResponseBuffer[ANT_CALLBACK_BUFFER_SIZE];
UCHAR aucTransmitBuffer[8];

std::atomic<BOOL> bDone{FALSE};
std::atomic<BOOL> bDisplay{FALSE};

// The last ring message behind ackDataReceived (message bytes 0..7), written
// on the library's thread before the flag is raised. ringMessageSequence is
// odd while the copy is being written and twice the number of messages so
// far otherwise, so that a reader can tell one message from the next.
std::atomic<std::uint64_t> ackDataMessage{0};
std::atomic<ULONG> ringMessageSequence{0};
// Number of ring messages that came before the last transmission completed.
std::atomic<ULONG> ringMessagesBeforeCompletion{0};
// Number of the last ring message a transaction took (main thread).
ULONG ringMessagesTaken = 0;

// Buffer byte 0 of each burst packet behind burstDataRecv, in order: entry
// k % BURST_QUEUE_SIZE holds packet k, its number in the bits above the byte.
constexpr ULONG BURST_QUEUE_SIZE = 1024;
std::atomic<std::uint32_t> burstQueue[BURST_QUEUE_SIZE];
std::atomic<ULONG> burstPacketsReceived{0};
// Number of burst packets a transaction took (main thread).
ULONG burstPacketsTaken = 0;

constexpr unsigned TIME_LIMIT_SECONDS = 10;
constexpr unsigned PROGRESS_STEP = 100;
constexpr unsigned ONLINE_PACKETS_PER_RUN = 50;
constexpr unsigned long PARAMETERS_RETRY_MS = 3000;
constexpr unsigned long UPLOAD_RESEND_MS = 100;

void raise(Flag& flag) {
  if (&flag != &broadcastReceived) ringAnswers.fetch_add(1, std::memory_order_relaxed);
  flag.store(1, std::memory_order_release);
}

bool isRaised(const Flag& flag) { return flag.load(std::memory_order_acquire) != 0; }

void lower(Flag& flag) { flag.store(0, std::memory_order_relaxed); }

// Lowers a raised flag; true when it was raised. One step, so that a raise
// that comes meanwhile is either taken here, with what it announces, or stays.
bool takeFlag(Flag& flag) { return isRaised(flag) && flag.exchange(0, std::memory_order_acq_rel) != 0; }

struct RingMessage {
  UCHAR byte[8];
};

std::uint64_t packMessage(const UCHAR* bytes) {
  std::uint64_t packed = 0;
  for (int k = 7; k >= 0; --k) packed = (packed << 8) | bytes[k];
  return packed;
}

RingMessage unpackMessage(std::uint64_t packed) {
  RingMessage message;
  for (UCHAR& b : message.byte) {
    b = static_cast<UCHAR>(packed & 0xFF);
    packed >>= 8;
  }
  return message;
}

// The number of ring messages so far and the last of them.
ULONG readRingMessage(RingMessage& message) {
  for (;;) {
    const ULONG before = ringMessageSequence.load();
    const std::uint64_t copy = ackDataMessage.load();
    if (before % 2 == 0 && ringMessageSequence.load() == before) {
      message = unpackMessage(copy);
      return before / 2;
    }
  }
}

// Takes ackDataReceived together with the message that raised it: a message
// that comes while it is read raises the flag again, and is not taken twice.
bool takeRingMessage(RingMessage& message) {
  if (!takeFlag(ackDataReceived)) return false;
  const ULONG number = readRingMessage(message);
  if (number <= ringMessagesTaken) return false;
  ringMessagesTaken = number;
  return true;
}

// The burst packets that came since the last one taken. A packet whose entry
// was overwritten before it was taken is counted without its channel byte.
struct BurstPacket {
  bool known;
  UCHAR channelByte;
};

bool takeBurstPacket(BurstPacket& packet) {
  lower(burstDataRecv);
  if (burstPacketsTaken == burstPacketsReceived.load(std::memory_order_acquire)) return false;
  const std::uint32_t entry =
      burstQueue[burstPacketsTaken % BURST_QUEUE_SIZE].load(std::memory_order_acquire);
  packet.known = entry >> 8 == (burstPacketsTaken & 0xFFFFFF);
  packet.channelByte = static_cast<UCHAR>(entry & 0xFF);
  ++burstPacketsTaken;
  return true;
}

void sendAcknowledged(const UCHAR (&message)[8]) {
  UCHAR copy[8];
  std::memcpy(copy, message, sizeof copy);
  ANT_SendAcknowledgedData(0, copy);
}

void sendCommand(char command) {
  const UCHAR message[8] = {static_cast<UCHAR>(command), 0, 0, 0, 0, 0, 0, 0};
  sendAcknowledged(message);
}

void printLine(const char* text) { std::printf("%s\n", text); }

void printState(const char* name) { std::printf("Current state = %s\n", name); }

bool timeLimitPassed(std::time_t start) {
  return std::time(nullptr) - start > std::time_t{TIME_LIMIT_SECONDS};
}

// State 0 of the handshake: once the ring is heard, send the command and wait
// for its delivery in state 1.
void sendCommandWhenHeard(char command, const char* stateOneName) {
  if (!takeFlag(broadcastReceived)) return;
  sendCommand(command);
  currentState = 1;
  printState(stateOneName);
}

// State 1 of the handshake: once the command is delivered, go to the next state.
void enterWhenDelivered(UCHAR nextState, const char* nextStateName) {
  if (!takeFlag(ackForCommandReceived)) return;
  currentState = nextState;
  printState(nextStateName);
}

}  // namespace

// ---------------------------------------------------------------------------
// Program entry and history sequence

namespace {

constexpr int EXIT_STICK_NOT_OPENED = 2;

UCHAR argumentByte(const char* text) { return static_cast<UCHAR>(std::strtol(text, nullptr, 10)); }

const char* const helpText =
    "Usage: ringlink [DEVICE CHANNEL_TYPE]\n"
    "  or:  ringlink --help | --version\n"
    "Downloads the stored heart-rate history of the ring through an ANT USB stick\n"
    "into history.csv in the current folder.\n"
    "\n"
    "  DEVICE        the stick's device number (default 0), taken only when both\n"
    "                arguments are given\n"
    "  CHANNEL_TYPE  read, without effect\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "The run asks for Enter twice (take the finger out of the ring and let it fall\n"
    "asleep; put the ring on), wakes the ring, downloads its history and waits for\n"
    "one more key. The stick's ANT library is loaded at run time by its file name,\n"
    "%s.\n"
    "\n"
    "Exit status: 0 at the end of the run, also when the transfer failed or the ANT\n"
    "library cannot be loaded; 1 when the stick refuses a configuration step; 2 when\n"
    "the stick cannot be opened.\n";

// "--help" or "--version" as the only argument: prints the answer, true.
bool answeredRequest(int argc, char* argv[]) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::printf(helpText, platform::antLibraryName);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("ringlink %s\n", RINGLINK_VERSION);
    return true;
  }
  return false;
}

}  // namespace

void waitForKey() {
  std::fflush(stdout);
  std::getchar();
}

void registerCallbacks() {
  ANT_AssignResponseFunction(Test_ResponseCallback, aucResponseBuffer);
  ANT_AssignChannelEventFunction(0, Test_ChannelCallback, aucChannelBuffer);
}

void PrintMenu() {
  static const char* const lines[] = {
      "m - Print this menu",   "h - Get history",    "s - Start online data",   "S - Stop online data",
      "p - Set parameters",    "P - Get parameters", "u - Upload new firmware", "q - Quit",
  };
  std::printf("\n");
  for (const char* line : lines) printLine(line);
  std::printf("\n");
  std::fflush(stdout);
}

void clearNotifications() {
  for (Flag* flag : {&broadcastReceived, &ackForCommandReceived, &ackForDataReceived, &ackDataReceived,
                     &burstDataRecv, &burstStarted})
    lower(*flag);
  RingMessage last;
  ringMessagesTaken = readRingMessage(last);
  burstPacketsTaken = burstPacketsReceived.load(std::memory_order_acquire);
}

void resetHistoryDownload() {
  history_transfer_err = 0;
  globalState = OP_HISTORY;
  currentState = 0;
  numHistorySections = 0;
  currentHistSection = 0;
  percentageHist = 0;
  histPacketLost = 0;
  lower(burstDataRecv);
  burstPacketsTaken = burstPacketsReceived.load(std::memory_order_acquire);
  lower(ackForCommandReceived);
  lower(broadcastReceived);
  lower(ackDataReceived);
}

void runHistorySequence() {
  printLine("Configuring the module...");
  ant_mode = 2;
  configureModule(ant_mode);

  history_transfer_err = 0;
  globalState = OP_HISTORY_COMMAND;
  currentState = 0;
  sendHistoryCommand();

  ant_mode = 1;
  configureModule(ant_mode);
  printLine("\nStarting history transfer (you can remove the finger if you want)...");
  bDone = FALSE;
  bDisplay = TRUE;

  resetHistoryDownload();

  const std::time_t startTime = std::time(nullptr);
  GetHistory();
  const std::time_t endTime = std::time(nullptr);
  if (numHistorySections.load(std::memory_order_acquire) > HISTORY_SECTIONS - 1 && outputFileError.empty())
    std::printf("History successfully transfered in %d seconds\n", static_cast<int>(endTime - startTime));
}

int ringlinkMain(int argc, char* argv[]) {
  if (answeredRequest(argc, argv)) return 0;
  UCHAR ucDeviceNumber = 0;
  UCHAR ucChannelType = 1;
  if (argc > 2) {
    ucDeviceNumber = argumentByte(argv[1]);
    ucChannelType = argumentByte(argv[2]);
  }
  (void)ucChannelType;  // read from the command line, no effect on the run

  if (!ANT_Load()) {
    printLine("Failed to load ANT Library");
    const std::string reason = ANT_LoadFailureReason("ringlink");
    if (!reason.empty()) std::fprintf(stderr, "ringlink: %s\n", reason.c_str());
    return 0;
  }
  const BOOL bStatus = ANT_Init(ucDeviceNumber, 57600);
  if (!bStatus) {
    std::fprintf(stderr, "ringlink: ANT stick %u could not be opened (bStatus is FALSE)\n", ucDeviceNumber);
    return EXIT_STICK_NOT_OPENED;
  }
  registerCallbacks();

  printLine("\nRemove the finger from the ring and wait it goes in sleep, then press enter");
  waitForKey();
  printLine("Now insert the ring and press enter within 15 seconds");
  waitForKey();

  runHistorySequence();

  waitForKey();
  ANT_Close();
  return 0;
}

// ---------------------------------------------------------------------------
// Channel configuration

namespace {

struct ChannelSettings {
  UCHAR* networkKey;
  UCHAR deviceType;
  USHORT period;
};

constexpr UCHAR RING_RF_FREQUENCY = 0x39;

ChannelSettings settingsForMode(UCHAR mode) {
  if (mode == 1) return {userNetworkKey, 0x81, 682};
  return {antNetworkKey, 0x78, 8070};
}

[[noreturn]] void stickProblem() {
  printLine("Problem with the ANT stick, try unplug and plug it again!");
  waitForKey();
  std::exit(1);
}

void require(BOOL stepResult) {
  if (!stepResult) stickProblem();
}

}  // namespace

void configureModule(UCHAR mode) {
  const ChannelSettings settings = settingsForMode(mode);
  ANT_ResetSystem();
  ANT_Nap(1000);
  require(ANT_SetNetworkKey(0, settings.networkKey));
  require(ANT_AssignChannel(0, 0, 0));
  require(ANT_SetChannelId(0, 0, settings.deviceType, 0));
  require(ANT_SetChannelRFFreq(0, RING_RF_FREQUENCY));
  require(ANT_SetChannelPeriod(0, settings.period));
  require(ANT_OpenChannel(0));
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
    printLine("communication not good, please bring the ring near the ant usb stick...");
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
    printLine("Transfer error! Try again...");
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
  const ULONG sequence = ringMessageSequence.load();
  ringMessageSequence.store(sequence + 1);
  ackDataMessage.store(packMessage(buffer + 1));
  ringMessageSequence.store(sequence + 2);
  raise(ackDataReceived);
}

void receiveBurstPacket(const UCHAR* buffer) {
  if (globalState.load() != OP_HISTORY) return;
  const ULONG number = burstPacketsReceived.load(std::memory_order_relaxed);
  burstQueue[number % BURST_QUEUE_SIZE].store((number & 0xFFFFFF) << 8 | buffer[0],
                                              std::memory_order_relaxed);
  burstPacketsReceived.store(number + 1, std::memory_order_release);
  raise(burstDataRecv);
}

// Which flag a completed acknowledged transmission raises, by selector and state.
struct TransmitCompletion {
  UCHAR selector;
  UCHAR state;
  Flag* flag;
};

const TransmitCompletion transmitCompletions[] = {
    {OP_HISTORY, 1, &ackForCommandReceived},          {OP_ONLINE_START, 1, &ackForCommandReceived},
    {OP_ONLINE_STOP, 1, &ackForCommandReceived},      {OP_SET_PARAMETERS, 1, &ackForCommandReceived},
    {OP_SET_PARAMETERS, 2, &ackForDataReceived},      {OP_GET_PARAMETERS, 1, &ackForCommandReceived},
    {OP_FIRMWARE_UPLOAD, 1, &ackForCommandReceived},  {OP_FIRMWARE_UPLOAD, 3, &ackForDataReceived},
    {OP_FIRMWARE_UPLOAD, 5, &ackForDataReceived},     {OP_FIRMWARE_UPLOAD, 8, &ackForDataReceived},
    {OP_HISTORY_COMMAND, 1, &ackForCommandReceived},
};

void transmissionCompleted() {
  ringMessagesBeforeCompletion.store(ringMessageSequence.load() / 2);
  const UCHAR selector = globalState.load();
  const UCHAR state = currentState.load();
  for (const TransmitCompletion& completion : transmitCompletions)
    if (completion.selector == selector && completion.state == state) raise(*completion.flag);
}

void broadcastStep() {
  aucTransmitBuffer[0] = ucIncrement++;
  ANT_SendBroadcastData(0, aucTransmitBuffer);
  if (bDisplay) {
    std::printf("Tx:(%d): [%02x],[%02x],[%02x],[%02x],[%02x],[%02x],[%02x],[%02x]\n", 0, aucTransmitBuffer[0],
                aucTransmitBuffer[1], aucTransmitBuffer[2], aucTransmitBuffer[3], aucTransmitBuffer[4],
                aucTransmitBuffer[5], aucTransmitBuffer[6], aucTransmitBuffer[7]);
  } else {
    std::printf("Tx: %c\r", ac[iIndex]);
    std::fflush(stdout);
    iIndex = (iIndex + 1) % 4;
  }
}

void displayFlaggedIdentity(const UCHAR* buffer) {
  if (!bDisplay || (buffer[9] & 0x80) == 0) return;
  const unsigned usDeviceNumber = buffer[10] | (buffer[11] << 8);
  std::printf("Chan ID(%u/%u/%u) - ", usDeviceNumber, buffer[12], buffer[13]);
}

void displayExtendedIdentity(UCHAR ucEvent, const UCHAR* buffer) {
  if (!bDisplay) return;
  const unsigned usDeviceNumber = buffer[1] | (buffer[2] << 8);
  std::printf("Chan ID(%u/%u/%u) ", usDeviceNumber, buffer[3], buffer[4]);
  if (ucEvent == EVENT_RX_EXT_ACKNOWLEDGED)
    std::printf("- Acked Rx:(%u): ", buffer[0]);
  else if (ucEvent == EVENT_RX_EXT_BURST_PACKET)
    std::printf("- Burst(0x%02x) Rx:(%u): ", (buffer[0] & 0xE0) >> 5, buffer[0] & 0x1F);
  else
    std::printf("- Rx:(%u): ", buffer[0]);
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
      std::printf("Burst recieve has failed\n");
      std::printf("Seq. num = 0x%03x\n", (buffer[0] & 0xE0) >> 5);
      break;
    case EVENT_TRANSFER_TX_COMPLETED:
      transmissionCompleted();
      break;
    case EVENT_CHANNEL_CLOSED:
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
    "CAPABILITIES_NO_RX_CHANNELS",   "CAPABILITIES_NO_TX_CHANNELS",   "CAPABILITIES_NO_RX_MESSAGES",
    "CAPABILITIES_NO_TX_MESSAGES",   "CAPABILITIES_NO_ACKD_MESSAGES", "CAPABILITIES_NO_BURST_TRANSFER",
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
    "CAPABILITIES_LED_ENABLED",         "CAPABILITIES_EXT_MESSAGE_ENABLED", "CAPABILITIES_SCAN_MODE_ENABLED",
    "CAPABILITIES_RESERVED",            "CAPABILITIES_PROX_SEARCH_ENABLED", "CAPABILITIES_EXT_ASSIGN_ENABLED",
    "CAPABILITIES_FREE_1",              "CAPABILITIES_FIT1_ENABLED",
};

void reportResponse(const UCHAR* buffer) {
  const UCHAR answered = buffer[1];
  const UCHAR code = buffer[2];
  if (code == RESPONSE_NO_ERROR) {
    if (answered == MESG_UNASSIGN_CHANNEL_ID) bDone = TRUE;
    if (answered == MESG_RX_EXT_MESGS_ENABLE_ID) printLine("Extended messages enabled");
    return;
  }
  for (const ResponseText& response : responseTexts) {
    if (response.code == code) {
      printLine(response.text);
      return;
    }
  }
  std::printf("Unknown Error Code %u to message %u\n", code, answered);
}

template <unsigned N>
void printSetBits(UCHAR bits, const char* const (&names)[N]) {
  for (unsigned bit = 0; bit < N; ++bit)
    if (bits & (1u << bit)) printLine(names[bit]);
}

void reportCapabilities(const UCHAR* buffer) {
  printLine("CAPABILITIES:");
  std::printf("   Max ANT Channels: %u\n", buffer[0]);
  std::printf("   Max ANT Networks: %u\n", buffer[1]);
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
      const int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(buffer), ANT_CALLBACK_BUFFER_SIZE));
      std::printf("VERSION: %.*s\n", length, reinterpret_cast<const char*>(buffer));
      break;
    }
    case MESG_RESPONSE_EVENT_ID:
      reportResponse(buffer);
      break;
    case MESG_CHANNEL_ID_ID:
      std::printf("CHANNEL ID: (%u/%u/%u)\n", buffer[1] | (buffer[2] << 8), buffer[3], buffer[4]);
      break;
    case MESG_CHANNEL_STATUS_ID:
      printLine("Got Status");
      std::printf("STATUS: %s\n", astrStatus[buffer[1] & 3]);
      break;
    case MESG_CAPABILITIES_ID:
      reportCapabilities(buffer);
      break;
    default:
      break;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// History command phase and history download

void sendHistoryCommand() {
  bool stopLoop = false;
  std::time_t start = std::time(nullptr);
  while (!stopLoop && !stopRequested.load()) {
    switch (currentState.load()) {
      case 0:
        if (isRaised(broadcastReceived) || isRaised(ackDataReceived)) {
          lower(broadcastReceived);
          lower(ackDataReceived);
          sendCommand('h');
          currentState = 1;
          start = std::time(nullptr);
        } else if (timeLimitPassed(start)) {
          printLine("Cannot reach ring...");
          stopLoop = true;
          history_transfer_err = 1;
        }
        break;
      case 1:
        if (takeFlag(ackForCommandReceived)) {
          stopLoop = true;
        } else if (timeLimitPassed(start)) {
          printLine("Cannot reach ring...");
          stopLoop = true;
          history_transfer_err = 1;
        }
        break;
      default:
        break;
    }
  }
}

namespace {

constexpr UCHAR HISTORY_WAITING_BROADCAST = 0;
constexpr UCHAR HISTORY_WAITING_COMMAND_ACK = 1;
constexpr UCHAR HISTORY_WAITING_BURST_PACKET = 2;
constexpr UCHAR HISTORY_WAITING_SECTION = 3;

ULONG historyPercentage(ULONG sections) { return 100 * sections / HISTORY_SECTIONS; }

// The file is written in text mode under a temporary name; reports why
// when it cannot be created.
bool createdOrReported(const OutputFile& file, const std::string& fileName) {
  outputFileError.clear();
  if (file.stream() != nullptr) return true;
  std::printf("Cannot create %s: %s\n", fileName.c_str(), std::strerror(file.error()));
  outputFileError = file.message();
  return false;
}

// Moves the complete file into place; reports why when its contents did
// not reach it.
bool storedOrReported(OutputFile& file, const std::string& fileName) {
  if (file.commit()) return true;
  std::printf("Cannot write %s: %s\n", fileName.c_str(), std::strerror(file.error()));
  outputFileError = file.message();
  return false;
}

void downloadFailed() {
  printLine("Transfer not completed! Try again...");
  currentState = HISTORY_END_STATE;
  history_transfer_err = 1;
}

void historySectionStep() {
  const ULONG sections = numHistorySections.load(std::memory_order_acquire);
  if (sections % PROGRESS_STEP == 0) {
    percentageHist = historyPercentage(sections);
    std::printf("%u%%\n", percentageHist);
  }
  if (sections > HISTORY_SECTIONS - 1) {
    std::printf("100%% (finish)\n");
    currentState = HISTORY_END_STATE;
  }
}

void writeHistoryFile(FILE* fp, ULONG sections) {
  const platform::LocalTime t = platform::localTimeNow();
  std::fprintf(fp, "%02d-%02d-%04d (GG-MM-YYYY) %02d:%02d:%02d.%03d (HH:MM:SS.MMM)\n", t.day, t.month, t.year,
               t.hour, t.minute, t.second, t.milliseconds);
  std::fprintf(fp, "saved %u%% of data (about %u minutes of HR history)\n", historyPercentage(sections),
               (7 * sections / 6 * 20) / 60);
  std::fprintf(fp, "starting valid data at %u, most recent value at the end\n",
               16382 - HISTORY_SECTION_BYTES * sections);
  std::fprintf(fp, "history format:\n");
  std::fprintf(fp,
               "- contains heart rates, movement, energy,  flags (time as "
               "year,month,hour,day,seconds,minutes)\n");
  std::fprintf(fp, "- most of the time the hearth rates, movement, energy are saved, flags only when sleeping\n");
  std::fprintf(fp,
               "- heart rates, movement, energy are represented with 6 bytes (2 for each one in sequence) and "
               "saved every 20 seconds\n");
  std::fprintf(fp, "- sequence: HR, HR, movement, movement, energy, energy\n");
  // The intake goes on after the download has ended: sections beyond the
  // count read before writing are left out, as the header says.
  const unsigned counted = HISTORY_SECTION_BYTES * sections;
  for (unsigned i = HISTORY_BYTES; i-- > 0;)
    std::fprintf(fp, "%u\n", i < counted ? historyData[i].load(std::memory_order_relaxed) : 0u);
}

}  // namespace

void GetHistory() {
  OutputFile file(historyFileName);
  if (!createdOrReported(file, historyFileName)) {
    // Data that cannot be kept is not downloaded.
    currentState = HISTORY_END_STATE;
    history_transfer_err = 1;
    return;
  }
  bool stopLoop = false;
  std::time_t start = std::time(nullptr);
  while (!stopLoop && !stopRequested.load()) {
    switch (currentState.load()) {
      case HISTORY_WAITING_BROADCAST:
        if (takeFlag(broadcastReceived)) {
          sendCommand('h');
          currentState = HISTORY_WAITING_COMMAND_ACK;
          start = std::time(nullptr);
        } else if (timeLimitPassed(start)) {
          downloadFailed();
        }
        break;
      case HISTORY_WAITING_COMMAND_ACK:
        if (takeFlag(ackForCommandReceived)) {
          currentState = HISTORY_WAITING_SECTION;
          start = std::time(nullptr);
        } else if (timeLimitPassed(start)) {
          downloadFailed();
        }
        break;
      case HISTORY_WAITING_SECTION:
        if (takeFlag(ackDataReceived)) {
          historySectionStep();
          start = std::time(nullptr);
        } else if (timeLimitPassed(start)) {
          downloadFailed();
        }
        break;
      case HISTORY_END_STATE:
        stopLoop = true;
        break;
      default:
        break;
    }
  }
  const ULONG sections = numHistorySections.load(std::memory_order_acquire);
  writeHistoryFile(file.stream(), sections);
  if (storedOrReported(file, historyFileName))
    std::printf("\nData stored to file %s (%u%%)\n", historyFileName.c_str(), historyPercentage(sections));
  else
    history_transfer_err = 1;
}

// ---------------------------------------------------------------------------
// Burst history download

void GetHistoryBurst() {
  OutputFile file(historyFileName);
  if (!createdOrReported(file, historyFileName)) {
    currentState = HISTORY_END_STATE;
    return;
  }
  bool stopLoop = false;
  printState("HISTORY_WAITING_BROADCAST");
  while (!stopLoop && !stopRequested.load()) {
    switch (currentState.load()) {
      case HISTORY_WAITING_BROADCAST:
        sendCommandWhenHeard('h', "HISTORY_WAITING_COMMAND_ACK");
        break;
      case HISTORY_WAITING_COMMAND_ACK:
        enterWhenDelivered(HISTORY_WAITING_BURST_PACKET, "HISTORY_WAITING_BURST_PACKET");
        break;
      case HISTORY_WAITING_BURST_PACKET: {
        BurstPacket packet;
        if (takeBurstPacket(packet)) {
          --numHistoryPackets;
          std::printf("packet %u\n", numHistoryPackets);
          if (packet.known)
            std::printf("Seq. num = 0x%03x\n", (packet.channelByte & 0xE0) >> 5);
          else
            printLine("Seq. num unknown: the packets came faster than they were shown");
          if (numHistoryPackets == 0) {
            currentState = HISTORY_END_STATE;
            printState("HISTORY_END_STATE");
          }
        }
        break;
      }
      case HISTORY_END_STATE:
        stopLoop = true;
        break;
      default:
        break;
    }
  }
  storedOrReported(file, historyFileName);
}

// ---------------------------------------------------------------------------
// Online data

namespace {

constexpr UCHAR GET_ONLINE_WAITING_BROADCAST = 0;
constexpr UCHAR GET_ONLINE_WAITING_COMMAND_ACK = 1;
constexpr UCHAR GET_ONLINE_WAITING_DATA_PACKET = 2;
constexpr UCHAR GET_ONLINE_END_STATE = 3;

struct OnlineSample {
  ULONG currentSensor;
  ULONG currentPulseLen;
  ULONG currentHR;
};

OnlineSample decodeSample(const UCHAR* bytes) {
  return {bytes[0] + 256u * (bytes[1] & 0x03u), bytes[1] & 0xFCu, bytes[2]};
}

ULONG decodeAmbientLight(const RingMessage& message) { return message.byte[6] + 256u * message.byte[7]; }

void printSample(FILE* fp, const OnlineSample& sample) {
  std::fprintf(fp, "%u,%u,%u\n", sample.currentSensor, sample.currentHR, sample.currentPulseLen);
}

// States 0 and 1 of both start transactions: the handshake with "s".
void onlineHandshakeStep(UCHAR state) {
  if (state == GET_ONLINE_WAITING_BROADCAST)
    sendCommandWhenHeard('s', "GET_ONLINE_WAITING_COMMAND_ACK");
  else if (state == GET_ONLINE_WAITING_COMMAND_ACK)
    enterWhenDelivered(GET_ONLINE_WAITING_DATA_PACKET, "GET_ONLINE_WAITING_DATA_PACKET");
}

void logOnlineMessage(FILE* fp, const RingMessage& message) {
  std::printf("packet %u received\n", ++numOnlinePackets);
  if (numOnlinePackets > ONLINE_PACKETS_PER_RUN - 1) {
    currentState = GET_ONLINE_END_STATE;
    printState("GET_ONLINE_END_STATE");
  }
  std::printf("low = %u\n", message.byte[0]);
  std::printf("high = %u\n", message.byte[1]);
  printSample(fp, decodeSample(message.byte));
  printSample(fp, decodeSample(message.byte + 3));
}

void showOnlineMessage(const RingMessage& message) {
  std::printf("packet %u received\n", ++numOnlinePackets);
  std::printf("%.2x:%.2x:%.2x\n", message.byte[0], message.byte[1], message.byte[2]);
  printSample(stdout, decodeSample(message.byte));
  printSample(stdout, decodeSample(message.byte + 3));
  std::printf("%u\n", decodeAmbientLight(message));
}

}  // namespace

namespace {

// The loop of both start transactions: the handshake with "s", then each
// message handed to the message step, until the end state.
template <typename MessageStep>
void runOnlineLoop(MessageStep messageStep) {
  bool stopLoop = false;
  printState("GET_ONLINE_WAITING_BROADCAST");
  while (!stopLoop && !stopRequested.load()) {
    const UCHAR state = currentState.load();
    RingMessage message;
    if (state == GET_ONLINE_WAITING_DATA_PACKET) {
      if (takeRingMessage(message)) messageStep(message);
    } else if (state == GET_ONLINE_END_STATE) {
      stopLoop = true;
    } else {
      onlineHandshakeStep(state);
    }
    ANT_Nap(0);
  }
}

}  // namespace

void GetOnlineData() {
  OutputFile file(onlineDataFileName);
  if (!createdOrReported(file, onlineDataFileName)) return;
  FILE* fp = file.stream();
  runOnlineLoop([fp](const RingMessage& message) { logOnlineMessage(fp, message); });
  storedOrReported(file, onlineDataFileName);
}

void GetOnlineDataContinuous() { runOnlineLoop(showOnlineMessage); }

void stopOnlineData() {
  constexpr UCHAR STOP_ONLINE_WAITING_BROADCAST = 0;
  constexpr UCHAR STOP_ONLINE_WAITING_COMMAND_ACK = 1;
  constexpr UCHAR STOP_ONLINE_END_STATE = 3;
  bool stopLoop = false;
  printState("STOP_ONLINE_WAITING_BROADCAST");
  while (!stopLoop && !stopRequested.load()) {
    switch (currentState.load()) {
      case STOP_ONLINE_WAITING_BROADCAST:
        sendCommandWhenHeard('S', "STOP_ONLINE_WAITING_COMMAND_ACK");
        break;
      case STOP_ONLINE_WAITING_COMMAND_ACK:
        enterWhenDelivered(STOP_ONLINE_END_STATE, "STOP_ONLINE_END_STATE");
        break;
      case STOP_ONLINE_END_STATE:
        stopLoop = true;
        break;
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Parameters

void SendParameters() {
  constexpr UCHAR SET_PARAMETERS_WAITING_BROADCAST = 0;
  constexpr UCHAR SET_PARAMETERS_WAITING_COMMAND_ACK = 1;
  constexpr UCHAR SET_PARAMETERS_WAITING_DATA_ACK = 2;
  constexpr UCHAR SET_PARAMETERS_END_STATE = 3;
  bool stopLoop = false;
  printState("SET_PARAMETERS_WAITING_BROADCAST");
  while (!stopLoop && !stopRequested.load()) {
    switch (currentState.load()) {
      case SET_PARAMETERS_WAITING_BROADCAST:
        sendCommandWhenHeard('p', "SET_PARAMETERS_WAITING_COMMAND_ACK");
        break;
      case SET_PARAMETERS_WAITING_COMMAND_ACK:
        if (takeFlag(ackForCommandReceived)) {
          sendAcknowledged(aucParamsBuffer);
          currentState = SET_PARAMETERS_WAITING_DATA_ACK;
          printState("SET_PARAMETERS_WAITING_DATA_ACK");
        }
        break;
      case SET_PARAMETERS_WAITING_DATA_ACK:
        if (takeFlag(ackForDataReceived)) {
          currentState = SET_PARAMETERS_END_STATE;
          printState("SET_PARAMETERS_END_STATE");
        }
        break;
      case SET_PARAMETERS_END_STATE:
        stopLoop = true;
        break;
      default:
        break;
    }
    ANT_Nap(0);
  }
}

namespace {

void printParameters(const RingMessage& message) {
  std::printf("HR min = %u\n", message.byte[0]);
  std::printf("HR max = %u\n", message.byte[1]);
  std::printf("HR low 2 middle = %u\n", message.byte[2]);
  std::printf("HR middle 2 high = %u\n", message.byte[3]);
  std::printf("Flags = 0x%.4x\n", message.byte[4] + 256u * message.byte[5]);
}

}  // namespace

void GetParameters() {
  constexpr UCHAR GET_PARAMETERS_WAITING_BROADCAST = 0;
  constexpr UCHAR GET_PARAMETERS_WAITING_COMMAND_ACK = 1;
  constexpr UCHAR GET_PARAMETERS_WAITING_DATA_PACKET = 2;
  constexpr UCHAR GET_PARAMETERS_END_STATE = 3;
  bool stopLoop = false;
  printState("GET_PARAMETERS_WAITING_BROADCAST");
  while (!stopLoop && !stopRequested.load()) {
    switch (currentState.load()) {
      case GET_PARAMETERS_WAITING_BROADCAST:
        sendCommandWhenHeard('P', "GET_PARAMETERS_WAITING_COMMAND_ACK");
        break;
      case GET_PARAMETERS_WAITING_COMMAND_ACK:
        enterWhenDelivered(GET_PARAMETERS_WAITING_DATA_PACKET, "GET_PARAMETERS_WAITING_DATA_PACKET");
        break;
      case GET_PARAMETERS_WAITING_DATA_PACKET: {
        RingMessage message;
        if (takeRingMessage(message)) {
          printParameters(message);
          std::memcpy(aucParamsReceived, message.byte, sizeof aucParamsReceived);
          currentState = GET_PARAMETERS_END_STATE;
          printState("GET_PARAMETERS_END_STATE");
        } else {
          platform::sleepMilliseconds(PARAMETERS_RETRY_MS);
          sendCommand('P');
          currentState = GET_PARAMETERS_WAITING_COMMAND_ACK;
          printState("GET_PARAMETERS_WAITING_COMMAND_ACK");
        }
        break;
      }
      case GET_PARAMETERS_END_STATE:
        stopLoop = true;
        break;
      default:
        break;
    }
    ANT_Nap(0);
  }
}

// ---------------------------------------------------------------------------
// Firmware upload

namespace {

constexpr UCHAR UPLOAD_WAITING_BROADCAST = 0;
constexpr UCHAR UPLOAD_WAITING_COMMAND_ACK = 1;
constexpr UCHAR UPLOAD_WAITING_BROADCAST_BOOTLOADER = 2;
constexpr UCHAR UPLOAD_WAITING_START_TOKEN_ACK = 3;
constexpr UCHAR UPLOAD_WAITING_PAGE_TOKEN = 4;
constexpr UCHAR UPLOAD_WAITING_SECTION_ACK = 5;
constexpr UCHAR UPLOAD_WAITING_PIC_ID = 6;
constexpr UCHAR UPLOAD_END_TOKEN = 7;
constexpr UCHAR UPLOAD_WAITING_END_TOKEN_ACK = 8;
constexpr UCHAR UPLOAD_END_STATE = 9;

const char* const uploadStateNames[] = {
    "UPLOAD_WAITING_BROADCAST",   "UPLOAD_WAITING_COMMAND_ACK", "UPLOAD_WAITING_BROADCAST_BOOTLOADER",
    "UPLOAD_WAITING_START_TOKEN_ACK", "UPLOAD_WAITING_PAGE_TOKEN", "UPLOAD_WAITING_SECTION_ACK",
    "UPLOAD_WAITING_PIC_ID",      "UPLOAD_END_TOKEN",           "UPLOAD_WAITING_END_TOKEN_ACK",
    "UPLOAD_END_STATE",
};

constexpr UCHAR START_TOKEN = 0xC1;
constexpr UCHAR PIC_ID = 0x71;
constexpr UCHAR PAGE_TOKEN = 0x4B;
constexpr unsigned SECTION_BYTES = 8;
constexpr unsigned LAST_SECTION_OFFSET = 96;

void enterUploadState(UCHAR state) {
  currentState = state;
  printState(uploadStateNames[state]);
}

void printPacketLine(const BTPacket& packet, UCHAR currPacket) {
  if (packet.data[3] == 0xFE)
    std::printf("curr packet (erase) = %u\n", currPacket);
  else if (packet.data[3] == 0x60)
    std::printf("curr packet (write) = %u\n", currPacket);
}

// Sends the 8 bytes of the packet from offset index; the last section is
// filled up with zeros.
void sendSection(const BTPacket& packet, UCHAR index) {
  UCHAR section[SECTION_BYTES] = {0};
  for (unsigned k = 0; k < SECTION_BYTES && index + k < BTPacket::Size; ++k) section[k] = packet.data[index + k];
  sendAcknowledged(section);
}

void sendToken(UCHAR token) {
  const UCHAR message[8] = {token, 0, 0, 0, 0, 0, 0, 0};
  sendAcknowledged(message);
}

using Clock = std::chrono::steady_clock;

// True, with the clock started again, when the acknowledgement of the message
// sent at sentAt stayed away for the whole wait.
bool resendDue(Clock::time_point& sentAt) {
  const Clock::time_point now = Clock::now();
  if (now - sentAt < std::chrono::milliseconds(UPLOAD_RESEND_MS)) return false;
  sentAt = now;
  return true;
}

bool sameMessage(const RingMessage& a, const RingMessage& b) {
  return std::equal(a.byte, a.byte + 8, b.byte);
}

// Number of ring messages so far.
ULONG ringMessagesHeard() { return ringMessageSequence.load() / 2; }

// Ends the upload where the bootloader may have taken a section twice.
void stopUploadAtPacket(std::size_t packet, std::size_t packets) {
  std::printf(
      "Upload stopped in packet %zu of %zu: the ring asked for the next packet before this one was through, "
      "so its bootloader may have taken a section twice.\n",
      packet + 1, packets);
  std::printf(
      "The ring now holds the first %zu packets as sent; packet %zu may be rejected or written wrongly, "
      "the rest was not sent and the bootloader waits for more. Run the upload again.\n",
      packet, packet + 1);
  upload_transfer_err = UPLOAD_STOPPED;
  enterUploadState(UPLOAD_END_STATE);
}

// True when the PIC id is the expected one.
bool checkPicId(const RingMessage& message) {
  for (UCHAR b : message.byte) std::printf("Received: 0x%.2x\n", b);
  if (message.byte[0] == PIC_ID) {
    printLine("pic id received correctly!");
    return true;
  }
  printLine("wrong pic id!");
  return false;
}

}  // namespace

void UploadFirmware() {
  upload_transfer_err = 0;
  uploadPacketsDone = 0;
  if (store.empty()) {
    printLine("No firmware packets to upload: load a HEX file and build its packets first.");
    upload_transfer_err = UPLOAD_NOTHING_SENT;
    return;
  }
  const UCHAR aucTempBuffer2[8] = {0x95, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};
  PacketStore::const_iterator it = store.begin();
  UCHAR index = 0;
  UCHAR currPacket = 0;
  bool stopLoop = false;
  Clock::time_point sentAt;
  RingMessage picId{};
  // Ring messages that came before the first section of the current packet
  // was acknowledged: its page token and that token sent again.
  ULONG heardBeforePacket = 0;

  printPacketLine(*it, currPacket);
  printState(uploadStateNames[UPLOAD_WAITING_BROADCAST]);
  while (!stopLoop && !stopRequested.load()) {
    RingMessage message;
    switch (currentState.load()) {
      case UPLOAD_WAITING_BROADCAST:
        sendCommandWhenHeard('u', uploadStateNames[UPLOAD_WAITING_COMMAND_ACK]);
        break;
      case UPLOAD_WAITING_COMMAND_ACK:
        if (takeFlag(ackForCommandReceived)) {
          configureModule(1);
          enterUploadState(UPLOAD_WAITING_BROADCAST_BOOTLOADER);
        }
        break;
      case UPLOAD_WAITING_BROADCAST_BOOTLOADER:
        if (takeFlag(broadcastReceived)) {
          platform::sleepMilliseconds(UPLOAD_RESEND_MS);
          ringMessagesTaken = ringMessagesHeard();  // what came before the start token does not answer it
          sendToken(START_TOKEN);
          sentAt = Clock::now();
          enterUploadState(UPLOAD_WAITING_START_TOKEN_ACK);
        }
        break;
      case UPLOAD_WAITING_START_TOKEN_ACK:
        if (takeFlag(ackForDataReceived)) {
          enterUploadState(UPLOAD_WAITING_PIC_ID);
        } else if (resendDue(sentAt)) {
          sendToken(START_TOKEN);
        }
        break;
      case UPLOAD_WAITING_PAGE_TOKEN:
        if (takeRingMessage(message)) {
          // The PIC id sent again, as the stick's acknowledgement of it was lost.
          if (it == store.begin() && sameMessage(message, picId)) break;
          printLine(message.byte[0] == PAGE_TOKEN ? "#" : "!");
          sendSection(*it, index);
          sentAt = Clock::now();
          enterUploadState(UPLOAD_WAITING_SECTION_ACK);
        }
        break;
      case UPLOAD_WAITING_SECTION_ACK: {
        // Read before the flag: a message counted here came before any
        // acknowledgement that the flag does not show yet.
        const ULONG heard = ringMessagesHeard();
        if (takeFlag(ackForDataReceived)) {
          const ULONG heardBeforeAck = ringMessagesBeforeCompletion.load();
          if (index == 0) {
            heardBeforePacket = heardBeforeAck;
          } else if (heardBeforeAck > heardBeforePacket) {
            stopUploadAtPacket(std::distance(store.cbegin(), it), store.size());
            break;
          }
          index = static_cast<UCHAR>(index + SECTION_BYTES);
          if (index <= LAST_SECTION_OFFSET) {
            sendSection(*it, index);
            sentAt = Clock::now();
          } else {
            // The packet's page token, and any repeat of it, is used up.
            ringMessagesTaken = std::max(ringMessagesTaken, heardBeforePacket);
            index = 0;
            ++it;
            ++uploadPacketsDone;
            ++currPacket;
            if (it != store.end()) {
              printPacketLine(*it, currPacket);
              enterUploadState(UPLOAD_WAITING_PAGE_TOKEN);
            } else {
              enterUploadState(UPLOAD_END_TOKEN);
            }
          }
        } else if (index > 0 && heard > heardBeforePacket) {
          // The ring asks for the next packet before this one is through.
          stopUploadAtPacket(std::distance(store.cbegin(), it), store.size());
        } else if (resendDue(sentAt)) {
          sendSection(*it, index);
        }
        break;
      }
      case UPLOAD_WAITING_PIC_ID:
        if (takeRingMessage(message)) {
          picId = message;
          const bool accepted = checkPicId(message);
          upload_transfer_err = accepted ? 0 : UPLOAD_NOTHING_SENT;
          enterUploadState(accepted ? UPLOAD_WAITING_PAGE_TOKEN : UPLOAD_END_STATE);
        }
        break;
      case UPLOAD_END_TOKEN:
        sendAcknowledged(aucTempBuffer2);
        sentAt = Clock::now();
        enterUploadState(UPLOAD_WAITING_END_TOKEN_ACK);
        break;
      case UPLOAD_WAITING_END_TOKEN_ACK:
        if (takeFlag(ackForDataReceived)) {
          enterUploadState(UPLOAD_END_STATE);
        } else if (resendDue(sentAt)) {
          sendAcknowledged(aucTempBuffer2);
        }
        break;
      case UPLOAD_END_STATE:
        stopLoop = true;
        break;
      default:
        break;
    }
  }
}
