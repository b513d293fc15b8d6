#include "ringtool.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "OutputFile.h"
#include "archive_commands.h"
#include "console.h"
#include "demo.h"
#include "file_roles.h"
#include "firmware_checks.h"
#include "libant.h"
#ifdef RINGLINK_MQTT
#include "mqtt_publisher.h"
#endif
#include "online.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "prompt.h"

namespace ringtool {

// ---------------------------------------------------------------------------
// Ending the online stream from outside

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt handler writes it");

void onInterrupt(int signal) {
  stopRequested = true;
  std::signal(signal, SIG_DFL);  // a second one ends the program
}

platform::EndingSignals handlingBeforeFollow;

}  // namespace

FollowStop::FollowStop() {
  stopRequested = false;
  handlingBeforeFollow.catchAll(onInterrupt);
}

FollowStop::~FollowStop() { handlingBeforeFollow.restore(); }

void FollowStop::watchKeyboard() {
  // Left blocked in its read when the stream ends otherwise; the process ends soon after.
  std::thread([] {
    if (waitForInputByte()) stopRequested = true;
  }).detach();
}

namespace {

// ---------------------------------------------------------------------------
// Console

int usageError(const std::string& message) {
  printError(message);
  showOnStandardError("Try 'ringtool --help' for more information.");
  return EXIT_USAGE;
}

// ---------------------------------------------------------------------------
// The stick and its channel

// Whether the channel is open on the settings on which the ring takes commands.
bool onCommandSettings = false;

int openStick(UCHAR device) {
  if (!ANT_Load()) {
    printError(std::string("Failed to load ANT Library (") + platform::antLibraryName + ")");
    for (const std::string& reason : ANT_LoadFailureReason("ringtool")) printError(reason);
    return EXIT_NO_LIBRARY;
  }
  if (!ANT_Init(device, 57600)) {
    printError("ANT stick " + std::to_string(device) + " cannot be opened");
    return EXIT_NO_STICK;
  }
  registerCallbacks();
  return EXIT_OK;
}

int transferFailed(const char* what) {
  printError(std::string(what) + " failed");
  return EXIT_TRANSFER_FAILED;
}

// An operation whose file was not stored ends with status 7, whatever
// became of the transfer.
int fileNotStored(const std::string& why) {
  printError(why);
  return EXIT_OUTPUT_UNWRITABLE;
}

// Every transaction starts from a clean link state: flags and message
// copies left by the one before are dropped, and so is a stop request.
void clearLinkState() {
  clearNotifications();
  stopRequested = false;
}

void startTransaction(UCHAR operation) {
  globalState = operation;
  clearLinkState();
  currentState = 0;
}

// Seconds without an answer from the ring after which an operation that
// would otherwise wait for ever gives up: --timeout for all, or else the
// default of the command that runs the operation.
std::optional<unsigned> timeoutGiven;

unsigned timeLimit(const char* command) { return timeoutGiven.value_or(commandNamed(command).timeout); }

// Ends the running transaction through the stop request once the ring has
// not answered for the given time (broadcasts do not count).
class TimeLimit {
 public:
  explicit TimeLimit(unsigned seconds) : watchdog([this, seconds] { watch(seconds); }) {}
  ~TimeLimit() {
    ended = true;
    watchdog.join();
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  bool expired() const { return hit; }

 private:
  void watch(unsigned seconds) {
    ULONG answers = ringAnswers.load();
    auto lastAnswer = std::chrono::steady_clock::now();
    while (!ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto now = std::chrono::steady_clock::now();
      if (ringAnswers.load() != answers) {
        answers = ringAnswers.load();
        lastAnswer = now;
      } else if (now - lastAnswer > std::chrono::seconds(seconds)) {
        hit = true;
        stopRequested = true;
        return;
      }
    }
  }

  std::atomic<bool> ended{false};
  std::atomic<bool> hit{false};
  std::thread watchdog;
};

// The ring did not answer within the time limit: status 6.
int noAnswer(unsigned seconds, const char* what) {
  printError("no answer from the ring for " + std::to_string(seconds) + " seconds: " + what + " stopped");
  return EXIT_TRANSFER_FAILED;
}

// Runs the transaction under its time limit: status 6 when the ring did not answer in time.
template <typename Transaction>
int withinTimeLimit(unsigned seconds, const char* what, Transaction transaction) {
  {
    TimeLimit limit(seconds);
    transaction();
    if (!limit.expired()) return EXIT_OK;
  }
  return noAnswer(seconds, what);
}

}  // namespace

// The ring takes its commands on the wake-up settings. False when the
// stick refused a step: the operation ends with status 1.
bool prepareForCommands() {
  if (onCommandSettings) return true;
  show(LineKind::Detail, "Configuring the module...\n");
  onCommandSettings = configureChannel(ANT_MODE_WAKE_UP);
  return onCommandSettings;
}

// Whether the ring's online data goes on after an operation of this run
// started it; its messages would feed any other transaction.
bool onlineStreaming = false;

// Whether a get-parameters of this run read the ring's parameters back.
bool parametersReadBack = false;

// ---------------------------------------------------------------------------
// Operations on the ring

namespace {

// Says what an interrupted operation leaves behind: its handler writes the
// notice and ends the process with endBySignal.
class InterruptNotice {
 public:
  explicit InterruptNotice(platform::SignalHandler notice) { before.catchAll(notice); }
  ~InterruptNotice() { before.restore(); }
  InterruptNotice(const InterruptNotice&) = delete;
  InterruptNotice& operator=(const InterruptNotice&) = delete;

 private:
  platform::EndingSignals before;
};

void endBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// What the ring holds when the running upload stops now, said after "upload
// interrupted" or "upload stopped". Safe to call from a signal handler.
const char* uploadLeaves() {
  if (uploadPacketsStarted.load() == 0)
    return " before any packet was sent: the ring's program memory is as it was";
  if (uploadLeavesPageZeroErased())
    return ": page 0 is erased and its jump to the bootloader not yet written; keep the ring powered "
           "and within reach and run the same upload again now, while its bootloader still runs";
  return ": the ring's program memory is partly written and the jump at address 0 is in place; run the "
         "upload again";
}

extern "C" void onUploadInterrupted(int signal) {
  writeErrorNow("\nringtool: upload interrupted");
  writeErrorNow(uploadLeaves());
  writeErrorNow("\n");
  endBySignal(signal);
}

// Written before the download starts, for the handler to write as it is.
char downloadInterruptedNotice[4352];

extern "C" void onDownloadInterrupted(int signal) {
  OutputFile::removeTemporaryFile();  // its own handler leaves it to this one, which ends the run
  writeErrorNow(downloadInterruptedNotice);
  endBySignal(signal);
}

}  // namespace

// The download is kept in the archive once its file is stored, also when it
// ended partly; a previous file kept in place is no download of this run.
int historyOperation(const CommandLine& line) {
  onCommandSettings = false;  // the sequence configures the channel itself and ends on the transfer settings
  clearLinkState();
  numHistorySections = 0;
  HistoryResult result;
  std::snprintf(
      downloadInterruptedNotice, sizeof downloadInterruptedNotice,
      "\nringtool: download interrupted: nothing was stored, a previous %s stays as it was, and the "
      "ring still holds its history\n",
      historyFileName.c_str());
  {
    InterruptNotice notice(onDownloadInterrupted);
    Progress progress("history", "sections", HISTORY_SECTIONS, [] { return numHistorySections.load(); });
    result = downloadHistory();
  }
  if (result.refused) return EXIT_STICK_REFUSED;
  if (!result.fileKept.empty()) printError(result.fileKept);
  if (!result.fileError.empty()) return fileNotStored(result.fileError);
  const int transfer = result.failed ? transferFailed("the history transfer") : EXIT_OK;
  const int kept = result.file.stored ? keepDownload(line, historyFileName, result.file.content) : EXIT_OK;
  return transfer != EXIT_OK ? transfer : kept;
}

int burstOperation(ULONG packets) {
  if (!prepareForCommands()) return EXIT_STICK_REFUSED;
  startTransaction(OP_HISTORY_COMMAND);
  sendHistoryCommand();
  onCommandSettings = false;
  if (!configureChannel(ANT_MODE_TRANSFER)) return EXIT_STICK_REFUSED;
  resetHistoryDownload();
  BurstResult result;
  const int answered =
      withinTimeLimit(timeLimit("burst"), "the burst download", [&] { result = followBurst(packets); });
  if (!result.fileError.empty()) return fileNotStored(result.fileError);
  if (answered != EXIT_OK) return answered;
  const bool complete = result.packetsLeft == 0 && !result.failed;
  return complete ? EXIT_OK : transferFailed("the burst transfer");
}

// The messages GetOnlineData logs in each run.
constexpr unsigned long ONLINE_MESSAGES_PER_RUN = 50;

// The record file of the messages is kept also when the ring went silent.
int recordStored(OnlineView& view, int status) {
  std::string error;
  if (view.commit(error)) return status;
  printError(error);
  return EXIT_OUTPUT_UNWRITABLE;
}

// Makes the record file ready, then starts the online data transaction on
// the command settings.
int startOnline(OnlineView& view) {
  std::string error;
  if (!view.ready(error)) {
    printError(error);
    return EXIT_OUTPUT_UNWRITABLE;
  }
  if (!prepareForCommands()) return EXIT_STICK_REFUSED;
  startTransaction(OP_ONLINE_START);
  return EXIT_OK;
}

// Each run logs its own 50 messages.
int onlineOperation(const CommandLine& line) {
  OnlineView view(line.record, line.format);
  if (const int status = startOnline(view); status != EXIT_OK) return status;
  int answered = EXIT_OK;
  OnlineResult result;
  {
    Progress progress("online", "messages", ONLINE_MESSAGES_PER_RUN, [&view] { return view.messages(); });
    answered = withinTimeLimit(timeLimit("online"), "the online data", [&] { result = logOnlineData(); });
  }
  onlineStreaming = result.started;  // not when the file could not be created
  if (!result.fileError.empty()) return fileNotStored(result.fileError);
  const int status = recordStored(view, answered);
  if (status == EXIT_OK) {
    const std::string files = onlineDataFileName + (line.record.empty() ? "" : " and " + line.record);
    showf(LineKind::Result, "Messages stored in %s; the ring streams on until stop-online.\n", files.c_str());
  }
  return status;
}

#ifdef RINGLINK_MQTT
namespace {

// The broker of --mqtt, connected before the stick is opened; null without it.
std::unique_ptr<MqttPublisher> publisher;

int connectBroker(const CommandLine& line) {
  if (line.mqttUrl.empty()) return EXIT_OK;
  MqttSettings settings;
  std::string error;
  if (mqttSettingsOf(line, settings, error)) {
    publisher = std::make_unique<MqttPublisher>(settings);
    if (publisher->connect(error)) return EXIT_OK;
    publisher.reset();
  }
  printError(error);
  return EXIT_MQTT_BROKER;
}

// Publishes "offline" and closes the connection, with the count of readings.
void disconnectBroker() {
  if (!publisher) return;
  showf(LineKind::Result, "MQTT: %lu readings published, %lu dropped.\n", publisher->published(),
        publisher->dropped());
  publisher.reset();
}

void publishTo(OnlineView& view) {
  if (publisher)
    view.forwardTo(
        [](const OnlineReading& reading, const std::string& time) { publisher->publish(reading, time); });
}

}  // namespace
#endif

int followOperation(const CommandLine& line) {
  OnlineView view(line.record, line.format);
  if (const int status = startOnline(view); status != EXIT_OK) return status;
  onlineStreaming = true;
#ifdef RINGLINK_MQTT
  publishTo(view);
#endif
  int answered = EXIT_OK;
  {
    FollowStop stop;
    FollowStop::watchKeyboard();
    answered = withinTimeLimit(timeLimit("online"), "the online data", followOnlineData);
  }
  if (answered == EXIT_OK)
    showf(LineKind::Result, "Stopped following; the ring streams on until stop-online.\n");
#ifdef RINGLINK_MQTT
  disconnectBroker();
#endif
  return recordStored(view, answered);
}

int stopOnlineOperation() {
  if (!prepareForCommands()) return EXIT_STICK_REFUSED;
  startTransaction(OP_ONLINE_STOP);
  const int answered =
      withinTimeLimit(timeLimit("stop-online"), "stopping the online data", stopOnlineStream);
  onlineStreaming = answered != EXIT_OK;
  if (answered == EXIT_OK) show(LineKind::Result, "The ring's online data stopped.\n");
  return answered;
}

int setParametersOperation(const ParameterBytes& bytes) {
  if (!prepareForCommands()) return EXIT_STICK_REFUSED;
  UCHAR parameters[8];
  std::memcpy(parameters, bytes.data(), sizeof parameters);
  startTransaction(OP_SET_PARAMETERS);
  const int answered = withinTimeLimit(timeLimit("set-params"), "setting the parameters",
                                       [&parameters] { sendParameters(parameters); });
  if (answered == EXIT_OK)
    showf(LineKind::Result, "Parameters sent: %s\n", hexBytes(bytes.data(), bytes.size()).c_str());
  return answered;
}

// The parameters read become the ones a later set-parameters offers.
int getParametersOperation() {
  if (!prepareForCommands()) return EXIT_STICK_REFUSED;
  startTransaction(OP_GET_PARAMETERS);
  ParametersResult result;
  const int answered = withinTimeLimit(timeLimit("get-params"), "reading the parameters",
                                       [&result] { result = readParameters(); });
  if (answered != EXIT_OK) return answered;
  std::memcpy(aucParamsBuffer, result.message, sizeof aucParamsBuffer);
  parametersReadBack = true;
  showf(LineKind::Result, "Parameters message: %s (as set-params takes it)\n",
        hexBytes(result.message, sizeof result.message).c_str());
  return EXIT_OK;
}

// Page tokens other than the bootloader's usual one, named with their counts.
void reportUnexpectedPageTokens(const std::map<UCHAR, ULONG>& unexpected) {
  if (unexpected.empty()) return;
  std::string tokens;
  for (const auto& [token, count] : unexpected) {
    char named[32];
    std::snprintf(named, sizeof named, "%s0x%02X (%lu)", tokens.empty() ? "" : ", ", token,
                  static_cast<unsigned long>(count));
    tokens += named;
  }
  printError("the bootloader asked for packets with page tokens other than 0x4B: " + tokens +
             "; each packet was sent all the same");
}

// The upload's time limit passed: why, and what the ring holds.
int uploadTimedOut(const UploadResult& result) {
  const unsigned seconds = timeLimit("upload");
  if (result.packetsStarted == 0 && result.picIdRepeats > 0)
    printError("the ring sent its PIC id again and asked for no packet for " + std::to_string(seconds) +
               " seconds: the firmware upload stopped");
  else
    noAnswer(seconds, "the firmware upload");
  printError(std::string("upload stopped") + uploadLeaves());
  return EXIT_TRANSFER_FAILED;
}

// Sends the packets of the global store.
int uploadOperation() {
  if (!prepareForCommands()) return EXIT_STICK_REFUSED;
  startTransaction(OP_FIRMWARE_UPLOAD);
  onCommandSettings = false;  // the upload moves to the transfer settings itself
  const auto start = std::chrono::steady_clock::now();
  bool expired = false;
  UploadResult result;
  {
    InterruptNotice notice(onUploadInterrupted);
    Progress progress("upload", "packets", store.size(), [] { return uploadPacketsDone.load(); });
    const TimeLimit limit(timeLimit("upload"));
    result = uploadFirmware();
    expired = limit.expired();
  }
  if (result.refused) return EXIT_STICK_REFUSED;  // the bootloader got nothing
  reportUnexpectedPageTokens(result.unexpectedPageTokens);
  if (expired) return uploadTimedOut(result);
  if (result.outcome != 0 && result.outcome != UPLOAD_END_UNCONFIRMED)
    return transferFailed("the firmware upload");
  std::size_t erase = 0;
  for (const BTPacket& packet : store) erase += packet.isErase() ? 1 : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  showOnStandardError("upload: " + std::to_string(store.size() - erase) + " packets written and " +
                      std::to_string(erase) + " erased in " + minutesAndSeconds(seconds));
  if (result.outcome != UPLOAD_END_UNCONFIRMED) return EXIT_OK;
  printError(
      "warning: the end of the upload was not confirmed: every packet was delivered, but not the end token; "
      "the ring has most likely left its bootloader for the new program (its broadcasts show it)");
  return EXIT_END_UNCONFIRMED;
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// A download's file is tried before the stick is configured and the ring
// waited for; --follow writes none.
bool outputCanBeMade(const Command& command, const CommandLine& line, std::string& error) {
  if (!writesDownloadFile(command, line)) return true;
  const std::string& file = line.command == "online" ? onlineDataFileName : historyFileName;
  return OutputFile::canBeMade(file, error);
}

int withStick(const CommandLine& line, int (*operation)(const CommandLine&)) {
  const int opened = openStick(line.device);
  if (opened != EXIT_OK) return opened;
  const int status = operation(line);
  ANT_Close();
  return status;
}

// Runs the command, with the stick opened first where the table says so.
int runCommand(const Command& command, const CommandLine& line) {
  std::string error;
  if (!outputCanBeMade(command, line, error)) return fileNotStored(error);
#ifdef RINGLINK_MQTT
  if (const int connected = connectBroker(line); connected != EXIT_OK) return connected;
#endif
  const int status = command.stick == Stick::Opened ? withStick(line, command.run) : command.run(line);
#ifdef RINGLINK_MQTT
  publisher.reset();  // "offline" when the stick could not be opened
#endif
  return status;
}

}  // namespace

int uploadCommand(const CommandLine& line) {
  const std::string& file = line.operands[0];
  const int prepared = prepareUpload(file, *line.bootloaderAddress, *line.protect, line.force);
  if (prepared != EXIT_OK) return prepared;
  if (line.dryRun) {
    const int written = writePacketDump(store, line.dumpFile);
    if (written == EXIT_OK)
      showf(LineKind::Result, "Dry run: nothing sent; packet dump in %s\n", line.dumpFile.c_str());
    return written;
  }
  if (!line.yes && !confirmUpload()) {
    printError("upload cancelled: nothing sent");
    return EXIT_UPLOAD_DECLINED;
  }
  return withStick(line, [](const CommandLine&) { return uploadOperation(); });
}

int hexDumpCommand(const CommandLine& line) {
  HexFile image;
  const int loaded = loadHexFile(image, line.operands[0]);
  if (loaded != EXIT_OK) return loaded;
  return image.writeFile(line.operands[1]) == 0 ? EXIT_OK : dumpNotWritten(line.operands[1]);
}

int packetsCommand(const CommandLine& line) {
  PacketStore packets;
  const int built = buildPackets(line.operands[0], *line.bootloaderAddress, *line.protect, packets,
                                 Checks::Show, line.force);
  return built == EXIT_OK ? writePacketDump(packets, line.operands[1]) : built;
}

namespace {

int runArguments(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine(args, line, error)) return usageError(error);
  if (line.version) {
    std::printf("%s", versionText().c_str());
    return EXIT_OK;
  }
  if (line.help) {
    std::printf("%s", helpTextOf(line.command).c_str());
    return EXIT_OK;
  }
  if (!line.output.empty()) historyFileName = onlineDataFileName = line.output;
  if (!filesAreApart(commandNamed(line.command), line, error)) return usageError(error);
  showOutputLineByLine();
  waitForNotifications = true;  // the transactions leave the processor free between passes
  endOnRefusedStep = false;     // the stick is closed before the end
  showDetails(line.verbose);
  if (!line.logFile.empty() && !openLog(line.logFile, error)) {
    printError(error);
    return EXIT_OUTPUT_UNWRITABLE;
  }
  timeoutGiven = line.timeout;
  const int status = runCommand(commandNamed(line.command), line);
  if (closeLog(error)) return status;
  printError(error);
  return status == EXIT_OK ? EXIT_OUTPUT_UNWRITABLE : status;
}

}  // namespace

// A write to standard output that failed fails the run.
int run(const std::vector<std::string>& args) {
  const int status = runArguments(args);
  std::string error;
  if (standardOutputWritten(error)) return status;
  printError(error);
  return status == EXIT_OK ? EXIT_OUTPUT_UNWRITABLE : status;
}

}  // namespace ringtool
