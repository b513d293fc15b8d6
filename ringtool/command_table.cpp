// The table of ringtool's commands, the interactive menu first, from which
// the parsing, the help and the dispatch are drawn: a new command is one
// entry here and its function.
#include <string>
#include <vector>

#include "archive_commands.h"
#include "commandline.h"
#include "history_commands.h"
#include "menu.h"
#include "ringtool.h"

namespace ringtool {

namespace {

bool checkHistory(CommandLine& line, std::string& error) {
  if ((line.given & OPT_ARCHIVE) && line.noArchive) {
    error = "--archive does not go with --no-archive";
    return false;
  }
  return true;
}

constexpr unsigned MQTT_SETTINGS =
    OPT_MQTT_CAFILE | OPT_MQTT_PASSWORD_FILE | OPT_MQTT_ID | OPT_MQTT_DISCOVERY;

bool checkOnline(CommandLine& line, std::string& error) {
  if ((line.given & OPT_OUTPUT) && line.follow) {
    error = "--output does not go with --follow, which writes no file";
    return false;
  }
  if ((line.given & OPT_FORMAT) && line.record.empty()) {
    error = "--format goes with --record";
    return false;
  }
  if ((line.given & OPT_MQTT) && !line.follow) {
    error = "--mqtt goes with --follow";
    return false;
  }
  if ((line.given & MQTT_SETTINGS) && !(line.given & OPT_MQTT)) {
    error = "--mqtt-cafile, --mqtt-password-file, --mqtt-id and --mqtt-discovery go with --mqtt";
    return false;
  }
  return true;
}

bool checkParameters(CommandLine& line, std::string& error) {
  if (parseParameters(line.operands[0], line.parameters)) return true;
  error = "set-params needs 16 hexadecimal digits, not '" + line.operands[0] + "'";
  return false;
}

bool checkUpload(CommandLine& line, std::string& error) {
  if ((line.given & OPT_DUMP) && !line.dryRun) {
    error = "--dump goes with --dry-run";
    return false;
  }
  return true;
}

constexpr const char* HISTORY_HELP =
    "wake the ring, download its history into history.csv and keep it in the archive of downloads";

#ifdef RINGLINK_MQTT
constexpr const char* ONLINE_HELP =
    "print the ring's online data, labelled, and log 50 messages into online-data.csv (--follow: until "
    "Enter; with --mqtt also published to an MQTT broker, found by Home Assistant)";
#else
constexpr const char* ONLINE_HELP =
    "print the ring's online data, labelled, and log 50 messages into online-data.csv (--follow: until "
    "Enter; the Windows programs leave MQTT out)";
#endif

// What each record of the export holds.
#define EXPORT_COLUMNS                                                                               \
  ": the columns time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw (the record's bytes in " \
  "hexadecimal), the notes on the file's layout only when asked for (--notes)"

// export and plot: a history file, or the archive's records of a span.
constexpr unsigned SPAN_OPTIONS = OPT_FROM | OPT_TO | OPT_ARCHIVE;
constexpr const char* EXPORT_OPERANDS = "[HISTORY]";
constexpr const char* EXPORT_HELP =
    "write the records of a history.csv, or with --from and --to those of the archive, each with its time, "
    "as CSV or JSON Lines on the standard output" EXPORT_COLUMNS;
int exportAny(const CommandLine& line) {
  return line.operands.empty() ? exportSpanCommand(line) : exportCommand(line);
}

bool checkExport(CommandLine& line, std::string& error) {
  if ((line.given & OPT_NOTES) && line.notes == line.output) {
    error = "--notes needs a file of its own, not the --output file";
    return false;
  }
  return checkSpan(line, 1, error);
}

constexpr const char* PLOT_OPERANDS = "[HISTORY] OUT";
constexpr const char* PLOT_HELP =
    "draw the heart rate, movement and energy of a history.csv, or with --from and --to those of the "
    "archive, against the clock, each night's rest period estimated from movement shaded and its lowest 5 "
    "minutes marked, as SVG or PNG by OUT's extension; --nights: the lowest heart rate per night of "
    "--from to --to, its 7-night mean and its baseline";
int plotAny(const CommandLine& line) {
  if (line.nightsPlot) return plotNightsCommand(line);
  return line.operands.size() == 1 ? plotSpanCommand(line) : plotCommand(line);
}
bool checkPlotAny(CommandLine& line, std::string& error) {
  return checkSpan(line, 2, error) && checkPlot(line, error) && checkPlotNights(line, error);
}

// summary: a history file, or the archive's records of a span.
constexpr const char* SUMMARY_OPERANDS = "[HISTORY]";
#define SUMMARY_SPAN ", or with --from and --to of the archive's records,"
int summaryAny(const CommandLine& line) {
  return line.operands.empty() ? summarySpanCommand(line) : summaryCommand(line);
}
bool checkSummary(CommandLine& line, std::string& error) { return checkSpan(line, 1, error); }

constexpr unsigned FIRMWARE_OPTIONS = OPT_BOOTLOADER_ADDRESS | OPT_PROTECT;
// What the operations on the ring show on the console.
constexpr unsigned CONSOLE_OPTIONS = OPT_VERBOSE | OPT_LOG;
// The operations on the ring that have no time limit of their own.
constexpr unsigned RING_OPTIONS = OPT_DEVICE | OPT_TIMEOUT | CONSOLE_OPTIONS;
// Seconds of --timeout: an upload waits longer for the bootloader's answers.
constexpr unsigned RING_TIMEOUT = 30;
constexpr unsigned UPLOAD_TIMEOUT = 60;
constexpr unsigned ARCHIVE_OPTIONS = OPT_ARCHIVE | OPT_NO_ARCHIVE;

const std::vector<Command> commands = {
    {"", "", RING_OPTIONS | FIRMWARE_OPTIONS | OPT_YES | OPT_FORCE | ARCHIVE_OPTIONS, 0, 0, Stick::Opened,
     menuSession, "open the stick and run the operation of each key typed", "ringtool", checkHistory},
    {"history", "", OPT_DEVICE | OPT_OUTPUT | CONSOLE_OPTIONS | ARCHIVE_OPTIONS, 0, 0, Stick::Opened,
     historyOperation, HISTORY_HELP, "ringtool history --output night.csv", checkHistory},
    {"online", "",
     RING_OPTIONS | OPT_FOLLOW | OPT_OUTPUT | OPT_RECORD | OPT_FORMAT | OPT_MQTT | MQTT_SETTINGS, 0,
     RING_TIMEOUT, Stick::Opened,
     [](const CommandLine& line) { return line.follow ? followOperation(line) : onlineOperation(line); },
     ONLINE_HELP, "ringtool online --follow --record night.jsonl --format jsonl", checkOnline},
    {"stop-online", "", RING_OPTIONS, 0, RING_TIMEOUT, Stick::Opened,
     [](const CommandLine&) { return stopOnlineOperation(); }, "stop the ring's online data stream",
     "ringtool stop-online"},
    {"set-params", "HEX16", RING_OPTIONS, 0, RING_TIMEOUT, Stick::Opened,
     [](const CommandLine& line) { return setParametersOperation(line.parameters); },
     "send the 8 parameter bytes given as 16 hexadecimal digits", "ringtool set-params 28b4648c0180aabb",
     checkParameters},
    {"get-params", "", RING_OPTIONS, 0, RING_TIMEOUT, Stick::Opened,
     [](const CommandLine&) { return getParametersOperation(); }, "read and print the ring's parameters",
     "ringtool get-params --timeout 10"},
    {"burst", "", RING_OPTIONS | OPT_PACKETS | OPT_OUTPUT, OPT_PACKETS, RING_TIMEOUT, Stick::Opened,
     [](const CommandLine& line) { return burstOperation(static_cast<ULONG>(line.packets)); },
     "follow a burst history download of N packets", "ringtool burst --packets 40"},
    {"upload", "FILE", RING_OPTIONS | FIRMWARE_OPTIONS | OPT_YES | OPT_FORCE | OPT_DRY_RUN | OPT_DUMP,
     FIRMWARE_OPTIONS, UPLOAD_TIMEOUT, Stick::Own, uploadCommand,
     "send the firmware of an Intel HEX file to the ring's bootloader",
     "ringtool upload fw.hex --bootloader-address 0x1c00 --protect 0x1c00:0x1fff --dry-run", checkUpload},
    {"hex-dump", "FILE OUT", 0, 0, 0, Stick::Own, hexDumpCommand,
     "write the memory image of a HEX file as text, without a stick", "ringtool hex-dump fw.hex image.txt"},
    {"packets", "FILE OUT", FIRMWARE_OPTIONS, FIRMWARE_OPTIONS, 0, Stick::Own, packetsCommand,
     "write the bootloader packets of a HEX file as text, without a stick",
     "ringtool packets fw.hex packets.txt --bootloader-address 0x1c00 --protect 0x1c00:0x1fff"},
    {"export", EXPORT_OPERANDS, OPT_OUTPUT | OPT_FORMAT | OPT_NOTES | SPAN_OPTIONS, 0, 0, Stick::Own,
     exportAny, EXPORT_HELP, "ringtool export history.csv --format jsonl --output night.jsonl", checkExport},
    {"summary", SUMMARY_OPERANDS, OPT_REST_SCALE | SPAN_OPTIONS, 0, 0, Stick::Own, summaryAny,
     "print the span, the number of records and the heart rates of a history.csv" SUMMARY_SPAN
     ": minimum, median, maximum and the lowest heart rate, the lowest mean of the valid heart-rate values "
     "of "
     "both fields, pooled, over 15 consecutive records (5 minutes) sliding by one record, among windows that "
     "hold at least 5 valid values (0, 255 and values below 25 are not valid); and the rest period, "
     "estimated "
     "from movement (no sleep stages), with its mean heart rate",
     "ringtool summary history.csv", checkSummary},
    {"plot", PLOT_OPERANDS, OPT_SIZE | OPT_REST_SCALE | OPT_NIGHTS | SPAN_OPTIONS, 0, 0, Stick::Own, plotAny,
     PLOT_HELP, "ringtool plot history.csv night.png --size 1600x900", checkPlotAny},
    {"archive add", "FILE...", OPT_ARCHIVE, 0, 0, Stick::Own, archiveAddCommand,
     "keep history files in the archive of downloads and stitch their records into its timeline",
     "ringtool archive add history.csv old/history-*.csv"},
    {"archive check", "", OPT_ARCHIVE, 0, 0, Stick::Own, archiveCheckCommand,
     "check the whole archive: SQLite's integrity check, the SHA-256 of every kept download, and the "
     "timeline's records against those derived again from the kept bytes",
     "ringtool archive check --archive nights.sqlite"},
    {"nights", "", OPT_ARCHIVE | OPT_FROM | OPT_TO | OPT_FORMAT | OPT_OUTPUT | OPT_SEGMENTS | OPT_REST_SCALE,
     0, 0, Stick::Own, nightsCommand,
     "list the archive's nights (noon to noon local time, named by the evening's date), one a line: span, "
     "hours recorded (partial under 4), the rest period estimated from movement, the lowest heart rate, the "
     "heart rates, the 7-night mean of the lowest heart rate and its baseline over nights 7 to 66 before; "
     "with --format or --output as a table of the columns night, first, last, hours, partial, rest_start, "
     "rest_end, rest_hours, lowest_hr, lowest_hr_time, rest_mean_hr, hr_min, hr_median, hr_max, lowest_hr_7, "
     "baseline_mean, baseline_sd; --segments: the timeline's segments, one a line",
     "ringtool nights --from 2026-12-01 --to 2026-12-24 --format csv --output nights.csv", checkNights},
};

}  // namespace

const std::vector<Command>& commandTable() { return commands; }

}  // namespace ringtool
