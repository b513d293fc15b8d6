// The ring transactions: the history command phase, the history sequence
// and downloads, online data and parameters. They run on the main thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "OutputFile.h"
#include "demo.h"
#include "demo_internal.h"
#include "libant.h"
#include "platform.h"

using namespace internal;

namespace {

// Counted in whole seconds of the system clock by timeLimitPassed.
constexpr unsigned TIME_LIMIT_SECONDS = 10;
constexpr unsigned PROGRESS_STEP = 100;
// logOnlineMessage ends the run on the packet that brings the count to this number; the continuous
// run does not look at it.
constexpr unsigned ONLINE_PACKETS_PER_RUN = 50;
constexpr unsigned long PARAMETERS_RETRY_MS = 3000;

// The comparison is strict and works on whole seconds: with a start of 100, a reading of 110 is
// still within the limit and 111 is past it. The real wait therefore lies between just over 10 and
// 11 seconds.
bool timeLimitPassed(std::time_t start) {
  return std::time(nullptr) - start > std::time_t{TIME_LIMIT_SECONDS};
}

void printStateLine(const Transaction& transaction, UCHAR state) {
  if (transaction.stateLines == nullptr) return;
  // A state the table has no name for gets no line.
  if (const char* name = transaction.stateLines->nameOf(state))
    say(LineKind::Detail, "Current state = %s\n", name);
}

// How often a transaction that waits for notifications looks at its clocks
// all the same: its time limits and resends, a stop request.
constexpr auto PASS_TICK = std::chrono::milliseconds(20);

// Wakes the running transaction every tick while it lives, when it is on.
class PassTicker {
 public:
  // The thread is started in the constructor's body, when both members already exist: tick reads
  // ended from its first pass on.
  explicit PassTicker(bool on) {
    if (on) ticks = std::thread([this] { tick(); });
  }
  // The join is needed because destroying a thread that is still joinable terminates the program.
  // It can take about one tick, as the thread may be asleep when ended is set, and one last
  // wake-up may still go out. With the ticker off there is no thread to join.
  ~PassTicker() {
    ended = true;
    if (ticks.joinable()) ticks.join();
  }
  // The thread holds this object's address, so a copy could not share it.
  PassTicker(const PassTicker&) = delete;
  PassTicker& operator=(const PassTicker&) = delete;

 private:
  void tick() {
    while (!ended) {
      std::this_thread::sleep_for(PASS_TICK);
      wakeTransaction();
    }
  }

  std::atomic<bool> ended{false};
  std::thread ticks;
};

}  // namespace

namespace internal {

void sendAcknowledged(const UCHAR (&message)[8]) {
  // The library call gets a writable copy, so the caller's const message cannot be changed through
  // it. Whether the ring took the message is learned later, from the notifications.
  UCHAR copy[8];
  std::memcpy(copy, message, sizeof copy);
  ANT_SendAcknowledgedData(0, copy);
}

void sendCommand(UCHAR command) {
  const UCHAR message[8] = {command, 0, 0, 0, 0, 0, 0, 0};
  sendAcknowledged(message);
}

void enterState(const Transaction& transaction, UCHAR state) {
  currentState = state;
  printStateLine(transaction, state);
}

void sendInState(const Transaction& transaction, UCHAR state, const UCHAR (&message)[8]) {
  enterState(transaction, state);
  sendAcknowledged(message);
}

void sendCommandInState(const Transaction& transaction, UCHAR state, UCHAR command) {
  enterState(transaction, state);
  sendCommand(command);
}

// Does not set currentState: the first pass gets whatever state is there, although the line
// printed first is that of state 0. A stop request is looked at between passes only, so a step
// that sleeps or prints is finished first. After a stop, currentState keeps the state reached, and
// callers compare it with their end state to tell success.
void runTransaction(const Transaction& transaction, const std::function<bool(UCHAR state)>& step) {
  printStateLine(transaction, 0);
  // Lives until the function returns. Without its ticks, a wait below with no notification coming
  // would notice neither a passed time limit nor a stop request.
  const PassTicker ticker(waitForNotifications);
  bool stopLoop = false;
  while (!stopLoop && !stopRequested.load()) {
    // Read before the step, so that no wake-up is lost: if this reads 7 and a notification makes
    // it 8 while the step runs, the wait for a change from 7 returns at once. Read after the step,
    // that notification would be slept through until the next tick.
    const ULONG seen = linkNotifications.load(std::memory_order_acquire);
    const UCHAR state = currentState.load();
    stopLoop = step(state);
    if (waitForNotifications) {
      // A pass that moved on goes on at once; otherwise nothing changes
      // before the next notification or tick.
      if (!stopLoop && currentState.load() == state) linkNotifications.wait(seen, std::memory_order_acquire);
    } else if (transaction.pacing == Pacing::NapEachPass) {
      // Pacing matters only when the loop does not wait for notifications; an unpaced transaction
      // then polls without any pause.
      ANT_Nap(0);
    }
  }
}

bool sendCommandWhenHeard(const Transaction& transaction, char command) {
  // The flag is taken, not just looked at, so one broadcast sends one command.
  if (!takeFlag(broadcastReceived)) return false;
  // The waiting state is the literal 1, so a transaction that uses this helper must give that
  // number to its state for the command's delivery.
  sendCommandInState(transaction, 1, static_cast<UCHAR>(command));
  return true;
}

bool enterWhenDelivered(const Transaction& transaction, UCHAR nextState) {
  if (!takeFlag(ackForCommandReceived)) return false;
  enterState(transaction, nextState);
  return true;
}

}  // namespace internal

// ---------------------------------------------------------------------------
// History command phase and history download

namespace {

const Transaction historyCommand{nullptr, Pacing::Unpaced};

// True, with the failure reported, when the ring stayed silent too long.
bool ringNotReached(std::time_t start) {
  // Callers return this result from their step, so a timeout ends the loop just as success does;
  // history_transfer_err tells the two apart.
  if (!timeLimitPassed(start)) return false;
  printLine("Cannot reach ring...", LineKind::Problem);
  history_transfer_err = 1;
  return true;
}

}  // namespace

void sendHistoryCommand() {
  std::time_t start = std::time(nullptr);
  runTransaction(historyCommand, [&start](UCHAR state) {
    switch (state) {
      case COMMAND_WAITING_RING:
        // Either notification shows that the ring is there. Both are lowered, since the download
        // that follows waits on the same two flags and would take an old raise for a new one.
        if (isRaised(broadcastReceived) || isRaised(ackDataReceived)) {
          lower(broadcastReceived);
          lower(ackDataReceived);
          // The delivery gets a full time limit of its own, whatever time was spent waiting to
          // hear the ring.
          start = std::time(nullptr);
          sendCommandInState(historyCommand, COMMAND_WAITING_DELIVERY, 'h');
          return false;
        }
        return ringNotReached(start);
      case COMMAND_WAITING_DELIVERY:
        // Delivery ends the loop without an end state: currentState stays at
        // COMMAND_WAITING_DELIVERY.
        return takeFlag(ackForCommandReceived) || ringNotReached(start);
      default:
        return false;
    }
  });
}

namespace {

const Transaction historyDownload{nullptr, Pacing::Unpaced};
const Transaction burstDownload{&historyStates, Pacing::Unpaced};

// The file is written in text mode under a temporary name; reports why
// when it cannot be created.
bool createdOrReported(const OutputFile& file, const std::string& fileName) {
  // Cleared first, so that an empty text afterwards means no file error in this run;
  // runHistorySequence relies on that for its success line.
  outputFileError.clear();
  if (file.stream() != nullptr) return true;
  say(LineKind::Problem, "Cannot create %s: %s\n", fileName.c_str(), std::strerror(file.error()));
  outputFileError = file.message();
  return false;
}

// Moves the complete file into place; reports why when its contents did
// not reach it.
bool storedOrReported(OutputFile& file, const std::string& fileName) {
  if (file.commit()) return true;
  say(LineKind::Problem, "Cannot write %s: %s\n", fileName.c_str(), std::strerror(file.error()));
  outputFileError = file.message();
  return false;
}

void downloadFailed() {
  printLine("Transfer not completed! Try again...", LineKind::Problem);
  // Only the state changes here; the next pass sees the end state and ends the loop. GetHistory
  // then still stores the sections that did arrive.
  currentState = HISTORY_END_STATE;
  history_transfer_err = 1;
}

void historySectionStep() {
  // The count is read afresh instead of adding one per raised flag, because several sections may
  // arrive before one pass and share a single raise. For the same reason a progress line can be
  // missing: going from 99 to 101 between two passes prints nothing for 100.
  const ULONG sections = numHistorySections.load(std::memory_order_acquire);
  if (sections % PROGRESS_STEP == 0) {
    percentageHist = history_layout::savedPercent(sections);
    say(LineKind::Detail, "%u%%\n", percentageHist.load());
  }
  if (sections > HISTORY_SECTIONS - 1) {
    say(LineKind::Detail, "100%% (finish)\n");
    currentState = HISTORY_END_STATE;
  }
}

// The intake goes on after the download has ended: sections beyond the
// count read before writing are left out, as the header says.
history_layout::FileContent historyToStore(ULONG sections) {
  const platform::LocalTime t = platform::localTimeNow();
  history_layout::FileContent content;
  content.sections = sections;
  content.downloaded = {t.day, t.month, t.year, t.hour, t.minute, t.second, t.milliseconds};
  // The caller has read the section count with acquire order before this loop, which keeps these
  // relaxed loads from moving ahead of it.
  for (unsigned i = 0; i < HISTORY_SECTION_BYTES * sections; ++i)
    content.data[i] = historyData[i].load(std::memory_order_relaxed);
  return content;
}

}  // namespace

StoredHistory storedHistory;

void GetHistory() {
  historyFileKept.clear();
  OutputFile file(historyFileName);
  if (!createdOrReported(file, historyFileName)) {
    // Data that cannot be kept is not downloaded.
    currentState = HISTORY_END_STATE;
    history_transfer_err = 1;
    return;
  }
  std::time_t start = std::time(nullptr);
  // The time limit measures silence, not the whole download: each broadcast, delivery or section
  // taken sets start anew, so a slow transfer goes on as long as something is heard within the
  // limit.
  runTransaction(historyDownload, [&start](UCHAR state) {
    bool heard = false;
    switch (state) {
      case HISTORY_WAITING_BROADCAST:
        heard = sendCommandWhenHeard(historyDownload, 'h');
        break;
      case HISTORY_WAITING_COMMAND_ACK:
        heard = enterWhenDelivered(historyDownload, HISTORY_WAITING_SECTION);
        break;
      case HISTORY_WAITING_SECTION:
        heard = takeFlag(ackDataReceived);
        if (heard) historySectionStep();
        break;
      case HISTORY_END_STATE:
        return true;
      default:
        return false;
    }
    if (heard)
      start = std::time(nullptr);
    else if (timeLimitPassed(start))
      downloadFailed();
    return false;
  });
  // Read once after the loop and used for the check, the copy and the percentage, so the three
  // agree even if more sections arrive meanwhile.
  const ULONG sections = numHistorySections.load(std::memory_order_acquire);
  // Returning before the commit is what leaves the earlier file in place.
  if (sections == 0 && file.replacesAFile()) {
    // A file of zeros would take the place of an earlier download's.
    historyFileKept = "no history section received: the previous " + historyFileName + " is kept";
    history_transfer_err = 1;
    return;
  }
  StoredHistory written{false, historyToStore(sections)};
  std::fputs(history_layout::fileText(written.content).c_str(), file.stream());
  written.stored = storedOrReported(file, historyFileName);
  if (written.stored)
    say(LineKind::Result, "\nData stored to file %s (%u%%)\n", historyFileName.c_str(),
        history_layout::savedPercent(sections));
  else
    history_transfer_err = 1;
  // Kept also when the commit failed, with stored false, so the caller still gets the downloaded
  // content.
  storedHistory = written;
}

void runHistorySequence() {
  printLine("Configuring the module...");
  if (!configureChannel(ANT_MODE_WAKE_UP)) return;

  history_transfer_err = 0;
  globalState = OP_HISTORY_COMMAND;
  currentState = 0;
  sendHistoryCommand();

  if (!configureChannel(ANT_MODE_TRANSFER)) return;
  printLine("\nStarting history transfer (you can remove the finger if you want)...");
  bDone = FALSE;
  bDisplay = TRUE;

  resetHistoryDownload();

  const std::time_t startTime = std::time(nullptr);
  GetHistory();
  const std::time_t endTime = std::time(nullptr);
  // The duration covers GetHistory alone, not the command phase. A complete download whose file
  // could not be written prints no success line.
  if (numHistorySections.load(std::memory_order_acquire) > HISTORY_SECTIONS - 1 && outputFileError.empty())
    say(LineKind::Result, "History successfully transfered in %d seconds\n",
        static_cast<int>(endTime - startTime));
}

HistoryResult downloadHistory() {
  // Cleared first, because the sequence can return before anything is stored and an earlier
  // download would then be handed out as this one's.
  storedHistory = {};
  runHistorySequence();
  return {storedHistory, history_transfer_err != 0, configurationRefused, outputFileError, historyFileKept};
}

// ---------------------------------------------------------------------------
// Burst history download

namespace {

// Counts one burst packet down and shows it; the last one ends the download.
void burstPacketStep() {
  BurstPacket packet;
  if (!takeBurstPacket(packet)) return;
  // Counts down to zero, and the shown number is what remains: for 3 packets the lines read 2, 1,
  // 0, and the 0 ends the download.
  --numHistoryPackets;
  say(LineKind::Detail, "packet %u\n", numHistoryPackets);
  // The sequence number is the top three bits of the channel byte: 0xA3 masked with 0xE0 is 0xA0,
  // and shifted right by 5 gives 5, shown as 0x005.
  if (packet.known)
    say(LineKind::Detail, "Seq. num = 0x%03x\n", (packet.channelByte & 0xE0) >> 5);
  else
    printLine("Seq. num unknown: the packets came faster than they were shown", LineKind::Problem);
  if (numHistoryPackets == 0) enterState(burstDownload, HISTORY_END_STATE);
}

}  // namespace

void GetHistoryBurst() {
  OutputFile file(historyFileName);
  if (!createdOrReported(file, historyFileName)) {
    currentState = HISTORY_END_STATE;
    return;
  }
  // No time limit applies here: the loop ends with the last packet or a stop request.
  runTransaction(burstDownload, [](UCHAR state) {
    switch (state) {
      case HISTORY_WAITING_BROADCAST:
        sendCommandWhenHeard(burstDownload, 'h');
        break;
      case HISTORY_WAITING_COMMAND_ACK:
        enterWhenDelivered(burstDownload, HISTORY_WAITING_BURST_PACKET);
        break;
      case HISTORY_WAITING_BURST_PACKET:
        // One packet is taken per pass. Packets still queued are taken on later passes, which the
        // ticker brings about even when no new notification comes.
        burstPacketStep();
        break;
      case HISTORY_END_STATE:
        return true;
      default:
        break;
    }
    return false;
  });
  storedOrReported(file, historyFileName);
}

BurstResult followBurst(ULONG packets) {
  numHistoryPackets = packets;
  GetHistoryBurst();
  // The first value is the number of packets still missing, 0 when all came.
  return {numHistoryPackets, history_transfer_err != 0, outputFileError};
}

// ---------------------------------------------------------------------------
// Online data

namespace {

const Transaction onlineData{&onlineStates, Pacing::NapEachPass};

OnlineSample decodeSample(const UCHAR* bytes) {
  // The sensor value has ten bits, its upper two in the low bits of the second byte. The other six
  // bits of that byte are the heart rate, left unshifted, so it comes in steps of 4. Bytes 0x34,
  // 0x4A, 0x10 give 52 + 256 * 2 = 564, then 0x48 = 72, then 16.
  return {bytes[0] + 256u * (bytes[1] & 0x03u), bytes[1] & 0xFCu, bytes[2]};
}

ULONG decodeAmbientLight(const RingMessage& message) { return message.byte[6] + 256u * message.byte[7]; }

OnlineReading decodeReading(const RingMessage& message) {
  // A ring message holds two samples of three bytes, at 0 and 3, and the ambient light in bytes 6
  // and 7, low byte first: 0x10, 0x02 is 528.
  return {{decodeSample(message.byte), decodeSample(message.byte + 3)}, decodeAmbientLight(message)};
}

void printSample(FILE* fp, const OnlineSample& sample) {
  std::fprintf(fp, "%u,%u,%u\n", sample.currentSensor, sample.currentHR, sample.currentPulseLen);
}

void saySample(const OnlineSample& sample) {
  say(LineKind::Detail, "%u,%u,%u\n", sample.currentSensor, sample.currentHR, sample.currentPulseLen);
}

void logOnlineMessage(FILE* fp, const RingMessage& message) {
  // The packet is counted inside this argument, so the line cannot be dropped without moving the
  // increment.
  say(LineKind::Detail, "packet %u received\n", ++numOnlinePackets);
  // The fiftieth packet sets the end state but is still written and passed on below; the loop ends
  // on the next pass.
  if (numOnlinePackets > ONLINE_PACKETS_PER_RUN - 1) enterState(onlineData, GET_ONLINE_END_STATE);
  say(LineKind::Detail, "low = %u\n", message.byte[0]);
  say(LineKind::Detail, "high = %u\n", message.byte[1]);
  printSample(fp, decodeSample(message.byte));
  printSample(fp, decodeSample(message.byte + 3));
  // The ambient light goes out only through this sink; the file gets just the two sample lines per
  // message.
  passOnlineReading(decodeReading(message));
}

// Does not move the state, so the continuous run goes on until a stop is requested.
void showOnlineMessage(const RingMessage& message) {
  say(LineKind::Detail, "packet %u received\n", ++numOnlinePackets);
  say(LineKind::Detail, "%.2x:%.2x:%.2x\n", message.byte[0], message.byte[1], message.byte[2]);
  saySample(decodeSample(message.byte));
  saySample(decodeSample(message.byte + 3));
  say(LineKind::Detail, "%u\n", decodeAmbientLight(message));
  passOnlineReading(decodeReading(message));
}

// Both start transactions: the handshake with "s", then each message handed
// to the message step, until the end state.
void runOnlineData(const std::function<void(const RingMessage&)>& messageStep) {
  runTransaction(onlineData, [&messageStep](UCHAR state) {
    RingMessage message;
    switch (state) {
      case GET_ONLINE_WAITING_BROADCAST:
        sendCommandWhenHeard(onlineData, 's');
        break;
      case GET_ONLINE_WAITING_COMMAND_ACK:
        enterWhenDelivered(onlineData, GET_ONLINE_WAITING_DATA_PACKET);
        break;
      case GET_ONLINE_WAITING_DATA_PACKET:
        if (takeRingMessage(message)) messageStep(message);
        break;
      case GET_ONLINE_END_STATE:
        return true;
      default:
        break;
    }
    return false;
  });
}

const Transaction stopOnline{&stopOnlineStates, Pacing::Unpaced};

}  // namespace

void GetOnlineData() {
  OutputFile file(onlineDataFileName);
  if (!createdOrReported(file, onlineDataFileName)) return;
  FILE* fp = file.stream();
  runOnlineData([fp](const RingMessage& message) { logOnlineMessage(fp, message); });
  // Reached after a stop request too, so a run cut short keeps the samples logged so far.
  storedOrReported(file, onlineDataFileName);
}

void GetOnlineDataContinuous() { runOnlineData(showOnlineMessage); }

namespace {

OnlineResult onlineResult(void (*transaction)()) {
  outputFileError.clear();
  // The end of a logged run depends on this count: with 50 left over from a run before, the first
  // packet would be number 51 and end the new run at once.
  numOnlinePackets = 0;
  transaction();
  return {numOnlinePackets, currentState != GET_ONLINE_WAITING_BROADCAST, outputFileError};
}

}  // namespace

OnlineResult logOnlineData() { return onlineResult(GetOnlineData); }

OnlineResult followOnlineData() { return onlineResult(GetOnlineDataContinuous); }

void stopOnlineData() {
  runTransaction(stopOnline, [](UCHAR state) {
    switch (state) {
      case STOP_ONLINE_WAITING_BROADCAST:
        sendCommandWhenHeard(stopOnline, 'S');
        break;
      case STOP_ONLINE_WAITING_COMMAND_ACK:
        enterWhenDelivered(stopOnline, STOP_ONLINE_END_STATE);
        break;
      case STOP_ONLINE_END_STATE:
        return true;
      default:
        break;
    }
    return false;
  });
}

bool stopOnlineStream() {
  stopOnlineData();
  // False when a stop request ended the wait before the ring acknowledged the command.
  return currentState == STOP_ONLINE_END_STATE;
}

// ---------------------------------------------------------------------------
// Parameters

namespace {

const Transaction setParameters{&setParametersStates, Pacing::NapEachPass};
const Transaction getParameters{&getParametersStates, Pacing::NapEachPass};

void printParameters(const RingMessage& message) {
  say(LineKind::Result, "HR min = %u\n", message.byte[0]);
  say(LineKind::Result, "HR max = %u\n", message.byte[1]);
  say(LineKind::Result, "HR low 2 middle = %u\n", message.byte[2]);
  say(LineKind::Result, "HR middle 2 high = %u\n", message.byte[3]);
  say(LineKind::Result, "Flags = 0x%.4x\n", message.byte[4] + 256u * message.byte[5]);
}

// Prints the parameters message once it comes; until then asks again.
void parametersStep() {
  RingMessage message;
  if (takeRingMessage(message)) {
    printParameters(message);
    std::memcpy(aucParamsReceived, message.byte, sizeof aucParamsReceived);
    enterState(getParameters, GET_PARAMETERS_END_STATE);
  } else {
    // Blocks the main thread, so a stop request waits until the pause is over. An answer that
    // arrives meanwhile is not looked at here: "P" goes out again first, and the answer is taken
    // once that command is delivered.
    platform::sleepMilliseconds(PARAMETERS_RETRY_MS);
    sendCommandInState(getParameters, GET_PARAMETERS_WAITING_COMMAND_ACK, 'P');
  }
}

}  // namespace

void SendParameters() {
  runTransaction(setParameters, [](UCHAR state) {
    switch (state) {
      case SET_PARAMETERS_WAITING_BROADCAST:
        sendCommandWhenHeard(setParameters, 'p');
        break;
      case SET_PARAMETERS_WAITING_COMMAND_ACK:
        // The eight parameter bytes go out only after the ring has acknowledged the "p". They have
        // an acknowledgement flag of their own, so the command's delivery cannot pass for theirs.
        if (takeFlag(ackForCommandReceived))
          sendInState(setParameters, SET_PARAMETERS_WAITING_DATA_ACK, aucParamsBuffer);
        break;
      case SET_PARAMETERS_WAITING_DATA_ACK:
        if (takeFlag(ackForDataReceived)) enterState(setParameters, SET_PARAMETERS_END_STATE);
        break;
      case SET_PARAMETERS_END_STATE:
        return true;
      default:
        break;
    }
    return false;
  });
}

void GetParameters() {
  bool firstRequest = true;
  runTransaction(getParameters, [&firstRequest](UCHAR state) {
    switch (state) {
      case GET_PARAMETERS_WAITING_BROADCAST:
        sendCommandWhenHeard(getParameters, 'P');
        break;
      case GET_PARAMETERS_WAITING_COMMAND_ACK:
        // enterWhenDelivered has to stand first in the condition: it also moves the state after
        // repeated requests, and with firstRequest tested first it would no longer be called.
        if (enterWhenDelivered(getParameters, GET_PARAMETERS_WAITING_DATA_PACKET) && firstRequest) {
          // The ring answers every "P", also one that an earlier reading sent
          // again: only what it sent after this reading's first request
          // answers this reading.
          ringMessagesTaken = std::max(ringMessagesTaken, ringMessagesBeforeCompletion());
          // Later deliveries must not move the mark again: an answer to the first request that
          // came during the retry pause would be skipped. On the first one, with 4 messages taken
          // and 6 come before the completion, messages 5 and 6 are passed over.
          firstRequest = false;
        }
        break;
      case GET_PARAMETERS_WAITING_DATA_PACKET:
        parametersStep();
        break;
      case GET_PARAMETERS_END_STATE:
        return true;
      default:
        break;
    }
    return false;
  });
}

bool sendParameters(const UCHAR (&parameters)[8]) {
  std::memcpy(aucParamsBuffer, parameters, sizeof aucParamsBuffer);
  SendParameters();
  return currentState == SET_PARAMETERS_END_STATE;
}

ParametersResult readParameters() {
  GetParameters();
  ParametersResult result;
  result.received = currentState == GET_PARAMETERS_END_STATE;
  // Copied only on success, since aucParamsReceived may still hold an earlier reading.
  if (result.received) std::memcpy(result.message, aucParamsReceived, sizeof result.message);
  return result;
}
