#include "commandline.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>

#include "exit_statuses.h"

namespace ringtool {

namespace {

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
};

struct OptionEntry {
  const char* name;
  OptionFlag flag;
  const char* value;  // null for a switch
  const char* help;
};

const OptionEntry options[] = {
    {"--device", OPT_DEVICE, "N", "the ANT stick to open, 0 to 255 (default 0)"},
    {"--follow", OPT_FOLLOW, nullptr, "print the live stream until Enter or Ctrl-C ends it"},
    {"--packets", OPT_PACKETS, "N", "the number of burst packets the ring sends"},
    {"--bootloader-address", OPT_BOOTLOADER_ADDRESS, "A",
     "program address of the bootloader, written as the jump at address 0"},
    {"--protect", OPT_PROTECT, "START:END", "program addresses of the bootloader, never written"},
    {"--output", OPT_OUTPUT, "FILE", "the file to write in place of history.csv or online-data.csv"},
    {"--timeout", OPT_TIMEOUT, "SECONDS",
     "give up when the ring has not answered for so long (default 30, upload 60)"},
    {"--yes", OPT_YES, nullptr, "upload without asking for confirmation"},
    {"--force", OPT_FORCE, nullptr, "upload a HEX file that fails the checks, after showing its findings"},
    {"--dry-run", OPT_DRY_RUN, nullptr,
     "show what the upload would send, write the packet dump, send nothing"},
    {"--dump", OPT_DUMP, "OUT", "file of the dry run's packet dump (default packets.txt)"},
    {"--help", OPT_HELP, nullptr, "print this help and exit"},
    {"--version", OPT_VERSION, nullptr, "print the version and exit"},
};

struct CommandSpec {
  const char* name;  // empty: the interactive menu
  const char* operands;
  unsigned operandCount;
  unsigned allowed;
  unsigned required;
  const char* help;
};

constexpr unsigned FIRMWARE_OPTIONS = OPT_BOOTLOADER_ADDRESS | OPT_PROTECT;
// The operations on the ring that have no time limit of their own.
constexpr unsigned RING_OPTIONS = OPT_DEVICE | OPT_TIMEOUT;

const CommandSpec commands[] = {
    {"", "", 0, RING_OPTIONS | FIRMWARE_OPTIONS | OPT_YES | OPT_FORCE, 0, nullptr},
    {"history", "", 0, OPT_DEVICE | OPT_OUTPUT, 0, "wake the ring and download its history into history.csv"},
    {"online", "", 0, RING_OPTIONS | OPT_FOLLOW | OPT_OUTPUT, 0,
     "log 50 online data messages into online-data.csv"},
    {"stop-online", "", 0, RING_OPTIONS, 0, "stop the ring's online data stream"},
    {"set-params", "HEX16", 1, RING_OPTIONS, 0, "send the 8 parameter bytes given as 16 hexadecimal digits"},
    {"get-params", "", 0, RING_OPTIONS, 0, "read and print the ring's parameters"},
    {"burst", "", 0, RING_OPTIONS | OPT_PACKETS | OPT_OUTPUT, OPT_PACKETS,
     "follow a burst history download of N packets"},
    {"upload", "FILE", 1, RING_OPTIONS | FIRMWARE_OPTIONS | OPT_YES | OPT_FORCE | OPT_DRY_RUN | OPT_DUMP,
     FIRMWARE_OPTIONS, "send the firmware of an Intel HEX file to the ring's bootloader"},
    {"hex-dump", "FILE OUT", 2, 0, 0, "write the memory image of a HEX file as text, without a stick"},
    {"packets", "FILE OUT", 2, FIRMWARE_OPTIONS, FIRMWARE_OPTIONS,
     "write the bootloader packets of a HEX file as text, without a stick"},
};

const CommandSpec& commandSpec(const std::string& name) {
  for (const CommandSpec& command : commands)
    if (name == command.name) return command;
  return commands[0];
}

const OptionEntry& optionEntry(OptionFlag flag) {
  for (const OptionEntry& option : options)
    if (option.flag == flag) return option;
  return options[0];
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Digits only, decimal or after 0x hexadecimal, not above limit.
bool parseUnsigned(const std::string& text, unsigned long long limit, unsigned long long& value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return false;
  const unsigned base = hex ? 16 : 10;
  value = 0;
  for (char c : digits) {
    if (hex ? !isHexDigit(c) : !std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * base + static_cast<unsigned>(hexValue(c));
    if (value > limit) return false;
  }
  return true;
}

std::string optionUsage(const OptionEntry& option, bool required) {
  std::string text = option.name;
  if (option.value) text += std::string(" ") + option.value;
  return required ? " " + text : " [" + text + "]";
}

std::string usageLine(const CommandSpec& command) {
  std::string line = "ringtool";
  if (command.allowed & OPT_DEVICE) line += optionUsage(optionEntry(OPT_DEVICE), false);
  if (*command.name) line += std::string(" ") + command.name;
  if (*command.operands) line += std::string(" ") + command.operands;
  for (const OptionEntry& option : options)
    if (option.flag != OPT_DEVICE && (command.allowed & option.flag))
      line += optionUsage(option, (command.required & option.flag) != 0);
  return line;
}

bool applyOption(OptionFlag flag, const std::string& value, CommandLine& line, std::string& error) {
  unsigned long long number = 0;
  switch (flag) {
    case OPT_DEVICE:
      if (!parseUnsigned(value, 255, number)) {
        error = "--device needs a device number from 0 to 255, not '" + value + "'";
        return false;
      }
      line.device = static_cast<unsigned char>(number);
      return true;
    case OPT_PACKETS:
      if (!parseUnsigned(value, std::numeric_limits<std::uint32_t>::max(), number) || number == 0) {
        error = "--packets needs a number of packets from 1 to 4294967295, not '" + value + "'";
        return false;
      }
      line.packets = static_cast<unsigned long>(number);
      return true;
    case OPT_TIMEOUT:
      if (!parseUnsigned(value, 86400, number) || number == 0) {
        error = "--timeout needs a number of seconds from 1 to 86400, not '" + value + "'";
        return false;
      }
      line.timeout = static_cast<unsigned>(number);
      return true;
    case OPT_BOOTLOADER_ADDRESS: {
      unsigned address = 0;
      if (!parseAddress(value, address)) {
        error = "--bootloader-address needs a program address up to 0xffffff, not '" + value + "'";
        return false;
      }
      line.bootloaderAddress = address;
      return true;
    }
    case OPT_PROTECT: {
      AddressRange range;
      if (!parseRange(value, range)) {
        error =
            "--protect needs START:END, two program addresses up to 0xffffff with START not above END, not "
            "'" +
            value + "'";
        return false;
      }
      line.protect = range;
      return true;
    }
    case OPT_DUMP:
    case OPT_OUTPUT:
      if (value.empty()) {
        error = std::string(optionEntry(flag).name) + " needs a file name";
        return false;
      }
      (flag == OPT_DUMP ? line.dumpFile : line.output) = value;
      return true;
    case OPT_FORCE:
      line.force = true;
      return true;
    case OPT_FOLLOW:
      line.follow = true;
      return true;
    case OPT_YES:
      line.yes = true;
      return true;
    case OPT_DRY_RUN:
      line.dryRun = true;
      return true;
    case OPT_HELP:
      line.help = true;
      return true;
    case OPT_VERSION:
      line.version = true;
      return true;
  }
  return true;
}

// Checks the operands and options given against what the command takes.
bool checkCommand(const CommandSpec& command, unsigned given, CommandLine& line, std::string& error) {
  const std::string what = *command.name ? std::string(command.name) : std::string("the interactive menu");
  if (line.operands.size() != command.operandCount) {
    if (command.operandCount == 0)
      error = what + " takes no operands, not '" + line.operands.front() + "'";
    else
      error = what + " needs " + command.operands;
    return false;
  }
  for (const OptionEntry& option : options) {
    if ((given & option.flag) && !(command.allowed & option.flag)) {
      error = std::string(option.name) + " is not an option of " + what;
      return false;
    }
    if ((command.required & option.flag) && !(given & option.flag)) {
      error = what + " needs " + option.name + " " + option.value;
      return false;
    }
  }
  if ((given & OPT_DUMP) && !line.dryRun) {
    error = "--dump goes with --dry-run";
    return false;
  }
  if ((given & OPT_OUTPUT) && line.follow) {
    error = "--output does not go with --follow, which writes no file";
    return false;
  }
  if (command.name == std::string("set-params") && !parseParameters(line.operands[0], line.parameters)) {
    error = "set-params needs 16 hexadecimal digits, not '" + line.operands[0] + "'";
    return false;
  }
  return true;
}

}  // namespace

bool parseAddress(const std::string& text, unsigned& address) {
  unsigned long long value = 0;
  if (!parseUnsigned(text, 0xFFFFFF, value)) return false;
  address = static_cast<unsigned>(value);
  return true;
}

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

bool parseParameters(const std::string& text, ParameterBytes& bytes) {
  if (text.size() != 2 * bytes.size()) return false;
  for (char c : text)
    if (!isHexDigit(c)) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(hexValue(text[2 * i]) * 16 + hexValue(text[2 * i + 1]));
  return true;
}

namespace {

const char* const description =
    "Talks to the heart-rate ring through the ANT USB stick. Without a command it opens the\n"
    "stick, prints the menu and runs the operation of each key typed, one key per line, until q.\n"
    "history.csv and online-data.csv are written in the current folder.";

// The command line as CLI11 reads it. Every option belongs to the program
// itself, so that it may stand before or after the command (the commands
// pass what they do not know on to it); which options a command takes is
// checked afterwards, against the table of commands.
class LineReader {
 public:
  LineReader() : app(description, "ringtool") {
    app.set_help_flag();  // --help is an option of the table
    app.allow_extras();
    app.require_subcommand(0, 1);
    for (const OptionEntry& entry : options) {
      const std::string names = entry.flag == OPT_HELP ? std::string("-h,--help") : std::string(entry.name);
      CLI::Option* option =
          entry.value ? app.add_option(names, values[entry.flag], entry.help)->type_name(entry.value)
                      : app.add_flag(names, entry.help)->disable_flag_override();
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      cliOptions[entry.flag] = option;
    }
    for (const CommandSpec& command : commands) {
      if (!*command.name) continue;
      CLI::App* sub = app.add_subcommand(command.name, command.help);
      sub->set_help_flag();
      sub->fallthrough();
      sub->allow_extras();
      if (command.operandCount)
        sub->add_option("operands", operands, "the operands")->type_name(command.operands);
    }
  }

  // Reads the arguments; false with error set on a usage error.
  bool read(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    try {
      app.parse(reversed);
    } catch (const CLI::ParseError& e) {
      error = parseErrorText(e);
      return false;
    }
    for (const CLI::App* sub : app.get_subcommands())
      if (sub->parsed()) line.command = sub->get_name();
    line.operands = operands;
    const std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) {
      error = extraText(extras.front(), line.command);
      return false;
    }
    unsigned given = 0;
    for (const OptionEntry& entry : options) {
      if (cliOptions[entry.flag]->count() == 0) continue;
      given |= entry.flag;
      if (!applyOption(entry.flag, values[entry.flag], line, error)) return false;
    }
    if (line.help || line.version) return true;
    return checkCommand(commandSpec(line.command), given, line, error);
  }

  std::string help() {
    app.footer("Usage of each command:\n" + usageText() +
               "\nAddresses are program addresses, decimal or hexadecimal after 0x.\n"
               "\nExit status:\n" +
               exitStatusTable);
    return app.help();
  }

 private:
  // CLI11 names the option in its message: "--device: 1 required N missing",
  // "yes was given a disallowed flag override".
  static std::string parseErrorText(const CLI::ParseError& e) {
    const std::string what = e.what();
    for (const OptionEntry& entry : options) {
      const std::string bare = entry.name + 2;
      if (what.rfind(entry.name, 0) != 0 && what.rfind(bare + " ", 0) != 0) continue;
      return entry.value ? std::string(entry.name) + " needs " + entry.value
                         : std::string(entry.name) + " takes no value";
    }
    return what;
  }

  static std::string extraText(const std::string& extra, const std::string& command) {
    if (extra.size() > 1 && extra[0] == '-')
      return "unknown option '" + extra.substr(0, extra.find('=')) + "'";
    if (command.empty()) return "unknown command '" + extra + "'";
    return command + " takes no operands, not '" + extra + "'";
  }

  CLI::App app;
  std::map<OptionFlag, std::string> values;
  std::map<OptionFlag, CLI::Option*> cliOptions;
  std::vector<std::string> operands;
};

}  // namespace

bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  line = CommandLine{};
  LineReader reader;
  return reader.read(args, line, error);
}

std::string usageText() {
  std::string text;
  for (const CommandSpec& command : commands) text += "  " + usageLine(command) + "\n";
  return text + "  ringtool --help\n  ringtool --version\n";
}

std::string versionText() { return std::string("ringtool ") + RINGLINK_VERSION + "\n"; }

std::string helpText() {
  LineReader reader;
  return reader.help();
}

}  // namespace ringtool
