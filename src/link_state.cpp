// The link state shared by the callbacks and the ring transactions, and the
// notifications between them: the flags, the last ring message, the stick's
// reports of what it sent and the burst packets, each written on the
// library's thread and taken on the main thread.
#include <cstdint>

#include "demo.h"
#include "demo_internal.h"
#include "networkkeys.h"

using namespace internal;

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
std::atomic<ULONG> percentageHist{0};
std::atomic<ULONG> histPacketLost{0};
std::atomic<UCHAR> commNotGoodCounter{0};
std::atomic<UCHAR> history_transfer_err{0};
UCHAR ant_mode = 0;
UCHAR upload_transfer_err = 0;
std::atomic<ULONG> uploadPacketsDone{0};
std::atomic<ULONG> uploadPacketsStarted{0};
std::map<UCHAR, ULONG> unexpectedPageTokens;
std::atomic<bool> stopRequested{false};
std::atomic<ULONG> ringAnswers{0};
std::atomic<ULONG> linkNotifications{0};
bool waitForNotifications = false;
bool endOnRefusedStep = true;
bool configurationRefused = false;

ULONG numOnlinePackets = 0;
ULONG numHistoryPackets = 0;

std::string historyFileName = "history.csv";
std::string onlineDataFileName = "online-data.csv";
std::string outputFileError;
std::string historyFileKept;

UCHAR aucParamsBuffer[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
UCHAR aucParamsReceived[8] = {0};

UCHAR userNetworkKey[8] = {RINGLINK_USER_NETWORK_KEY_BYTES};
UCHAR antNetworkKey[8] = {RINGLINK_ANT_NETWORK_KEY_BYTES};

HexFile hf;
PacketStore store;

namespace {

// The last ring message behind ackDataReceived (message bytes 0..7), written
// on the library's thread before the flag is raised. ringMessageSequence is
// odd while the copy is being written and twice the number of messages so
// far otherwise, so that a reader can tell one message from the next.
std::atomic<std::uint64_t> ackDataMessage{0};
std::atomic<ULONG> ringMessageSequence{0};
// Ring messages heard when the stick last reported a completed transmission.
std::atomic<ULONG> ringMessagesBeforeLastCompletion{0};
// A ring message that the running transaction takes for a repeat: no answer
// of the ring to a time limit, while repeatIsSet.
std::atomic<std::uint64_t> repeatMessage{0};
std::atomic<bool> repeatIsSet{false};

// The outcomes of acknowledged messages as the stick reports them, in order:
// entry k % OUTCOME_QUEUE_SIZE holds outcome k, its number in the top bits,
// the ring messages heard by then in the middle, the kind in the low byte.
constexpr ULONG OUTCOME_QUEUE_SIZE = 64;
std::atomic<std::uint64_t> outcomeQueue[OUTCOME_QUEUE_SIZE];
std::atomic<ULONG> outcomesReported{0};
// Number of outcomes a transaction took (main thread).
ULONG outcomesTaken = 0;
constexpr unsigned OUTCOME_NUMBER_SHIFT = 40;
constexpr std::uint64_t OUTCOME_NUMBER_MASK = 0xFFFFFF;

// Buffer byte 0 of each burst packet behind burstDataRecv, in order: entry
// k % BURST_QUEUE_SIZE holds packet k, its number in the bits above the byte.
constexpr ULONG BURST_QUEUE_SIZE = 1024;
std::atomic<std::uint32_t> burstQueue[BURST_QUEUE_SIZE];
std::atomic<ULONG> burstPacketsReceived{0};
// Number of burst packets a transaction took (main thread).
ULONG burstPacketsTaken = 0;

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

}  // namespace

void wakeTransaction() {
  linkNotifications.fetch_add(1, std::memory_order_release);
  linkNotifications.notify_all();
}

namespace {

void notify(Flag& flag) {
  flag.store(1, std::memory_order_release);
  wakeTransaction();
}

}  // namespace

namespace internal {

std::atomic<BOOL> bDone{FALSE};
std::atomic<BOOL> bDisplay{FALSE};

ULONG ringMessagesTaken = 0;
void (*mailboxSeam)(MailboxStep) = nullptr;

void raise(Flag& flag) {
  if (&flag != &broadcastReceived) ringAnswers.fetch_add(1, std::memory_order_relaxed);
  notify(flag);
}

void takeAsNoAnswer(const RingMessage* message) {
  repeatIsSet.store(false, std::memory_order_release);
  if (message == nullptr) return;
  repeatMessage.store(packMessage(message->byte), std::memory_order_relaxed);
  repeatIsSet.store(true, std::memory_order_release);
}

void postRingMessage(const UCHAR* bytes) {
  const ULONG sequence = ringMessageSequence.load();
  ringMessageSequence.store(sequence + 1);
  const std::uint64_t packed = packMessage(bytes);
  ackDataMessage.store(packed);
  ringMessageSequence.store(sequence + 2);
  if (repeatIsSet.load(std::memory_order_acquire) && repeatMessage.load(std::memory_order_relaxed) == packed)
    notify(ackDataReceived);
  else
    raise(ackDataReceived);
}

void postBurstPacket(UCHAR channelByte) {
  const ULONG number = burstPacketsReceived.load(std::memory_order_relaxed);
  burstQueue[number % BURST_QUEUE_SIZE].store((number & 0xFFFFFF) << 8 | channelByte,
                                              std::memory_order_relaxed);
  burstPacketsReceived.store(number + 1, std::memory_order_release);
  raise(burstDataRecv);
}

void reportOutcome(TransmitOutcome::Kind kind) {
  const ULONG number = outcomesReported.load(std::memory_order_relaxed);
  const std::uint64_t heard = ringMessageSequence.load() / 2;
  if (kind == TransmitOutcome::Completed) {
    ringAnswers.fetch_add(1, std::memory_order_relaxed);
    ringMessagesBeforeLastCompletion.store(static_cast<ULONG>(heard));
  }
  const std::uint64_t entry = (number & OUTCOME_NUMBER_MASK) << OUTCOME_NUMBER_SHIFT |
                              (heard & 0xFFFFFFFF) << 8 | static_cast<std::uint64_t>(kind);
  outcomeQueue[number % OUTCOME_QUEUE_SIZE].store(entry, std::memory_order_relaxed);
  outcomesReported.store(number + 1, std::memory_order_release);
}

bool isRaised(const Flag& flag) { return flag.load(std::memory_order_acquire) != 0; }

void lower(Flag& flag) { flag.store(0, std::memory_order_relaxed); }

bool takeFlag(Flag& flag) { return isRaised(flag) && flag.exchange(0, std::memory_order_acq_rel) != 0; }

bool takeRingMessage(RingMessage& message) {
  if (!takeFlag(ackDataReceived)) return false;
  if (mailboxSeam != nullptr) mailboxSeam(MailboxStep::FlagTaken);
  const ULONG number = readRingMessage(message);
  if (mailboxSeam != nullptr) mailboxSeam(MailboxStep::MessageRead);
  if (number <= ringMessagesTaken) return false;
  ringMessagesTaken = number;
  return true;
}

ULONG ringMessagesHeard() { return ringMessageSequence.load() / 2; }

ULONG ringMessagesBeforeCompletion() { return ringMessagesBeforeLastCompletion.load(); }

void dropTransmitOutcomes() { outcomesTaken = outcomesReported.load(std::memory_order_acquire); }

bool takeTransmitOutcome(TransmitOutcome& outcome) {
  if (outcomesTaken == outcomesReported.load(std::memory_order_acquire)) return false;
  const std::uint64_t entry =
      outcomeQueue[outcomesTaken % OUTCOME_QUEUE_SIZE].load(std::memory_order_relaxed);
  const bool current = (entry >> OUTCOME_NUMBER_SHIFT) == (outcomesTaken & OUTCOME_NUMBER_MASK);
  outcome.kind = current ? static_cast<TransmitOutcome::Kind>(entry & 0xFF) : TransmitOutcome::Overwritten;
  outcome.ringMessagesBefore = static_cast<ULONG>((entry >> 8) & 0xFFFFFFFF);
  ++outcomesTaken;
  return true;
}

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

}  // namespace internal

void clearNotifications() {
  for (Flag* flag : {&broadcastReceived, &ackForCommandReceived, &ackForDataReceived, &ackDataReceived,
                     &burstDataRecv, &burstStarted})
    lower(*flag);
  RingMessage last;
  ringMessagesTaken = readRingMessage(last);
  burstPacketsTaken = burstPacketsReceived.load(std::memory_order_acquire);
  dropTransmitOutcomes();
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
