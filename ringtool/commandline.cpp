/*
 * Turns the program's arguments into a CommandLine and builds the help texts. Two tables drive
 * both jobs: the options below and the commands from commandTable(). Parsing goes through
 * LineReader, where CLI11 only splits the arguments into a command, operands and option texts. The
 * apply function of each option given then converts its text into a CommandLine field, and
 * checkCommand compares the result with what the command takes. Usage lines and help are assembled
 * from the same tables, so a new table entry shows up in both. Failures come back as false with a
 * message in error, and CLI11's parse exceptions are turned into that form too.
 */
#include "commandline.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>

#include "exit_statuses.h"
#ifdef RINGLINK_MQTT
#include "mqtt_messages.h"
#endif
#include "timespan.h"

namespace ringtool {

namespace {

// The cast matters because std::isxdigit is undefined for a negative char, which a byte above 0x7f
// can be.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a character that isHexDigit accepts; others give a meaningless number. 'F' is lowered to
// 'f' and gives 5 + 10 = 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Digits only, decimal or after 0x hexadecimal, not above limit.
bool parseUnsigned(const std::string& text, unsigned long long limit, unsigned long long& value) {
  // The size test makes a bare "0x" count as decimal text, which then fails at the 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return false;
  const unsigned base = hex ? 16 : 10;
  value = 0;
  for (char c : digits) {
    if (hex ? !isHexDigit(c) : !std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * base + static_cast<unsigned>(hexValue(c));
    // Testing after each digit keeps value at or below limit before the next multiplication, so
    // with the limits used here, at most 32 bits, the 64-bit arithmetic cannot overflow however
    // long the text is. With limit 255, "256" runs through 2, 25 and 256 and is refused at the
    // last digit. On failure value may hold a partial result, so callers use it only after true.
    if (value > limit) return false;
  }
  return true;
}

// Shared by the options that take a file. It refuses just the empty name; whether the file exists
// or can be opened is not looked at here.
bool fileName(const char* option, const std::string& value, std::string& file, std::string& error) {
  if (value.empty()) {
    error = std::string(option) + " needs a file name";
    return false;
  }
  file = value;
  return true;
}

// One row of the option table. The flag is a single bit, tested against the allowed and required
// masks of a command and collected in CommandLine::given. A null value is what makes the row a
// switch, both when it is registered with CLI11 and when its usage is printed.
struct OptionEntry {
  const char* name;
  OptionFlag flag;
  const char* value;  // null for a switch
  const char* help;
  // Takes the value given (empty for a switch) into the line; false with the error.
  bool (*apply)(const std::string& value, CommandLine& line, std::string& error);
};

#ifdef _WIN32
constexpr const char* ARCHIVE_HELP =
    "the archive of downloads (default %LOCALAPPDATA%\\ringlink\\archive.sqlite)";
#else
constexpr const char* ARCHIVE_HELP =
    "the archive of downloads (default $XDG_DATA_HOME/ringlink/archive.sqlite, ~/.local/share/ringlink/ when "
    "unset)";
#endif

// The order of the rows is the order in usage and help, and also the order in which values are
// applied and checked, whatever order they were typed in. With two bad values, the error is about
// the earlier row. The functions of the switches return the value of their assignment, which is
// true, so they cannot fail.
const OptionEntry options[] = {
    {"--device", OPT_DEVICE, "N", "the ANT stick to open, 0 to 255 (default 0)",
     [](const std::string& value, CommandLine& line, std::string& error) {
       unsigned long long number = 0;
       if (!parseUnsigned(value, 255, number)) {
         error = "--device needs a device number from 0 to 255, not '" + value + "'";
         return false;
       }
       // The limit of 255 above is what makes this narrowing lossless.
       line.device = static_cast<unsigned char>(number);
       return true;
     }},
    {"--follow", OPT_FOLLOW, nullptr, "print the live stream until Enter or Ctrl-C ends it",
     [](const std::string&, CommandLine& line, std::string&) { return line.follow = true; }},
    {"--packets", OPT_PACKETS, "N", "the number of burst packets the ring sends",
     [](const std::string& value, CommandLine& line, std::string& error) {
       unsigned long long number = 0;
       // Zero passes parseUnsigned, so it is refused separately. The 32-bit limit ensures that the
       // value fits unsigned long, which has only 32 bits on Windows.
       if (!parseUnsigned(value, std::numeric_limits<std::uint32_t>::max(), number) || number == 0) {
         error = "--packets needs a number of packets from 1 to 4294967295, not '" + value + "'";
         return false;
       }
       line.packets = static_cast<unsigned long>(number);
       return true;
     }},
    {"--bootloader-address", OPT_BOOTLOADER_ADDRESS, "A",
     "program address of the bootloader, written as the jump at address 0",
     [](const std::string& value, CommandLine& line, std::string& error) {
       unsigned address = 0;
       if (!parseAddress(value, address)) {
         error = "--bootloader-address needs a program address up to 0xffffff, not '" + value + "'";
         return false;
       }
       line.bootloaderAddress = address;
       return true;
     }},
    {"--protect", OPT_PROTECT, "START:END", "program addresses of the bootloader, never written",
     [](const std::string& value, CommandLine& line, std::string& error) {
       AddressRange range;
       if (!parseRange(value, range)) {
         error =
             "--protect needs START:END, two program addresses up to 0xffffff with START not above END, "
             "not '" +
             value + "'";
         return false;
       }
       line.protect = range;
       return true;
     }},
    {"--output", OPT_OUTPUT, "FILE",
     "the file to write in place of history.csv or online-data.csv (export: in place of the standard output)",
     [](const std::string& value, CommandLine& line, std::string& error) {
       return fileName("--output", value, line.output, error);
     }},
    {"--timeout", OPT_TIMEOUT, "SECONDS", "give up when the ring has not answered for so long",
     [](const std::string& value, CommandLine& line, std::string& error) {
       unsigned long long number = 0;
       if (!parseUnsigned(value, 86400, number) || number == 0) {
         error = "--timeout needs a number of seconds from 1 to 86400, not '" + value + "'";
         return false;
       }
       line.timeout = static_cast<unsigned>(number);
       return true;
     }},
    {"--record", OPT_RECORD, "FILE", "write every online data message into FILE, decoded, with its time",
     [](const std::string& value, CommandLine& line, std::string& error) {
       return fileName("--record", value, line.record, error);
     }},
    {"--format", OPT_FORMAT, "FORMAT",
     "csv (with a header line) or jsonl (one JSON object a line); default csv",
     [](const std::string& value, CommandLine& line, std::string& error) {
       if (value == "csv" || value == "jsonl") {
         line.format = value == "csv" ? OutputFormat::Csv : OutputFormat::Jsonl;
         return true;
       }
       error = "--format needs csv or jsonl, not '" + value + "'";
       return false;
     }},
    {"--notes", OPT_NOTES, "FILE",
     "export: write the notes (where the records come from, how they were read) into FILE, one a line",
     [](const std::string& value, CommandLine& line, std::string& error) {
       return fileName("--notes", value, line.notes, error);
     }},
    {"--size", OPT_SIZE, "WIDTHxHEIGHT", "plot: the picture's size in pixels (default 1200x800)",
     [](const std::string& value, CommandLine& line, std::string& error) {
       // Splits at the first 'x': "1200x800" gives 1200 and 800. A width therefore has to be
       // decimal, since "0x400x300" splits into "0" and "400x300" and is refused, while the height
       // may be written after 0x. The lower bounds are tested last, once both numbers have been
       // read.
       const std::size_t x = value.find('x');
       unsigned long long width = 0, height = 0;
       if (x == std::string::npos || !parseUnsigned(value.substr(0, x), 10000, width) ||
           !parseUnsigned(value.substr(x + 1), 10000, height) || width < 200 || height < 150) {
         error = "--size needs WIDTHxHEIGHT in pixels, 200x150 to 10000x10000, not '" + value + "'";
         return false;
       }
       line.plotWidth = static_cast<unsigned>(width);
       line.plotHeight = static_cast<unsigned>(height);
       return true;
     }},
    {"--yes", OPT_YES, nullptr, "upload without asking for confirmation",
     [](const std::string&, CommandLine& line, std::string&) { return line.yes = true; }},
    {"--force", OPT_FORCE, nullptr, "upload a HEX file that fails the checks, after showing its findings",
     [](const std::string&, CommandLine& line, std::string&) { return line.force = true; }},
    {"--dry-run", OPT_DRY_RUN, nullptr,
     "show what the upload would send, write the packet dump, send nothing",
     [](const std::string&, CommandLine& line, std::string&) { return line.dryRun = true; }},
    {"--dump", OPT_DUMP, "OUT", "file of the dry run's packet dump (default packets.txt)",
     [](const std::string& value, CommandLine& line, std::string& error) {
       return fileName("--dump", value, line.dumpFile, error);
     }},
    {"--verbose", OPT_VERBOSE, nullptr,
     "also print the state lines and the traces of the link and the bootloader",
     [](const std::string&, CommandLine& line, std::string&) { return line.verbose = true; }},
    {"--log", OPT_LOG, "FILE",
     "write every console line also into FILE, each with its time to the millisecond",
     [](const std::string& value, CommandLine& line, std::string& error) {
       return fileName("--log", value, line.logFile, error);
     }},
    {"--archive", OPT_ARCHIVE, "PATH", ARCHIVE_HELP,
     [](const std::string& value, CommandLine& line, std::string& error) {
       return fileName("--archive", value, line.archive, error);
     }},
    {"--no-archive", OPT_NO_ARCHIVE, nullptr, "keep the download out of the archive",
     [](const std::string&, CommandLine& line, std::string&) { return line.noArchive = true; }},
    {"--from", OPT_FROM, "TIME",
     "export, plot, summary: the archive's records from TIME on (ISO 8601, local unless it has an offset; "
     "a date is its day's start); nights: from the night of that date",
     [](const std::string& value, CommandLine& line, std::string& error) {
       std::int64_t utcMs = 0;
       if (!archive::parseIsoTime(value, archive::DayBound::START, utcMs, error)) {
         // The reason that parseIsoTime left in error is read before the assignment replaces it,
         // so the message keeps both parts.
         error = "--from needs a date or a time: " + error;
         return false;
       }
       line.fromUtcMs = utcMs;
       return true;
     }},
    {"--to", OPT_TO, "TIME",
     "export, plot, summary: the archive's records up to TIME (a date is its day's end); nights: up to "
     "the night of that date",
     [](const std::string& value, CommandLine& line, std::string& error) {
       std::int64_t utcMs = 0;
       // DayBound::END is the one difference from --from: a plain date then includes its whole
       // day.
       if (!archive::parseIsoTime(value, archive::DayBound::END, utcMs, error)) {
         error = "--to needs a date or a time: " + error;
         return false;
       }
       line.toUtcMs = utcMs;
       return true;
     }},
    {"--nights", OPT_NIGHTS, nullptr,
     "plot: the lowest heart rate per night of --from to --to (night dates), its 7-night mean and baseline",
     [](const std::string&, CommandLine& line, std::string&) { return line.nightsPlot = true; }},
    {"--segments", OPT_SEGMENTS, nullptr,
     "nights: list the timeline's segments, one a line, in place of the nights",
     [](const std::string&, CommandLine& line, std::string&) { return line.segments = true; }},
#ifdef RINGLINK_MQTT
    {"--mqtt", OPT_MQTT, "URL",
     "online --follow: publish each reading to the MQTT broker at mqtt://[USER@]HOST[:PORT][/PREFIX] or "
     "mqtts://... (the password from RINGLINK_MQTT_PASSWORD or --mqtt-password-file)",
     [](const std::string& value, CommandLine& line, std::string& error) {
       // The address is parsed only to check the URL and is then dropped; the line keeps the text,
       // so its user has to parse it again. Since mqttUrl is set before the check, it may hold a
       // refused URL when this returns false.
       BrokerAddress address;
       line.mqttUrl = value;
       return parseBrokerUrl(value, address, error);
     }},
    {"--mqtt-cafile", OPT_MQTT_CAFILE, "FILE", "mqtts: trust the certificates in FILE, not the system's",
     [](const std::string& value, CommandLine& line, std::string& error) {
       return fileName("--mqtt-cafile", value, line.mqttCafile, error);
     }},
    {"--mqtt-password-file", OPT_MQTT_PASSWORD_FILE, "FILE", "the MQTT password: the first line of FILE",
     [](const std::string& value, CommandLine& line, std::string& error) {
       return fileName("--mqtt-password-file", value, line.mqttPasswordFile, error);
     }},
    {"--mqtt-id", OPT_MQTT_ID, "ID",
     "the ring's id in the topics: letters, digits, _ and - (default HOST_stickN, from the host's name and "
     "the "
     "stick's device number)",
     [](const std::string& value, CommandLine& line, std::string& error) {
       line.mqttId = value;
       if (isTopicId(value)) return true;
       error = "--mqtt-id needs letters, digits, _ and - only, not '" + value + "'";
       return false;
     }},
    {"--mqtt-discovery", OPT_MQTT_DISCOVERY, "on|off",
     "Home Assistant's discovery configurations under homeassistant/ (default on)",
     [](const std::string& value, CommandLine& line, std::string& error) {
       // Any text other than "on" stores false here, and the next test refuses what is neither
       // "on" nor "off".
       line.mqttDiscovery = value == "on";
       if (value == "on" || value == "off") return true;
       error = "--mqtt-discovery needs on or off, not '" + value + "'";
       return false;
     }},
#endif
    {"--rest-scale", OPT_REST_SCALE, "P",
     "nights, summary, plot: the scale P of the rest estimate from movement, rest where P times the weighted "
     "movement is below 1 (default 0.00005, not calibrated for a real ring)",
     [](const std::string& value, CommandLine& line, std::string& error) {
       char* end = nullptr;
       // strtod sets end to the first character it did not read, so a tail as in "0.5x" shows up
       // as *end not being the terminator. For an empty text strtod is not called and end stays
       // null, which is why the empty test has to come first in the condition below. std::isfinite
       // refuses "inf", "nan" and numbers too large for a double, such as "1e999".
       const double scale = value.empty() ? 0 : std::strtod(value.c_str(), &end);
       if (value.empty() || *end != '\0' || !std::isfinite(scale) || scale <= 0) {
         error = "--rest-scale needs a number above 0, not '" + value + "'";
         return false;
       }
       line.restScale = scale;
       return true;
     }},
    {"--help", OPT_HELP, nullptr, "print this help and exit",
     [](const std::string&, CommandLine& line, std::string&) { return line.help = true; }},
    {"--version", OPT_VERSION, nullptr, "print the version and exit",
     [](const std::string&, CommandLine& line, std::string&) { return line.version = true; }},
};

// The operands of a command: how many it takes at least, and at most.
struct OperandCount {
  std::size_t least = 0;
  std::size_t most = 0;
};

// Counted from the usage: "[OUT]" is optional, a last "FILE..." one or more.
OperandCount operandCount(const Command& command) {
  // For "[OUT]" the result is 0 to 1, for "A [B]" 1 to 2, and for "FILE..." 1 to the largest
  // size_t, meaning no upper bound. A word ending in "..." stops the count, so it has to be the
  // last one in the table's text.
  OperandCount count;
  std::istringstream words(command.operands);
  for (std::string word; words >> word;) {
    if (word.size() > 3 && word.compare(word.size() - 3, 3, "...") == 0) {
      ++count.least;
      count.most = std::numeric_limits<std::size_t>::max();
      break;
    }
    ++count.most;
    if (word[0] != '[') ++count.least;
  }
  return count;
}

// "upload" of "upload", "add" of "archive add".
std::string lastWord(const std::string& name) { return name.substr(name.rfind(' ') + 1); }

// Falls back to the first row for a flag that is not in the table, so there is always something to
// refer to. usageLine asks for OPT_DEVICE, which is present.
const OptionEntry& optionEntry(OptionFlag flag) {
  for (const OptionEntry& option : options)
    if (option.flag == flag) return option;
  return options[0];
}

// The result begins with a blank so that it can be appended directly: " --packets N" when
// required, " [--packets N]" otherwise.
std::string optionUsage(const OptionEntry& option, bool required) {
  std::string text = option.name;
  if (option.value) text += std::string(" ") + option.value;
  return required ? " " + text : " [" + text + "]";
}

std::string usageLine(const Command& command) {
  std::string line = "ringtool";
  // The device option is printed ahead of the command name, so the loop over the other options has
  // to leave it out.
  if (command.allowed & OPT_DEVICE) line += optionUsage(optionEntry(OPT_DEVICE), false);
  if (*command.name) line += std::string(" ") + command.name;
  if (*command.operands) line += std::string(" ") + command.operands;
  for (const OptionEntry& option : options)
    if (option.flag != OPT_DEVICE && (command.allowed & option.flag))
      line += optionUsage(option, (command.required & option.flag) != 0);
  return line;
}

// The help of an option, with its default where the command gives one.
std::string optionHelp(const OptionEntry& option, const Command& command) {
  std::string help = option.help;
  // A timeout of 0 in the command table stands for no default, and nothing is added to the help.
  if (option.flag == OPT_TIMEOUT && command.timeout != 0)
    help += " (default " + std::to_string(command.timeout) + ")";
  return help;
}

// The defaults of --timeout over all commands: the most common one first,
// then the others with their commands, "30, upload 60".
std::string timeoutDefaults() {
  // Both maps are keyed by the seconds: one collects the names of the commands, the other counts
  // them. Two commands with 30 and upload with 60 give counts 2 and 1, so 30 comes first and
  // upload is named with its 60.
  std::map<unsigned, std::string> commandsOf;
  std::map<unsigned, unsigned> uses;
  for (const Command& command : commandTable()) {
    if (command.timeout == 0) continue;
    std::string& names = commandsOf[command.timeout];
    names += (names.empty() ? "" : ", ") + std::string(command.name);
    ++uses[command.timeout];
  }
  // The map runs in ascending order and a later count must be greater to win, so of equally common
  // defaults the shortest is chosen. If no command has a default, common stays 0 and the text is
  // "0".
  unsigned common = 0;
  for (const auto& [seconds, count] : uses)
    if (common == 0 || count > uses[common]) common = seconds;
  std::string text = std::to_string(common);
  for (const auto& [seconds, names] : commandsOf)
    if (seconds != common) text += ", " + names + " " + std::to_string(seconds);
  return text;
}

// Checks the operands and options given against what the command takes.
bool checkCommand(const Command& command, CommandLine& line, std::string& error) {
  // The entry with the empty name is the run without a command, so messages need a wording of
  // their own for it.
  const std::string what = *command.name ? std::string(command.name) : std::string("the interactive menu");
  const OperandCount count = operandCount(command);
  if (line.operands.size() < count.least || line.operands.size() > count.most) {
    // When most is 0, least is 0 too, so the failed count means at least one operand was given and
    // front() is valid.
    if (count.most == 0)
      error = what + " takes no operands, not '" + line.operands.front() + "'";
    else
      error = what + " needs " + command.operands;
    return false;
  }
  for (const OptionEntry& option : options) {
    if ((line.given & option.flag) && !(command.allowed & option.flag)) {
      error = std::string(option.name) + " is not an option of " + what;
      return false;
    }
    // The message appends option.value, so a required option has to be one that takes a value; for
    // a switch that pointer is null.
    if ((command.required & option.flag) && !(line.given & option.flag)) {
      error = what + " needs " + option.name + " " + option.value;
      return false;
    }
  }
  // A command's own check is optional and runs last, so it can rely on the operand count and on
  // the required options being present.
  return !command.check || command.check(line, error);
}

}  // namespace

// An unknown name yields the first entry of the table, which must therefore not be empty. Callers
// that have to tell the cases apart test the name first, as LineReader::read does with isCommand.
const Command& commandNamed(const std::string& name) {
  for (const Command& command : commandTable())
    if (name == command.name) return command;
  return commandTable().front();
}

// Accepts decimal or 0x hexadecimal up to 24 bits and leaves address unchanged on failure.
bool parseAddress(const std::string& text, unsigned& address) {
  unsigned long long value = 0;
  if (!parseUnsigned(text, 0xFFFFFF, value)) return false;
  address = static_cast<unsigned>(value);
  return true;
}

// Both halves are read into a local range first, so the caller's range changes only on success.
// "0x100:0x1ff" gives 256 and 511; equal ends are accepted. A second colon lands in the second
// half and fails there as a character that is no digit.
bool parseRange(const std::string& text, AddressRange& range) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  AddressRange parsed;
  if (!parseAddress(text.substr(0, colon), parsed.start) || !parseAddress(text.substr(colon + 1), parsed.end))
    return false;
  if (parsed.start > parsed.end) return false;
  range = parsed;
  return true;
}

// Needs exactly two hexadecimal digits a byte, with no blanks or 0x prefix. All characters are
// checked before the first byte is written, so bytes stays unchanged on failure. "a5" becomes 10 *
// 16 + 5 = 165.
bool parseParameters(const std::string& text, ParameterBytes& bytes) {
  if (text.size() != 2 * bytes.size()) return false;
  for (char c : text)
    if (!isHexDigit(c)) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(hexValue(text[2 * i]) * 16 + hexValue(text[2 * i + 1]));
  return true;
}

std::string hexBytes(const unsigned char* bytes, std::size_t count) {
  std::string text;
  // Room for two digits and the terminator. The width in %02x keeps the leading zero, so 10
  // becomes "0a" and each byte takes two characters.
  char digits[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

namespace {

const char* const description =
    "Talks to the heart-rate ring through the ANT USB stick. Without a command it opens the\n"
    "stick, prints the menu and runs the operation of each key typed, one key per line, until q.\n"
    "history.csv and online-data.csv are written in the current folder.\n"
    "'ringtool COMMAND --help' shows the options of a command and an example.";

// The command line as CLI11 reads it. Every option belongs to the program
// itself, so that it may stand before or after the command (the commands
// pass what they do not know on to it); which options a command takes is
// checked afterwards, against the table of commands. A command of two
// words is a command of the group named by the first.
class LineReader {
 public:
  LineReader() : app(description, "ringtool") {
    app.set_help_flag();  // --help is an option of the table
    // Unknown arguments are collected in place of a CLI11 error, so that read can fetch them with
    // remaining() and word the message itself.
    app.allow_extras();
    // No command at all is permitted: that is the interactive menu.
    app.require_subcommand(0, 1);
    // CLI11 keeps a reference to the string in values that an option writes to. Elements of a
    // std::map do not move when others are added, so those references hold while the loop goes on;
    // a vector growing here would break them.
    for (const OptionEntry& entry : options) {
      const std::string names = entry.flag == OPT_HELP ? std::string("-h,--help") : std::string(entry.name);
      std::string help = entry.help;
      // The general help lists the defaults of all commands; the help of a single command gets its
      // own default from optionHelp.
      if (entry.flag == OPT_TIMEOUT) help += " (default " + timeoutDefaults() + ")";
      // A flag's second argument would be a variable to set: the help goes apart.
      CLI::Option* option = entry.value ? app.add_option(names, values[entry.flag])->type_name(entry.value)
                                        : app.add_flag(names)->disable_flag_override();
      option->description(help);
      // A repeated option is no error and the last one counts: "--device 1 --device 2" opens 2.
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      cliOptions[entry.flag] = option;
    }
    for (const Command& command : commandTable()) {
      // The menu's entry has no name to type, so it gets no subcommand.
      if (!*command.name) continue;
      const std::string name = command.name;
      CLI::App* sub = addSubcommand(groupOf(name), lastWord(name), command.help);
      // Without a positional option, a stray word after such a command ends up in the extras,
      // where extraText reports it. Commands that do take operands share one vector, which works
      // because one command is run at a time; checkCommand tests their number.
      if (!command.operands[0]) continue;
      sub->add_option("operands", operands, "the operands")->type_name(command.operands);
    }
  }

  // Reads the arguments; false with error set on a usage error.
  bool read(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
    // "--" ends the options: what follows it are operands, whatever they look like.
    const auto optionsEnd = std::find(args.begin(), args.end(), "--");
    // The arguments are expected without the program's name. For "a b -- c" this holds b, a; the c
    // never reaches CLI11 and is appended to the operands further down.
    std::vector<std::string> reversed(std::make_reverse_iterator(optionsEnd),
                                      args.rend());  // as CLI11 takes them
    try {
      app.parse(reversed);
    } catch (const CLI::ParseError& e) {
      error = parseErrorText(e);
      return false;
    }
    // Walks from the program down through the subcommands that were parsed and joins their names
    // with blanks, so archive followed by add gives "archive add", the form used in the command
    // table. The walk ends at a level without a parsed child.
    for (const CLI::App* sub = &app; sub;) {
      const CLI::App* parent = sub;
      sub = nullptr;
      for (const CLI::App* child : parent->get_subcommands())
        if (child->parsed()) sub = child;
      if (sub) line.command += (line.command.empty() ? "" : " ") + sub->get_name();
    }
    line.operands = operands;
    if (optionsEnd != args.end())
      line.operands.insert(line.operands.end(), std::next(optionsEnd), args.end());
    // Passing true includes what the subcommands left over. This comes before the option values
    // are applied, so an unknown option is reported ahead of a bad value, and only the first
    // leftover is named.
    const std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) {
      error = extraText(extras.front(), line.command);
      return false;
    }
    for (const OptionEntry& entry : options) {
      // Options not given are skipped, so their fields keep the defaults of CommandLine.
      if (cliOptions[entry.flag]->count() == 0) continue;
      line.given |= entry.flag;
      if (!entry.apply(values[entry.flag], line, error)) return false;
    }
    // Help and version return before the command is checked, so "upload --help" works without the
    // operands upload needs. Values of other options have been applied by then, so "--device 999
    // --help" is still an error.
    if (line.help || line.version) return true;
    // A group typed alone, such as "archive", parses well but has no entry in the command table.
    // It must be caught here, because commandNamed would return the first entry for it.
    if (!isCommand(line.command)) {
      error = line.command + " needs one of its commands: " + commandsOfGroup(line.command);
      return false;
    }
    return checkCommand(commandNamed(line.command), line, error);
  }

  std::string help() {
    app.footer("Usage of each command:\n" + usageText() +
               "\nAddresses are program addresses, decimal or hexadecimal after 0x.\n"
#ifdef _WIN32
               "\nThe Windows programs draw SVG only: a plot to .png is refused (status 7).\n"
#endif
               "\nExit status:\n" +
               exitStatusTable);
    return app.help();
  }

 private:
  // Cuts at the last blank, the counterpart of lastWord: "archive add" gives "archive", and a name
  // of one word gives the empty string, meaning the program itself.
  static std::string groupOf(const std::string& name) {
    const std::size_t blank = name.rfind(' ');
    return blank == std::string::npos ? std::string() : name.substr(0, blank);
  }

  static bool isCommand(const std::string& name) {
    for (const Command& command : commandTable())
      if (name == command.name) return true;
    return false;
  }

  static std::string commandsOfGroup(const std::string& group) {
    std::string names;
    for (const Command& command : commandTable())
      if (groupOf(command.name) == group) names += (names.empty() ? "" : ", ") + lastWord(command.name);
    return names;
  }

  // The subcommand name of the group (the program itself for none),
  // created with the group on first use.
  CLI::App* addSubcommand(const std::string& group, const std::string& name, const std::string& help) {
    CLI::App* parent = &app;
    if (!group.empty()) {
      // The reference stores the new group in the map, so the next command of the same group finds
      // it. The inner call passes an empty group and thus goes no deeper. The pointers do not own
      // anything; the subcommands belong to app.
      CLI::App*& groupApp = groups[group];
      if (!groupApp) groupApp = addSubcommand("", group, "commands: " + commandsOfGroup(group));
      parent = groupApp;
    }
    CLI::App* sub = parent->add_subcommand(name, help);
    // With no help flag of its own, the subcommand lets --help fall through to the table's option
    // on the program.
    sub->set_help_flag();
    sub->fallthrough();
    sub->allow_extras();
    return sub;
  }

  // CLI11 names the option in its message: "--device: 1 required N missing",
  // "yes was given a disallowed flag override".
  static std::string parseErrorText(const CLI::ParseError& e) {
    const std::string what = e.what();
    for (const OptionEntry& entry : options) {
      // Skips the two leading dashes, which the names in the table must have: "--yes" becomes
      // "yes".
      const std::string bare = entry.name + 2;
      if (what.rfind(entry.name, 0) != 0 && what.rfind(bare + " ", 0) != 0) continue;
      return entry.value ? std::string(entry.name) + " needs " + entry.value
                         : std::string(entry.name) + " takes no value";
    }
    // A message that matches no option is passed on in CLI11's own words.
    return what;
  }

  static std::string extraText(const std::string& extra, const std::string& command) {
    // A lone "-" counts as a word, not as an option. For "--foo=3" only "--foo" is named. The
    // cases after this depend on how far the command was recognised: not at all, just its group,
    // or fully, where a leftover word means that the command takes no operands.
    if (extra.size() > 1 && extra[0] == '-')
      return "unknown option '" + extra.substr(0, extra.find('=')) + "'";
    if (command.empty()) return "unknown command '" + extra + "'";
    if (!isCommand(command)) return "unknown command '" + command + " " + extra + "'";
    return command + " takes no operands, not '" + extra + "'";
  }

  CLI::App app;
  // The option texts as typed, before apply converts them. A switch has an empty text, so whether
  // it was given is seen from count() in cliOptions.
  std::map<OptionFlag, std::string> values;
  std::map<OptionFlag, CLI::Option*> cliOptions;
  std::vector<std::string> operands;
  std::map<std::string, CLI::App*> groups;
};

}  // namespace

bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  // Clears what an earlier call left, since read appends to the command and adds to the given
  // flags. After a false return the line may be partly filled and should not be used. The reader
  // is new for each call because it gathers operands and values as well.
  line = CommandLine{};
  LineReader reader;
  return reader.read(args, line, error);
}

std::string usageText() {
  std::string text;
  for (const Command& command : commandTable()) text += "  " + usageLine(command) + "\n";
  return text + "  ringtool --help\n  ringtool --version\n";
}

std::string versionText() { return std::string("ringtool ") + RINGLINK_VERSION + "\n"; }

std::string helpText() {
  LineReader reader;
  return reader.help();
}

std::string commandHelpText(const Command& command) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const OptionEntry& option : options) {
    // Help is listed for every command, even where allowed lacks its bit; read returns before
    // checkCommand could refuse it.
    if (!(command.allowed & option.flag) && option.flag != OPT_HELP) continue;
    std::string name = option.name;
    if (option.value) name += std::string(" ") + option.value;
    width = std::max(width, name.size());
    rows.emplace_back(name, optionHelp(option, command));
  }
  std::string help = command.help;
  // The table's help texts serve as phrases in lists; here a copy becomes a sentence, with a
  // capital and the full stop added below.
  help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
  std::string text = "Usage: " + usageLine(command) + "\n\n" + help + ".\n\nOptions:\n";
  // Pads the names to the longest plus two blanks, so the help texts line up. With a longest name
  // of 10 characters, "--yes" gets 10 + 2 - 5 = 7 blanks. The help in this loop is the row's and
  // hides the command's text above.
  for (const auto& [name, help] : rows)
    text += "  " + name + std::string(width + 2 - name.size(), ' ') + help + "\n";
  return text + "\nExample:\n  " + command.example + "\n";
}

// The commands of a group, such as archive: their usage and what each does.
std::string groupHelpText(const std::string& group) {
  std::string text = "Usage: ringtool " + group + " COMMAND\n\nCommands:\n";
  // The blank after the group is part of the prefix, so "archive" matches "archive add" but not a
  // command whose name merely starts with those letters.
  for (const Command& command : commandTable())
    if (std::string(command.name).rfind(group + " ", 0) == 0)
      text += "  " + usageLine(command) + "\n      " + command.help + "\n";
  return text + "\n'ringtool " + group + " COMMAND --help' shows the options of a command and an example.\n";
}

std::string helpTextOf(const std::string& name) {
  // An exact command goes before a group of that name. An empty or unknown name matches neither
  // loop and gets the full help, so the caller always has a text to print.
  for (const Command& command : commandTable())
    if (*command.name && name == command.name) return commandHelpText(command);
  for (const Command& command : commandTable())
    if (std::string(command.name).rfind(name + " ", 0) == 0) return groupHelpText(name);
  return helpText();
}

}  // namespace ringtool
