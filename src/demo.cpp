// The link state, the program entry, the channel configuration and the two
// callbacks, which run on the library's thread.
#include "demo.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "demo_internal.h"
#include "libant.h"
#include "networkkeys.h"
#include "platform.h"

using namespace internal;

// ---------------------------------------------------------------------------
// Link state

std::atomic<UCHAR> globalState{0};
// Read together with globalState when a transmission completes: transmitCompletions raises a flag
// for matching pairs of the two, so a transaction has to set its waiting state before the
// completion can arrive.
std::atomic<UCHAR> currentState{0};

Flag broadcastReceived{0};
Flag ackForCommandReceived{0};
Flag ackForDataReceived{0};
Flag ackDataReceived{0};
Flag burstDataRecv{0};
Flag burstStarted{0};

// The bytes are written relaxed and published by the release store of numHistorySections. A reader
// loads that count with acquire and reads no further than count * HISTORY_SECTION_BYTES.
std::atomic<UCHAR> historyData[HISTORY_BYTES];
std::atomic<ULONG> numHistorySections{0};
// The sequence byte expected next, not a total: it wraps from 255 to 0 while numHistorySections
// keeps growing.
std::atomic<ULONG> currentHistSection{0};
std::atomic<ULONG> percentageHist{0};
// Counts two things together: receive failures reported by the channel and history sections that
// came again.
std::atomic<ULONG> histPacketLost{0};
// Repeated sections in a row, held at 3 at most and cleared by the next section that is stored.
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

// Each callback has its own buffer, which the library fills before the call and uses again for the
// next message. A handler must therefore copy what it wants to keep before it returns.
UCHAR aucChannelBuffer[ANT_CALLBACK_BUFFER_SIZE];
UCHAR aucResponseBuffer[ANT_CALLBACK_BUFFER_SIZE];
UCHAR aucTransmitBuffer[8];

std::atomic<BOOL> bDone{FALSE};
// Switches the broadcast trace from the turning bar to the bytes sent, and lets the channel
// identities be printed. It stays off until runHistorySequence reaches the transfer.
std::atomic<BOOL> bDisplay{FALSE};

// Atomic because a sink is set on one thread while printing may go on from the main thread and the
// library's.
std::atomic<LineSink> lineSink{nullptr};
std::atomic<OnlineReadingSink> onlineReadingSink{nullptr};

// The last ring message behind ackDataReceived (message bytes 0..7), written
// on the library's thread before the flag is raised. ringMessageSequence is
// odd while the copy is being written and twice the number of messages so
// far otherwise, so that a reader can tell one message from the next.
std::atomic<std::uint64_t> ackDataMessage{0};
std::atomic<ULONG> ringMessageSequence{0};
// Ring messages heard when the stick last reported a completed transmission.
std::atomic<ULONG> ringMessagesBeforeLastCompletion{0};
// When the last ring message came, in steady-clock ticks; written before
// ringMessageSequence shows the message.
std::atomic<std::int64_t> ackDataArrival{0};

// The outcomes of acknowledged messages as the stick reports them, in order:
// entry k % OUTCOME_QUEUE_SIZE holds outcome k, its number in the top bits,
// the ring messages heard by then in the middle, the kind in the low byte.
constexpr ULONG OUTCOME_QUEUE_SIZE = 64;
std::atomic<std::uint64_t> outcomeQueue[OUTCOME_QUEUE_SIZE];
std::atomic<ULONG> outcomesReported{0};
// Number of outcomes a transaction took (main thread).
ULONG outcomesTaken = 0;
// Layout of an outcome entry: bits 0 to 7 the kind, bits 8 to 39 the ring messages heard, bits 40
// to 63 the low 24 bits of the outcome's number.
constexpr unsigned OUTCOME_NUMBER_SHIFT = 40;
constexpr std::uint64_t OUTCOME_NUMBER_MASK = 0xFFFFFF;

// Buffer byte 0 of each burst packet behind burstDataRecv, in order: entry
// k % BURST_QUEUE_SIZE holds packet k, its number in the bits above the byte.
constexpr ULONG BURST_QUEUE_SIZE = 1024;
std::atomic<std::uint32_t> burstQueue[BURST_QUEUE_SIZE];
std::atomic<ULONG> burstPacketsReceived{0};
// Number of burst packets a transaction took (main thread).
ULONG burstPacketsTaken = 0;

// The data a flag announces must be stored before this call: the release store here pairs with the
// acquire load in isRaised. The wake-up comes last, so that a transaction that wakes finds the
// flag already up. Broadcasts are left out of ringAnswers because they are no answer to anything
// sent.
void raise(Flag& flag) {
  if (&flag != &broadcastReceived) ringAnswers.fetch_add(1, std::memory_order_relaxed);
  flag.store(1, std::memory_order_release);
  wakeTransaction();
}

// Byte 0 ends in the lowest eight bits: the bytes 01 02 03 04 05 06 07 08 become
// 0x0807060504030201. One 64-bit value lets the whole message be stored in a single atomic write.
std::uint64_t packMessage(const UCHAR* bytes) {
  std::uint64_t packed = 0;
  for (int k = 7; k >= 0; --k) packed = (packed << 8) | bytes[k];
  return packed;
}

// Takes the bytes off from the low end, the reverse of packMessage, so byte 0 comes out first.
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
  // Tries again while the library's thread is in the middle of a message. The writer needs just a
  // few stores between its two sequence values, so the wait is short.
  for (;;) {
    const ULONG before = ringMessageSequence.load();
    const std::uint64_t copy = ackDataMessage.load();
    const std::int64_t arrival = ackDataArrival.load();
    // An even number that is the same before and after the two loads proves that the message and
    // its arrival time belong together. With 6 on both sides the copy is message 3; a 7, or a
    // change from 6 to 8, sends the loop round again.
    if (before % 2 == 0 && ringMessageSequence.load() == before) {
      message = unpackMessage(copy);
      message.arrived = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(arrival));
      return before / 2;
    }
  }
}

// Relies on a single writer, the library's thread: the number is loaded and later stored plus one,
// not incremented atomically. Two threads reporting at once would overwrite each other's entry.
void reportOutcome(TransmitOutcome::Kind kind) {
  const ULONG number = outcomesReported.load(std::memory_order_relaxed);
  const std::uint64_t heard = ringMessageSequence.load() / 2;
  if (kind == TransmitOutcome::Completed) {
    ringAnswers.fetch_add(1, std::memory_order_relaxed);
    ringMessagesBeforeLastCompletion.store(static_cast<ULONG>(heard));
  }
  // Outcome 3 reported after 5 ring messages gives 3 << 40 | 5 << 8 | kind, which is 0x30000000500
  // plus the kind.
  const std::uint64_t entry = (number & OUTCOME_NUMBER_MASK) << OUTCOME_NUMBER_SHIFT |
                              (heard & 0xFFFFFFFF) << 8 | static_cast<std::uint64_t>(kind);
  outcomeQueue[number % OUTCOME_QUEUE_SIZE].store(entry, std::memory_order_relaxed);
  // Stored after the entry, with release, so a reader that sees the new count also sees the entry
  // it covers.
  outcomesReported.store(number + 1, std::memory_order_release);
}

}  // namespace

void wakeTransaction() {
  // The count has to change before the notify: a thread waiting on an atomic goes back to sleep
  // when it finds the old value. The change also covers a wake-up that comes just before the wait
  // begins.
  linkNotifications.fetch_add(1, std::memory_order_release);
  linkNotifications.notify_all();
}

namespace internal {

// Number of the last ring message handed out. takeRingMessage compares against it, and
// clearNotifications moves it up to skip what is old.
ULONG ringMessagesTaken = 0;
// Called, when set, at the two points of takeRingMessage where a new message can slip in, so those
// moments can be acted on from outside. Null skips the calls.
void (*mailboxSeam)(MailboxStep) = nullptr;

bool isRaised(const Flag& flag) { return flag.load(std::memory_order_acquire) != 0; }

void lower(Flag& flag) { flag.store(0, std::memory_order_relaxed); }

// The plain load comes first so that polling a lowered flag costs no atomic write. The exchange
// then decides: of several takers, one gets the 1.
bool takeFlag(Flag& flag) { return isRaised(flag) && flag.exchange(0, std::memory_order_acq_rel) != 0; }

// The flag is lowered before the message is read, so a message that arrives in between raises it
// again and is not missed. The mailbox holds one message: when two arrive before the read, the
// later one is returned and the number jumps by two.
bool takeRingMessage(RingMessage& message) {
  if (!takeFlag(ackDataReceived)) return false;
  if (mailboxSeam != nullptr) mailboxSeam(MailboxStep::FlagTaken);
  const ULONG number = readRingMessage(message);
  if (mailboxSeam != nullptr) mailboxSeam(MailboxStep::MessageRead);
  // Drops a flag whose message was already read. With 4 taken, message 5 raises the flag; if 6
  // arrives before the read, the read returns 6 and the flag is up again. The next call finds 6 <=
  // 6 and returns false instead of giving 6 twice.
  if (number <= ringMessagesTaken) return false;
  ringMessagesTaken = number;
  return true;
}

// Halving the sequence rounds an odd value down, so a message still being written is not counted.
ULONG ringMessagesHeard() { return ringMessageSequence.load() / 2; }

ULONG ringMessagesBeforeCompletion() { return ringMessagesBeforeLastCompletion.load(); }

// Skips the outcomes reported so far, so that the next one taken belongs to a transmission that
// ends after this call.
void dropTransmitOutcomes() { outcomesTaken = outcomesReported.load(std::memory_order_acquire); }

// Hands out outcomes one by one in the order of their reports, false when there is none left.
// Unlike a flag, the queue keeps two outcomes that come close together apart.
bool takeTransmitOutcome(TransmitOutcome& outcome) {
  if (outcomesTaken == outcomesReported.load(std::memory_order_acquire)) return false;
  const std::uint64_t entry =
      outcomeQueue[outcomesTaken % OUTCOME_QUEUE_SIZE].load(std::memory_order_relaxed);
  // An entry carries its own number, so a reader that has fallen behind notices. After 65 reports
  // with none taken, slot 0 holds outcome 64, not 0, and the result is Overwritten; its message
  // count is then that of the newer outcome.
  const bool current = (entry >> OUTCOME_NUMBER_SHIFT) == (outcomesTaken & OUTCOME_NUMBER_MASK);
  outcome.kind = current ? static_cast<TransmitOutcome::Kind>(entry & 0xFF) : TransmitOutcome::Overwritten;
  outcome.ringMessagesBefore = static_cast<ULONG>((entry >> 8) & 0xFFFFFFFF);
  ++outcomesTaken;
  return true;
}

// One raised flag may stand for several packets, so a caller goes on calling until false comes
// back. The flag is lowered before the count is read: a packet arriving in between raises it
// again.
bool takeBurstPacket(BurstPacket& packet) {
  lower(burstDataRecv);
  if (burstPacketsTaken == burstPacketsReceived.load(std::memory_order_acquire)) return false;
  const std::uint32_t entry =
      burstQueue[burstPacketsTaken % BURST_QUEUE_SIZE].load(std::memory_order_acquire);
  // False when the writer has gone round the queue and put a later packet into this slot, more
  // than BURST_QUEUE_SIZE packets having come unread. The packet still counts as received, but its
  // byte is that of another one.
  packet.known = entry >> 8 == (burstPacketsTaken & 0xFFFFFF);
  packet.channelByte = static_cast<UCHAR>(entry & 0xFF);
  ++burstPacketsTaken;
  return true;
}

void printLine(const char* text, LineKind kind) { say(kind, "%s\n", text); }

// The text is formatted in full before it goes out, so a sink gets a whole piece in one call. The
// pointer it receives is valid only during that call, because the string is local here.
void say(LineKind kind, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = formatText(format, args);
  va_end(args);
  const LineSink sink = lineSink.load();
  if (sink != nullptr) {
    sink(kind, text.c_str());
    return;
  }
  std::fputs(text.c_str(), stdout);
  // A piece without a line end, such as the start of a line or the turning bar, would otherwise
  // stay in the output buffer until a later newline.
  if (text.empty() || text.back() != '\n') std::fflush(stdout);
}

void passOnlineReading(const OnlineReading& reading) {
  const OnlineReadingSink sink = onlineReadingSink.load();
  if (sink != nullptr) sink(reading);
}

}  // namespace internal

std::string formatText(const char* format, std::va_list args) {
  std::va_list again;
  // The first vsnprintf uses up args while it measures the length, so the second pass needs its
  // own copy. The caller still ends args, but must not read from it again.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  // A negative length, the sign of a formatting error, gives an empty string.
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The size counts the terminating zero, which lands on the string's own terminator: two
  // characters of text are written with a size of 3.
  std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

void setLineSink(LineSink sink) { lineSink = sink; }

void setOnlineReadingSink(OnlineReadingSink sink) { onlineReadingSink = sink; }

// ---------------------------------------------------------------------------
// Program entry and history sequence

namespace {

constexpr int EXIT_STICK_NOT_OPENED = 2;

// Text that is no number gives 0, and only the low eight bits are kept: 300 becomes 44.
UCHAR argumentByte(const char* text) { return static_cast<UCHAR>(std::strtol(text, nullptr, 10)); }

// Used as a printf format with the library's file name as its one argument, so a literal percent
// sign added here must be doubled.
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
  // With any other number of arguments the run goes ahead, and so it does with a single argument
  // that is neither of the two words.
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
  // Prompts may still sit in the output buffer; they have to be visible before the read blocks.
  std::fflush(stdout);
  std::getchar();
}

void registerCallbacks() {
  ANT_AssignResponseFunction(Test_ResponseCallback, aucResponseBuffer);
  ANT_AssignChannelEventFunction(0, Test_ChannelCallback, aucChannelBuffer);
}

void PrintMenu() {
  static const char* const lines[] = {
      "m - Print this menu", "h - Get history",    "s - Start online data",   "S - Stop online data",
      "p - Set parameters",  "P - Get parameters", "u - Upload new firmware", "q - Quit",
  };
  say(LineKind::Result, "\n");
  for (const char* line : lines) printLine(line, LineKind::Result);
  say(LineKind::Result, "\n");
  std::fflush(stdout);
}

// Lowering the flags alone would not be enough: a message can arrive between that and the
// counting, leaving its flag raised. Its number is then at or below ringMessagesTaken, and
// takeRingMessage rejects it.
void clearNotifications() {
  for (Flag* flag : {&broadcastReceived, &ackForCommandReceived, &ackForDataReceived, &ackDataReceived,
                     &burstDataRecv, &burstStarted})
    lower(*flag);
  RingMessage last;
  ringMessagesTaken = readRingMessage(last);
  burstPacketsTaken = burstPacketsReceived.load(std::memory_order_acquire);
  dropTransmitOutcomes();
}

// The bytes in historyData are not erased; with numHistorySections at 0 none of them counts as
// stored. Ring messages and transmit outcomes keep their numbering, which goes on across
// downloads.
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

// The channel is configured twice because the history command goes out on the wake-up network and
// the data comes in on the transfer network. The early returns matter when endOnRefusedStep is
// false; otherwise a refused step has already ended the process.
void runHistorySequence() {
  printLine("Configuring the module...");
  ant_mode = ANT_MODE_WAKE_UP;
  configureModule(ant_mode);
  if (configurationRefused) return;

  history_transfer_err = 0;
  globalState = OP_HISTORY_COMMAND;
  currentState = 0;
  sendHistoryCommand();

  ant_mode = ANT_MODE_TRANSFER;
  configureModule(ant_mode);
  if (configurationRefused) return;
  printLine("\nStarting history transfer (you can remove the finger if you want)...");
  bDone = FALSE;
  bDisplay = TRUE;

  // Comes after the second configuration and directly before the download, so that nothing left
  // from the command phase counts as part of it.
  resetHistoryDownload();

  const std::time_t startTime = std::time(nullptr);
  GetHistory();
  const std::time_t endTime = std::time(nullptr);
  // The line appears when every section was stored and the file was written as well. The acquire
  // load pairs with the release store in storeSection.
  if (numHistorySections.load(std::memory_order_acquire) > HISTORY_SECTIONS - 1 && outputFileError.empty())
    say(LineKind::Result, "History successfully transfered in %d seconds\n",
        static_cast<int>(endTime - startTime));
}

// The library must be loaded before the stick is opened, and the callbacks are registered before
// the first configuration step, so that its answers and events have a receiver. A failure before
// that point returns without closing anything.
int ringlinkMain(int argc, char* argv[]) {
  if (answeredRequest(argc, argv)) return 0;
  UCHAR ucDeviceNumber = 0;
  UCHAR ucChannelType = 1;
  // Both arguments are needed; a single one that is no request leaves the device number at 0.
  if (argc > 2) {
    ucDeviceNumber = argumentByte(argv[1]);
    ucChannelType = argumentByte(argv[2]);
  }
  (void)ucChannelType;  // read from the command line, no effect on the run

  if (!ANT_Load()) {
    printLine("Failed to load ANT Library");
    for (const std::string& reason : ANT_LoadFailureReason("ringlink"))
      std::fprintf(stderr, "ringlink: %s\n", reason.c_str());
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
  if (!historyFileKept.empty()) std::fprintf(stderr, "ringlink: %s\n", historyFileKept.c_str());

  // The stick stays open until this key, so callbacks may still run and print during the wait.
  waitForKey();
  ANT_Close();
  return 0;
}

// ---------------------------------------------------------------------------
// Channel configuration

namespace {

// The key is a pointer to one of the global key arrays, not a copy: new bytes written there apply
// from the next configureModule on.
struct ChannelSettings {
  UCHAR* networkKey;
  UCHAR deviceType;
  USHORT period;
};

// ANT counts the frequency in MHz above 2400, so 0x39 = 57 means 2457 MHz. Both modes use it.
constexpr UCHAR RING_RF_FREQUENCY = 0x39;
constexpr UCHAR TRANSFER_DEVICE_TYPE = 0x81;
// ANT periods are counted in 1/32768 s: 682 is about 20.8 ms, or 48 messages a second.
constexpr USHORT TRANSFER_PERIOD = 682;
constexpr UCHAR WAKE_UP_DEVICE_TYPE = 0x78;
// 8070 / 32768 s is about 246 ms, or four messages a second, so waking the ring goes at a much
// slower pace than the transfer.
constexpr USHORT WAKE_UP_PERIOD = 8070;

ChannelSettings settingsForMode(UCHAR mode) {
  if (mode == ANT_MODE_TRANSFER) return {userNetworkKey, TRANSFER_DEVICE_TYPE, TRANSFER_PERIOD};
  return {antNetworkKey, WAKE_UP_DEVICE_TYPE, WAKE_UP_PERIOD};
}

// True when the stick refused the step: the process ends here after one
// key, or, when the caller takes the failure up itself, the running
// transaction is stopped and configurationRefused tells why.
bool stepRefused(BOOL stepResult) {
  if (stepResult) return false;
  printLine("Problem with the ANT stick, try unplug and plug it again!", LineKind::Problem);
  if (endOnRefusedStep) {
    waitForKey();
    std::exit(1);
  }
  // Written before the atomic stopRequested, so a thread that sees the stop request can read the
  // reason for it.
  configurationRefused = true;
  stopRequested = true;
  return true;
}

}  // namespace

// Starts from a reset, which clears the channel's earlier set-up, so every setting is given anew
// and a change of mode needs no separate closing. The nap gives the stick a second to restart
// before the first step.
void configureModule(UCHAR mode) {
  const ChannelSettings settings = settingsForMode(mode);
  ANT_ResetSystem();
  ANT_Nap(1000);
  // Held as callables so that a refused step keeps the later ones from running. The order counts:
  // the channel must be assigned before its identity, frequency and period can be set, and it is
  // opened last. Device number 0 and transmission type 0 are wildcards, so any ring of the given
  // device type matches.
  const std::function<BOOL()> steps[] = {
      [&settings] { return ANT_SetNetworkKey(0, settings.networkKey); },
      [] { return ANT_AssignChannel(0, 0, 0); },
      [&settings] { return ANT_SetChannelId(0, 0, settings.deviceType, 0); },
      [] { return ANT_SetChannelRFFreq(0, RING_RF_FREQUENCY); },
      [&settings] { return ANT_SetChannelPeriod(0, settings.period); },
      [] { return ANT_OpenChannel(0); },
  };
  for (const auto& step : steps)
    if (stepRefused(step())) return;
}

// ---------------------------------------------------------------------------
// Channel event handler

namespace {

UCHAR ucIncrement = 0;
int iIndex = 0;
const char ac[4] = {'|', '/', '-', '\\'};

// Three repeats in a row pass silently. The fourth makes 3 + 1 = 4, which prints the warning and
// is set back to 3, so each further repeat warns again until a section is stored.
void countRepeatedSection() {
  histPacketLost.fetch_add(1, std::memory_order_relaxed);
  UCHAR count = static_cast<UCHAR>(commNotGoodCounter.load(std::memory_order_relaxed) + 1);
  if (count > 3) {
    count = 3;
    printLine("communication not good, please bring the ring near the ant usb stick...", LineKind::Problem);
  }
  commNotGoodCounter.store(count, std::memory_order_relaxed);
}

// The caller must have checked that there is room: the section goes to stored *
// HISTORY_SECTION_BYTES without a test here.
void storeSection(const UCHAR* section) {
  const ULONG stored = numHistorySections.load(std::memory_order_relaxed);
  for (unsigned b = 0; b < HISTORY_SECTION_BYTES; ++b)
    historyData[stored * HISTORY_SECTION_BYTES + b].store(section[b], std::memory_order_relaxed);
  // The expected number wraps like the sequence byte: after section 255 comes 0.
  currentHistSection.store((currentHistSection.load(std::memory_order_relaxed) + 1) % 256,
                           std::memory_order_relaxed);
  commNotGoodCounter.store(0, std::memory_order_relaxed);
  // Last and with release: a reader that sees the new count also sees the section's bytes and the
  // new expected number.
  numHistorySections.store(stored + 1, std::memory_order_release);
}

// The section sent before the expected one: the ring sends a section again
// when the stick's acknowledgement of it was lost, also right after the wrap.
bool isRepeatedSection(ULONG sequence, ULONG expected) {
  if (sequence < expected) return true;
  // Right after the wrap 0 is expected and a repeat of 255 is not smaller, so it is recognised by
  // (0 + 255) % 256 = 255. Before the first section is stored nothing can repeat, and 255 then
  // counts as a gap.
  return numHistorySections.load(std::memory_order_relaxed) > 0 && sequence == (expected + 255) % 256;
}

// Byte 1 is the section's sequence number and the data starts at byte 2. With 7 expected, 7 is
// stored, 6 is counted as a repeat, and 8 means that a section was lost, which ends the download
// with an error.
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

// A history section is stored before the message is announced, so a transaction woken by
// ackDataReceived already finds the new section count. Under a selector not listed here the
// message is dropped without a trace.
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
  // The odd value marks the copy as unfinished for readRingMessage. Message and arrival time must
  // both be written between this store and the one that makes the number even again.
  ringMessageSequence.store(sequence + 1);
  // Skips the channel byte, so byte 0 of the ring message is buffer[1].
  ackDataMessage.store(packMessage(buffer + 1));
  ackDataArrival.store(std::chrono::steady_clock::now().time_since_epoch().count());
  ringMessageSequence.store(sequence + 2);
  raise(ackDataReceived);
}

// Packets outside a history operation are ignored. Packet 1025 goes to slot 1 with its number
// 0x401 above the byte, so a buffer byte of 0x20 gives the entry 0x40120.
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

// A completion that matches no row raises no flag but is still queued as an outcome. A transaction
// with a new waiting state needs its row here.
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
  // Reported before any flag goes up, so that a transaction woken by the flag finds the outcome in
  // the queue.
  reportOutcome(TransmitOutcome::Completed);
  const UCHAR selector = globalState.load();
  const UCHAR state = currentState.load();
  for (const TransmitCompletion& completion : transmitCompletions)
    if (completion.selector == selector && completion.state == state) raise(*completion.flag);
}

// Runs when the channel has sent its broadcast and hands over the next one. Byte 0 counts up and
// wraps from 255 to 0; the other seven bytes stay zero, as nothing writes them.
void broadcastStep() {
  aucTransmitBuffer[0] = ucIncrement++;
  ANT_SendBroadcastData(0, aucTransmitBuffer);
  if (bDisplay) {
    say(LineKind::Detail, "Tx:(%d): [%02x],[%02x],[%02x],[%02x],[%02x],[%02x],[%02x],[%02x]\n", 0,
        aucTransmitBuffer[0], aucTransmitBuffer[1], aucTransmitBuffer[2], aucTransmitBuffer[3],
        aucTransmitBuffer[4], aucTransmitBuffer[5], aucTransmitBuffer[6], aucTransmitBuffer[7]);
  } else {
    // The carriage return leaves the cursor on the same line, so the next character overwrites
    // this one and the bar seems to turn.
    say(LineKind::Detail, "Tx: %c\r", ac[iIndex]);
    iIndex = (iIndex + 1) % 4;
  }
}

void displayFlaggedIdentity(const UCHAR* buffer) {
  // Bit 0x80 of byte 9 tells that a channel identity follows the message; without it bytes 10 to
  // 13 are not read.
  if (!bDisplay || (buffer[9] & 0x80) == 0) return;
  // The low byte comes first: 0x34 and 0x12 give 0x1234, printed as 4660.
  const unsigned usDeviceNumber = buffer[10] | (buffer[11] << 8);
  say(LineKind::Detail, "Chan ID(%u/%u/%u) - ", usDeviceNumber, buffer[12], buffer[13]);
}

// In these messages the identity stands in bytes 1 to 4, ahead of the data, not behind it as in
// the flagged ones.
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

// Each event becomes a flag, a queue entry, a counter or a trace line, and the transactions on the
// main thread act on those. Slow work in a case would hold up the library's thread and the
// messages behind it.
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
      // The top three bits of byte 0 are the burst sequence number and the low five the channel:
      // 0x60 gives sequence 3.
      say(LineKind::Problem, "Seq. num = 0x%03x\n", (buffer[0] & 0xE0) >> 5);
      break;
    case EVENT_TRANSFER_TX_COMPLETED:
      transmissionCompleted();
      break;
    case EVENT_TRANSFER_TX_FAILED:
      // No flag goes up for a failure; a transaction learns of it from takeTransmitOutcome.
      reportOutcome(TransmitOutcome::Failed);
      break;
    case EVENT_CHANNEL_CLOSED:
      // Queued so that a transaction waiting for a delivery can learn that the channel is gone.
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
      // Extended and flagged messages are only traced: they raise no notification and store no
      // data.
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

// The index is the bit number in the capability byte, so the order must not change. With six
// names, bits 6 and 7 are not shown.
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

// Byte 1 names the message being answered and byte 2 holds the result code. Success is mostly
// silent; a failure prints its text from the table, or both numbers when the code is not listed.
void reportResponse(const UCHAR* buffer) {
  const UCHAR answered = buffer[1];
  const UCHAR code = buffer[2];
  if (code == RESPONSE_NO_ERROR) {
    if (answered == MESG_UNASSIGN_CHANNEL_ID) bDone = TRUE;
    if (answered == MESG_RX_EXT_MESGS_ENABLE_ID) printLine("Extended messages enabled");
    return;
  }
  // Puts the refusal into the same queue as completions and failures, so a transaction sees it in
  // order. There is no return here, so the text for the code is printed as well.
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

// N comes from the length of the array, so no bit without a name is looked up: bits 0x05 prints
// names[0] and names[2].
template <unsigned N>
void printSetBits(UCHAR bits, const char* const (&names)[N]) {
  for (unsigned bit = 0; bit < N; ++bit)
    if (bits & (1u << bit)) printLine(names[bit]);
}

// The fields start at byte 0 here, while the other answers carry theirs from byte 1 on.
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
      // The mask keeps the two status bits, so the index stays within the four names whatever the
      // upper bits hold.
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
