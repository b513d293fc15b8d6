// The command line of ringtool: one table of commands, from which the
// parsing, the help and the dispatch are drawn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ringtool {

// Exit statuses. 1 is the one the channel configuration ends the process
// with when the stick refuses a step.
enum ExitStatus : int {
  EXIT_OK = 0,
  EXIT_STICK_REFUSED = 1,
  EXIT_USAGE = 2,
  EXIT_INPUT_REFUSED = 3,  // a HEX, history or archive file that cannot be read or is refused
  EXIT_NO_STICK = 4,
  EXIT_NO_LIBRARY = 5,
  EXIT_TRANSFER_FAILED = 6,
  EXIT_OUTPUT_UNWRITABLE = 7,
  EXIT_UPLOAD_DECLINED = 8,
  EXIT_END_UNCONFIRMED = 9,
  EXIT_MQTT_BROKER = 10,  // the broker cannot be reached or refuses the connection at the start
};

// A range of program addresses, both ends included.
struct AddressRange {
  unsigned start = 0;
  unsigned end = 0;
};

using ParameterBytes = std::array<unsigned char, 8>;

// How records are written: CSV with a header line, or one JSON object a line.
enum class OutputFormat { Csv, Jsonl };

struct CommandLine {
  std::string command;  // empty: the interactive menu
  std::vector<std::string> operands;
  unsigned char device = 0;
  bool help = false;
  bool version = false;
  bool follow = false;
  bool yes = false;
  bool dryRun = false;
  bool force = false;
  std::optional<unsigned> timeout;  // seconds without an answer before an operation gives up
  std::string output;               // history, online, burst: in place of the default file
  std::optional<unsigned> bootloaderAddress;
  std::optional<AddressRange> protect;
  unsigned long packets = 0;
  std::string dumpFile = "packets.txt";
  ParameterBytes parameters{};  // set-params: the payload from its operand
  bool verbose = false;         // also the state lines and the traces of the link
  std::string logFile;          // every console line also here, with its time
  std::string record;           // online: the file of its messages
  OutputFormat format = OutputFormat::Csv;
  std::string notes;          // export: the file of its notes
  unsigned plotWidth = 1200;  // plot: the picture's size in pixels
  unsigned plotHeight = 800;
  unsigned given = 0;                     // the options given, as OptionFlag bits
  std::string archive;                    // --archive: in place of the archive's default place
  bool noArchive = false;                 // history: keep the download out of the archive
  std::optional<std::int64_t> fromUtcMs;  // export, plot: the span of the archive, both ends included
  std::optional<std::int64_t> toUtcMs;
  std::string mqttUrl;              // online --follow: the broker to publish to
  std::string mqttCafile;           // mqtts: the certificates to trust in place of the system's
  std::string mqttPasswordFile;     // its first line is the password
  std::string mqttId;               // the ring's id in the topics; empty: made from the host and the stick
  bool mqttDiscovery = true;        // Home Assistant's discovery configurations
  bool segments = false;            // nights: the timeline's segments in place of the nights
  bool nightsPlot = false;          // plot --nights: the lowest heart rate per night
  std::optional<double> restScale;  // nights, summary: the scale P of the rest estimate
};

// The options; each has its entry in the option table of commandline.cpp.
enum OptionFlag : unsigned {
  OPT_DEVICE = 1u << 0,
  OPT_FOLLOW = 1u << 1,
  OPT_PACKETS = 1u << 2,
  OPT_BOOTLOADER_ADDRESS = 1u << 3,
  OPT_PROTECT = 1u << 4,
  OPT_YES = 1u << 5,
  OPT_DRY_RUN = 1u << 6,
  OPT_DUMP = 1u << 7,
  OPT_HELP = 1u << 8,
  OPT_OUTPUT = 1u << 9,
  OPT_FORCE = 1u << 10,
  OPT_VERSION = 1u << 11,
  OPT_TIMEOUT = 1u << 12,
  OPT_VERBOSE = 1u << 13,
  OPT_LOG = 1u << 14,
  OPT_RECORD = 1u << 15,
  OPT_FORMAT = 1u << 16,
  OPT_SIZE = 1u << 17,
  OPT_ARCHIVE = 1u << 18,
  OPT_NO_ARCHIVE = 1u << 19,
  OPT_FROM = 1u << 20,
  OPT_TO = 1u << 21,
  OPT_NOTES = 1u << 22,
  OPT_MQTT = 1u << 23,
  OPT_MQTT_CAFILE = 1u << 24,
  OPT_MQTT_PASSWORD_FILE = 1u << 25,
  OPT_MQTT_ID = 1u << 26,
  OPT_MQTT_DISCOVERY = 1u << 27,
  OPT_SEGMENTS = 1u << 28,
  OPT_REST_SCALE = 1u << 29,
  OPT_NIGHTS = 1u << 30,
};

// Whether run() opens the stick before the command and closes it after;
// the others open it themselves when they need it.
enum class Stick { Opened, Own };

// One command of ringtool. The table of them is in command_table.cpp.
struct Command {
  const char* name;      // empty: the interactive menu
  const char* operands;  // as the usage shows them; a last one ending in "..." is one or more
  unsigned allowed;      // OptionFlag bits
  unsigned required;     // OptionFlag bits
  unsigned timeout;      // default seconds of --timeout; 0 for none of its own
  Stick stick;
  int (*run)(const CommandLine&);
  const char* help;     // what it does, one sentence
  const char* example;  // a command line that runs it
  // Further checks of what was given, with the usage error; may be null.
  bool (*check)(CommandLine& line, std::string& error) = nullptr;
};

// The commands, the interactive menu first.
const std::vector<Command>& commandTable();
// The command of that name; the menu for a name that is not in the table.
const Command& commandNamed(const std::string& name);

// Parses the arguments that follow the program name. On a usage error it
// returns false and tells what is wrong in error.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error);

// A program address: decimal, or hexadecimal after 0x; at most 24 bits.
bool parseAddress(const std::string& text, unsigned& address);
// START:END, two program addresses with START not above END.
bool parseRange(const std::string& text, AddressRange& range);
// Sixteen hexadecimal digits, the first two giving byte 0.
bool parseParameters(const std::string& text, ParameterBytes& bytes);
// The bytes as hexadecimal digits, two a byte, as parseParameters reads them.
std::string hexBytes(const unsigned char* bytes, std::size_t count);

// One usage line per command.
std::string usageText();
// "ringtool VERSION".
std::string versionText();
// Usage, commands, options and exit statuses.
std::string helpText();
// The command's usage, what it does, its options and an example.
std::string commandHelpText(const Command& command);
// The help of the command named, of the group of commands named (archive),
// or else helpText.
std::string helpTextOf(const std::string& name);

}  // namespace ringtool
