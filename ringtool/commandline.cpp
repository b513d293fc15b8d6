#include "commandline.h"

#include <cctype>
#include <cstdint>
#include <limits>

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
};

struct OptionSpec {
  const char* name;
  OptionFlag flag;
  const char* value;  // null for a switch
  const char* help;
};

const OptionSpec options[] = {
    {"--device", OPT_DEVICE, "N", "the ANT stick to open, 0 to 255 (default 0)"},
    {"--follow", OPT_FOLLOW, nullptr, "print the live stream until Enter or Ctrl-C ends it"},
    {"--packets", OPT_PACKETS, "N", "the number of burst packets the ring sends"},
    {"--bootloader-address", OPT_BOOTLOADER_ADDRESS, "A",
     "program address of the bootloader, written as the jump at address 0"},
    {"--protect", OPT_PROTECT, "START:END", "program addresses of the bootloader, never written"},
    {"--output", OPT_OUTPUT, "FILE", "the file to write in place of history.csv or online-data.csv"},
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

const CommandSpec commands[] = {
    {"", "", 0, OPT_DEVICE | FIRMWARE_OPTIONS | OPT_YES | OPT_FORCE, 0, nullptr},
    {"history", "", 0, OPT_DEVICE | OPT_OUTPUT, 0, "wake the ring and download its history into history.csv"},
    {"online", "", 0, OPT_DEVICE | OPT_FOLLOW | OPT_OUTPUT, 0,
     "log 50 online data messages into online-data.csv"},
    {"stop-online", "", 0, OPT_DEVICE, 0, "stop the ring's online data stream"},
    {"set-params", "HEX16", 1, OPT_DEVICE, 0, "send the 8 parameter bytes given as 16 hexadecimal digits"},
    {"get-params", "", 0, OPT_DEVICE, 0, "read and print the ring's parameters"},
    {"burst", "", 0, OPT_DEVICE | OPT_PACKETS | OPT_OUTPUT, OPT_PACKETS,
     "follow a burst history download of N packets"},
    {"upload", "FILE", 1, OPT_DEVICE | FIRMWARE_OPTIONS | OPT_YES | OPT_FORCE | OPT_DRY_RUN | OPT_DUMP,
     FIRMWARE_OPTIONS, "send the firmware of an Intel HEX file to the ring's bootloader"},
    {"hex-dump", "FILE OUT", 2, 0, 0, "write the memory image of a HEX file as text, without a stick"},
    {"packets", "FILE OUT", 2, FIRMWARE_OPTIONS, FIRMWARE_OPTIONS,
     "write the bootloader packets of a HEX file as text, without a stick"},
};

const CommandSpec* findCommand(const std::string& name) {
  for (const CommandSpec& command : commands)
    if (name == command.name) return &command;
  return nullptr;
}

const OptionSpec* findOption(const std::string& name) {
  if (name == "-h") return findOption("--help");
  for (const OptionSpec& option : options)
    if (name == option.name) return &option;
  return nullptr;
}

const OptionSpec& optionSpec(OptionFlag flag) {
  for (const OptionSpec& option : options)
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

std::string optionUsage(const OptionSpec& option, bool required) {
  std::string text = option.name;
  if (option.value) text += std::string(" ") + option.value;
  return required ? " " + text : " [" + text + "]";
}

std::string usageLine(const CommandSpec& command) {
  std::string line = "ringtool";
  if (command.allowed & OPT_DEVICE) line += optionUsage(optionSpec(OPT_DEVICE), false);
  if (*command.name) line += std::string(" ") + command.name;
  if (*command.operands) line += std::string(" ") + command.operands;
  for (const OptionSpec& option : options)
    if (option.flag != OPT_DEVICE && (command.allowed & option.flag))
      line += optionUsage(option, (command.required & option.flag) != 0);
  return line;
}

std::string padded(const std::string& text, std::size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text + "  ";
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
        error = std::string(optionSpec(flag).name) + " needs a file name";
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
  for (const OptionSpec& option : options) {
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

bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  line = CommandLine{};
  bool commandSeen = false;
  unsigned given = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 1 && arg[0] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      const OptionSpec* option = findOption(name);
      if (option == nullptr) {
        error = "unknown option '" + name + "'";
        return false;
      }
      std::string value;
      if (option->value == nullptr) {
        if (equals != std::string::npos) {
          error = name + " takes no value";
          return false;
        }
      } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        error = name + " needs " + option->value;
        return false;
      }
      if (!applyOption(option->flag, value, line, error)) return false;
      given |= option->flag;
    } else if (!commandSeen) {
      if (findCommand(arg) == nullptr || arg.empty()) {
        error = "unknown command '" + arg + "'";
        return false;
      }
      line.command = arg;
      commandSeen = true;
    } else {
      line.operands.push_back(arg);
    }
  }
  if (line.help || line.version) return true;
  return checkCommand(*findCommand(line.command), given, line, error);
}

std::string usageText() {
  std::string text;
  for (const CommandSpec& command : commands) text += "  " + usageLine(command) + "\n";
  return text + "  ringtool --help\n  ringtool --version\n";
}

std::string versionText() { return std::string("ringtool ") + RINGLINK_VERSION + "\n"; }

std::string helpText() {
  std::string text = "Usage:\n" + usageText();
  text +=
      "\nTalks to the heart-rate ring through the ANT USB stick. Without a command it opens the\n"
      "stick, prints the menu and runs the operation of each key typed, one key per line, until q.\n"
      "history.csv and online-data.csv are written in the current folder.\n"
      "\nCommands:\n";
  for (const CommandSpec& command : commands)
    if (command.help) text += "  " + padded(command.name, 14) + command.help + "\n";
  text += "\nOptions:\n";
  for (const OptionSpec& option : options) {
    const std::string name = std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
    text += "  " + padded(name, 28) + option.help + "\n";
  }
  text +=
      "\nAddresses are program addresses, decimal or hexadecimal after 0x.\n"
      "\nExit status:\n";
  text += exitStatusTable;
  return text;
}

}  // namespace ringtool
