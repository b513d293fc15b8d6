// The link state shared by the ANT callbacks and the ring transactions, the
// channel configuration, the callbacks and every ring transaction.
#pragma once

#include <atomic>
#include <cstdarg>
#include <map>
#include <string>

#include "HexFile.h"
#include "HistoryLayout.h"
#include "PacketStore.h"
#include "antdefines.h"
#include "ring_states.h"

// Operation selector values of globalState.
constexpr UCHAR OP_HISTORY = 1;
constexpr UCHAR OP_ONLINE_START = 2;
constexpr UCHAR OP_ONLINE_STOP = 3;
constexpr UCHAR OP_SET_PARAMETERS = 4;
constexpr UCHAR OP_GET_PARAMETERS = 5;
constexpr UCHAR OP_FIRMWARE_UPLOAD = 6;
constexpr UCHAR OP_HISTORY_COMMAND = 7;

constexpr unsigned HISTORY_SECTIONS = history_layout::SECTIONS;
constexpr unsigned HISTORY_SECTION_BYTES = history_layout::SECTION_BYTES;
constexpr unsigned HISTORY_BYTES = history_layout::DATA_LINES;

// A notification flag: set to 1 on the library's thread (release, after the
// data it announces), cleared to 0 on the main thread.
using Flag = std::atomic<UCHAR>;

// Operation selector and transaction state.
extern std::atomic<UCHAR> globalState;
extern std::atomic<UCHAR> currentState;

// Notification flags.
extern Flag broadcastReceived;
extern Flag ackForCommandReceived;
extern Flag ackForDataReceived;
extern Flag ackDataReceived;
extern Flag burstDataRecv;
extern Flag burstStarted;

// History download.
extern std::atomic<UCHAR> historyData[HISTORY_BYTES];
extern std::atomic<ULONG> numHistorySections;
extern std::atomic<ULONG> currentHistSection;
extern std::atomic<ULONG> percentageHist;
extern std::atomic<ULONG> histPacketLost;
extern std::atomic<UCHAR> commNotGoodCounter;
extern std::atomic<UCHAR> history_transfer_err;
extern UCHAR ant_mode;

// Outcome of the last firmware upload: 0 when it went through, otherwise one of these.
constexpr UCHAR UPLOAD_NOTHING_SENT = 1;  // an empty store or a refused PIC id
constexpr UCHAR UPLOAD_STOPPED = 2;       // stopped partway: the bootloader may have taken a section twice
constexpr UCHAR UPLOAD_END_UNCONFIRMED =
    3;  // every packet went through, the end token's delivery not confirmed
extern UCHAR upload_transfer_err;
// Packets of the running upload that the bootloader has taken in full, and
// those of which a section went out.
extern std::atomic<ULONG> uploadPacketsDone;
extern std::atomic<ULONG> uploadPacketsStarted;
// True while the running upload has page 0 erased, or its erase under way,
// and its jump to the bootloader not yet written: cut off now, the ring would
// start nowhere once its bootloader ends. Safe to call from a signal handler.
bool uploadLeavesPageZeroErased();
// Positions, from 0 in the sending order, of the last packet that erases
// page 0 and of the last one that writes the jump there; NONE for none.
struct PageZeroPackets {
  static constexpr long NONE = -1;
  long erase = NONE;
  long jump = NONE;
};
PageZeroPackets findPageZero(const PacketStore& packets);
// Page tokens of the last upload other than the expected 0x4B: how many of
// each value.
extern std::map<UCHAR, ULONG> unexpectedPageTokens;

// Set from another thread (Ctrl-C, a key, a time limit) to end the running
// transaction, which checks it on every pass of its loop; cleared by the
// caller before the next one.
extern std::atomic<bool> stopRequested;
// Notifications raised for anything but a broadcast: the ring answering.
extern std::atomic<ULONG> ringAnswers;
// Counts every raised notification and every wake-up of the running
// transaction; a transaction that waits for notifications waits on it.
extern std::atomic<ULONG> linkNotifications;
// Between two passes, the transactions poll as paced (false, ringlink's way)
// or sleep until the next notification or a tick of their clock (true), so
// that a waiting transaction leaves the processor free.
extern bool waitForNotifications;
// Wakes the running transaction when it waits for notifications: after a
// stop request, or for a tick of its time limits.
void wakeTransaction();

// Counters of the other transactions.
extern ULONG numOnlinePackets;
extern ULONG numHistoryPackets;

// Output files of the downloads, and what went wrong with the last one
// written: empty when it was stored, else "cannot write FILE: reason".
extern std::string historyFileName;     // "history.csv"
extern std::string onlineDataFileName;  // "online-data.csv"
extern std::string outputFileError;
// Empty unless the last history download stored no section and left the
// previous file in its place; then the notice that says so.
extern std::string historyFileKept;
// What the last history download wrote into its file: the store as it was
// then, the count of its sections and the time of line 1.
struct StoredHistory {
  bool stored = false;  // the file was written in full and moved into place
  history_layout::FileContent content;
};
extern StoredHistory storedHistory;

// The set-parameters payload; a caller may fill it before SendParameters.
extern UCHAR aucParamsBuffer[8];
// The parameters message that GetParameters took last.
extern UCHAR aucParamsReceived[8];

// Network keys of the transfer network (mode 1) and the wake-up network (mode 2).
extern UCHAR userNetworkKey[8];
extern UCHAR antNetworkKey[8];

// The firmware image and the bootloader packets made from it.
extern HexFile hf;
extern PacketStore store;

// The console text of the units, one piece at a time with its line end as
// printed ("\n", "\r" for the turning bar, none for the start of a line).
// ringlink prints every piece on standard output; a front end may choose.
enum class LineKind {
  Detail,   // state lines, the link's and the bootloader's traces
  Result,   // what an operation gives: values read, a file stored, the menu
  Problem,  // failures and warnings
};
// The text that printf prints for the format and its arguments.
std::string formatText(const char* format, std::va_list args);

using LineSink = void (*)(LineKind kind, const char* text);
// Null: standard output. Called on the main thread and the library's.
void setLineSink(LineSink sink);

// One online data message as the online transactions decode it.
struct OnlineSample {
  ULONG currentSensor;
  ULONG currentPulseLen;
  ULONG currentHR;
};
struct OnlineReading {
  OnlineSample sample[2];
  ULONG ambientLight;
};
using OnlineReadingSink = void (*)(const OnlineReading& reading);
// Called with each message the online transactions take; null for none.
void setOnlineReadingSink(OnlineReadingSink sink);

// Program entry: the fixed history run from the command line to closing the stick.
int ringlinkMain(int argc, char* argv[]);
// Registers both callbacks with their receive buffers.
void registerCallbacks();
// From "Configuring the module..." to the result line of the download.
void runHistorySequence();
// Lowers every notification flag and counts the messages so far as taken,
// so that an operation does not take what was left by the one before.
void clearNotifications();
// The download's link state as the history download starts from it.
void resetHistoryDownload();
// Reads one character from standard input; returns at once at end of input.
void waitForKey();
void PrintMenu();

// A step of configureModule that the stick refuses ends the process there,
// after one key, with status 1 (ringlink). With endOnRefusedStep false the
// caller takes the failure up instead: configureModule returns at once,
// sets configurationRefused and requests the running transaction's stop.
extern bool endOnRefusedStep;
extern bool configurationRefused;

// The two channel modes of configureModule; any other value means the wake-up mode.
constexpr UCHAR ANT_MODE_TRANSFER = 1;  // the history download and the ring's bootloader
constexpr UCHAR ANT_MODE_WAKE_UP = 2;   // waking the ring and giving it the history command

void configureModule(UCHAR mode);
// ant_mode set and the channel configured for it: false when the stick
// refused a step (with endOnRefusedStep false).
bool configureChannel(UCHAR mode);

BOOL ANT_CALL Test_ChannelCallback(UCHAR ucChannel_, UCHAR ucEvent_);
BOOL ANT_CALL Test_ResponseCallback(UCHAR ucChannel_, UCHAR ucMessageId_);

// Ring transactions: set globalState and then currentState = 0 before each.
void sendHistoryCommand();
void GetHistory();
void GetHistoryBurst();
void GetOnlineData();
void GetOnlineDataContinuous();
void stopOnlineData();
void SendParameters();
void GetParameters();
void UploadFirmware();

// ---------------------------------------------------------------------------
// Each transaction run by one call that returns its result, read from the
// link state right after it. The caller starts it as for the transaction.

// The history download, from "Configuring the module..." to its result line.
struct HistoryResult {
  StoredHistory file;     // what history.csv holds, when stored
  bool failed = false;    // the transfer did not complete
  bool refused = false;   // the stick refused a configuration step
  std::string fileError;  // why the file was not stored, else empty
  std::string fileKept;   // no section came: the notice that the previous file is kept
};
HistoryResult downloadHistory();

// A burst download of the given number of packets, on the transfer settings.
struct BurstResult {
  ULONG packetsLeft = 0;  // packets not received
  bool failed = false;
  std::string fileError;
};
BurstResult followBurst(ULONG packets);

// Online data: 50 messages into the online data file, or followed until stopped.
struct OnlineResult {
  ULONG messages = 0;
  bool started = false;  // the ring took the command: it streams on
  std::string fileError;
};
OnlineResult logOnlineData();
OnlineResult followOnlineData();

// Stopping the online data, and the parameters; delivered: the ring took them.
bool stopOnlineStream();
bool sendParameters(const UCHAR (&parameters)[8]);
struct ParametersResult {
  bool received = false;
  UCHAR message[8] = {};
};
ParametersResult readParameters();

// The firmware upload of the global store.
struct UploadResult {
  UCHAR outcome = 0;  // 0 or one of UPLOAD_NOTHING_SENT, UPLOAD_STOPPED, UPLOAD_END_UNCONFIRMED
  bool refused = false;
  ULONG packetsDone = 0;        // taken by the bootloader in full
  ULONG packetsStarted = 0;     // of which a section went out: it stopped in the next one
  bool pageZeroErased = false;  // left erased without its jump to the bootloader
  std::map<UCHAR, ULONG> unexpectedPageTokens;
  ULONG picIdRepeats = 0;  // the PIC id sent again before the first page token
};
UploadResult uploadFirmware();
