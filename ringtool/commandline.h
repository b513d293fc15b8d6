// The command line of ringtool: commands, their operands and options.
#pragma once

#include <array>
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
  EXIT_HEX_UNREADABLE = 3,
  EXIT_NO_STICK = 4,
  EXIT_NO_LIBRARY = 5,
  EXIT_TRANSFER_FAILED = 6,
  EXIT_OUTPUT_UNWRITABLE = 7,
  EXIT_UPLOAD_DECLINED = 8,
};

// A range of program addresses, both ends included.
struct AddressRange {
  unsigned start = 0;
  unsigned end = 0;
};

using ParameterBytes = std::array<unsigned char, 8>;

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
};

// Parses the arguments that follow the program name. On a usage error it
// returns false and tells what is wrong in error.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error);

// A program address: decimal, or hexadecimal after 0x; at most 24 bits.
bool parseAddress(const std::string& text, unsigned& address);
// START:END, two program addresses with START not above END.
bool parseRange(const std::string& text, AddressRange& range);
// Sixteen hexadecimal digits, the first two giving byte 0.
bool parseParameters(const std::string& text, ParameterBytes& bytes);

// One usage line per command.
std::string usageText();
// "ringtool VERSION".
std::string versionText();
// Usage, commands, options and exit statuses.
std::string helpText();

}  // namespace ringtool
