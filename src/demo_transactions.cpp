// The ring transactions: the history command phase, the history downloads,
// online data and parameters. They run on the main thread.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "OutputFile.h"
#include "demo.h"
#include "demo_internal.h"
#include "libant.h"
#include "platform.h"

using namespace internal;

namespace {

constexpr unsigned TIME_LIMIT_SECONDS = 10;
constexpr unsigned PROGRESS_STEP = 100;
constexpr unsigned ONLINE_PACKETS_PER_RUN = 50;
constexpr unsigned long PARAMETERS_RETRY_MS = 3000;

bool timeLimitPassed(std::time_t start) {
  return std::time(nullptr) - start > std::time_t{TIME_LIMIT_SECONDS};
}

}  // namespace

namespace internal {

void sendAcknowledged(const UCHAR (&message)[8]) {
  UCHAR copy[8];
  std::memcpy(copy, message, sizeof copy);
  ANT_SendAcknowledgedData(0, copy);
}

void sendCommand(char command) {
  const UCHAR message[8] = {static_cast<UCHAR>(command), 0, 0, 0, 0, 0, 0, 0};
  sendAcknowledged(message);
}

void printState(const char* name) { std::printf("Current state = %s\n", name); }

void sendCommandWhenHeard(char command, const char* stateOneName) {
  if (!takeFlag(broadcastReceived)) return;
  sendCommand(command);
  currentState = 1;
  printState(stateOneName);
}

void enterWhenDelivered(UCHAR nextState, const char* nextStateName) {
  if (!takeFlag(ackForCommandReceived)) return;
  currentState = nextState;
  printState(nextStateName);
}

}  // namespace internal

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
  std::fprintf(fp,
               "- most of the time the hearth rates, movement, energy are saved, flags only when sleeping\n");
  std::fprintf(
      fp,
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
