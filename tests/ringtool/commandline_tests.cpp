// The command line of ringtool: what each accepted line means, and the
// message of each usage error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commandline.h"

using ringtool::AddressRange;
using ringtool::CommandLine;
using ringtool::ParameterBytes;
using testing::HasSubstr;
using testing::Not;

namespace {

CommandLine parsed(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  EXPECT_TRUE(ringtool::parseCommandLine(args, line, error)) << error;
  return line;
}

TEST(CommandLineTest, NoArgumentsIsTheMenuOnDeviceZero) {
  const CommandLine line = parsed({});
  EXPECT_EQ(line.command, "");
  EXPECT_EQ(line.device, 0);
  EXPECT_FALSE(line.bootloaderAddress);
  EXPECT_FALSE(line.protect);
}

TEST(CommandLineTest, OptionsGoBeforeOrAfterTheCommandWithABlankOrAnEqualsSign) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--device", "3", "upload", "fw.hex", "--protect=0x400:0x7FF",
                                 "--bootloader-address", "1024", "--yes"},
        std::vector<std::string>{"upload", "--yes", "--device=3", "--bootloader-address=0x400", "fw.hex",
                                 "--protect", "1024:2047"}}) {
    const CommandLine line = parsed(args);
    EXPECT_EQ(line.command, "upload");
    EXPECT_EQ(line.operands, std::vector<std::string>{"fw.hex"});
    EXPECT_EQ(line.device, 3);
    ASSERT_TRUE(line.bootloaderAddress);
    EXPECT_EQ(*line.bootloaderAddress, 0x400u);
    ASSERT_TRUE(line.protect);
    EXPECT_EQ(line.protect->start, 0x400u);
    EXPECT_EQ(line.protect->end, 0x7FFu);
    EXPECT_TRUE(line.yes);
    EXPECT_FALSE(line.dryRun);
  }
}

TEST(CommandLineTest, CommandsWithTheirValues) {
  EXPECT_TRUE(parsed({"online", "--follow"}).follow);
  EXPECT_FALSE(parsed({"online"}).follow);
  EXPECT_EQ(parsed({"burst", "--packets", "12"}).packets, 12u);
  EXPECT_EQ(parsed({"--output=h.csv", "history"}).output, "h.csv");
  EXPECT_EQ(parsed({"get-params", "--timeout=7"}).timeout, 7u);
  EXPECT_FALSE(parsed({"get-params"}).timeout);
  EXPECT_EQ(parsed({"burst", "--packets", "1", "--output", "b.csv"}).output, "b.csv");
  EXPECT_TRUE(parsed({"upload", "f", "--bootloader-address", "0", "--protect", "0:0", "--force"}).force);
  EXPECT_EQ(parsed({"set-params", "28b4648C0180AbBb"}).parameters,
            (ParameterBytes{0x28, 0xB4, 0x64, 0x8C, 0x01, 0x80, 0xAB, 0xBB}));
  EXPECT_EQ(parsed({"hex-dump", "a.hex", "a.txt"}).operands, (std::vector<std::string>{"a.hex", "a.txt"}));
  EXPECT_EQ(parsed({"--device", "255", "history"}).device, 255);
  const CommandLine dryRun =
      parsed({"upload", "f", "--bootloader-address", "0", "--protect", "0:0", "--dry-run"});
  EXPECT_TRUE(dryRun.dryRun);
  EXPECT_EQ(dryRun.dumpFile, "packets.txt");
  EXPECT_EQ(
      parsed({"upload", "f", "--bootloader-address", "0", "--protect", "0:0", "--dry-run", "--dump", "o.txt"})
          .dumpFile,
      "o.txt");
  const CommandLine record =
      parsed({"online", "--follow", "--record", "r.jsonl", "--format=jsonl", "--verbose"});
  EXPECT_EQ(record.record, "r.jsonl");
  EXPECT_EQ(record.format, ringtool::OutputFormat::Jsonl);
  EXPECT_TRUE(record.verbose);
  EXPECT_EQ(parsed({"online", "--record", "r.csv"}).format, ringtool::OutputFormat::Csv);
  EXPECT_EQ(parsed({"--log", "run.log", "history"}).logFile, "run.log");
  EXPECT_TRUE(parsed({"-h"}).help);
  EXPECT_TRUE(parsed({"--version"}).version);
  EXPECT_TRUE(parsed({"history", "--help"}).help);
  EXPECT_EQ(parsed({"history", "--help"}).command, "history");
  EXPECT_TRUE(parsed({"upload", "--help"}).help) << "help is given even where a command lacks its values";
}

TEST(CommandLineTest, DoubleDashEndsTheOptions) {
  EXPECT_EQ(parsed({"export", "--", "h.csv"}).operands, (std::vector<std::string>{"h.csv"}));
  const CommandLine dashed = parsed({"hex-dump", "--", "-a.hex", "--output"});
  EXPECT_EQ(dashed.operands, (std::vector<std::string>{"-a.hex", "--output"}));
  EXPECT_EQ(dashed.given, 0u);
  EXPECT_EQ(parsed({"export", "--format", "jsonl", "--", "--x.csv"}).operands,
            (std::vector<std::string>{"--x.csv"}));
}

struct BadLine {
  std::vector<std::string> args;
  std::string error;
};

std::ostream& operator<<(std::ostream& out, const BadLine& bad) {
  for (const std::string& arg : bad.args) out << "'" << arg << "' ";
  return out;
}

class BadCommandLineTest : public testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLineTest, IsAUsageErrorThatSaysWhy) {
  CommandLine line;
  std::string error;
  EXPECT_FALSE(ringtool::parseCommandLine(GetParam().args, line, error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLineTest,
    testing::Values(
        BadLine{{"histroy"}, "unknown command 'histroy'"}, BadLine{{"--follw"}, "unknown option '--follw'"},
        BadLine{{"-x"}, "unknown option '-x'"},
        BadLine{{"history", "now"}, "history takes no operands, not 'now'"},
        BadLine{{"history", "--", "--verbose"}, "history takes no operands, not '--verbose'"},
        BadLine{{"hex-dump", "a.hex", "--", "b", "c"}, "hex-dump needs FILE OUT"},
        BadLine{{"q"}, "unknown command 'q'"}, BadLine{{"upload"}, "upload needs FILE"},
        BadLine{{"hex-dump", "a.hex"}, "hex-dump needs FILE OUT"},
        BadLine{{"hex-dump", "a", "b", "c"}, "hex-dump needs FILE OUT"},
        BadLine{{"upload", "f", "--protect", "0:1"}, "upload needs --bootloader-address A"},
        BadLine{{"packets", "f", "o", "--bootloader-address", "0"}, "packets needs --protect START:END"},
        BadLine{{"burst"}, "burst needs --packets N"},
        BadLine{{"burst", "--packets", "0"},
                "--packets needs a number of packets from 1 to 4294967295, not '0'"},
        BadLine{{"burst", "--packets", "4294967296"},
                "--packets needs a number of packets from 1 to 4294967295, not '4294967296'"},
        BadLine{{"history", "--follow"}, "--follow is not an option of history"},
        BadLine{{"hex-dump", "a", "b", "--device", "1"}, "--device is not an option of hex-dump"},
        BadLine{{"--packets", "3"}, "--packets is not an option of the interactive menu"},
        BadLine{{"--device", "256"}, "--device needs a device number from 0 to 255, not '256'"},
        BadLine{{"--device", "-1"}, "--device needs a device number from 0 to 255, not '-1'"},
        BadLine{{"--device", "1x"}, "--device needs a device number from 0 to 255, not '1x'"},
        BadLine{{"--device"}, "--device needs N"}, BadLine{{"--yes=no"}, "--yes takes no value"},
        BadLine{{"--bootloader-address", "0x1000000"},
                "--bootloader-address needs a program address up to 0xffffff, not '0x1000000'"},
        BadLine{{"--bootloader-address", "0x"},
                "--bootloader-address needs a program address up to 0xffffff, not '0x'"},
        BadLine{{"--protect", "0x800:0x400"},
                "--protect needs START:END, two program addresses up to 0xffffff with "
                "START not above END, not '0x800:0x400'"},
        BadLine{{"--protect", "0x400"},
                "--protect needs START:END, two program addresses up to 0xffffff with START "
                "not above END, not '0x400'"},
        BadLine{{"set-params", "0102030405060708FF"},
                "set-params needs 16 hexadecimal digits, not '0102030405060708FF'"},
        BadLine{{"set-params", "01020304050607 8"},
                "set-params needs 16 hexadecimal digits, not '01020304050607 8'"},
        BadLine{{"set-params", "0102030405060g08"},
                "set-params needs 16 hexadecimal digits, not '0102030405060g08'"},
        BadLine{{"upload", "f", "--bootloader-address", "0", "--protect", "0:0", "--dump", "o"},
                "--dump goes with --dry-run"},
        BadLine{{"history", "online"}, "history takes no operands, not 'online'"},
        BadLine{{"history", "--output"}, "--output needs FILE"},
        BadLine{{"online", "--follow", "--output=x"},
                "--output does not go with --follow, which writes no file"},
        BadLine{{"get-params", "--output", "x"}, "--output is not an option of get-params"},
        BadLine{{"--force=yes"}, "--force takes no value"},
        BadLine{{"get-params", "--timeout", "0"},
                "--timeout needs a number of seconds from 1 to 86400, not '0'"},
        BadLine{{"history", "--timeout", "5"}, "--timeout is not an option of history"},
        BadLine{{"hex-dump", "a", "b", "--force"}, "--force is not an option of hex-dump"},
        BadLine{{"hex-dump", "a", "b", "--verbose"}, "--verbose is not an option of hex-dump"},
        BadLine{{"get-params", "--record", "r.csv"}, "--record is not an option of get-params"},
        BadLine{{"online", "--record", "r", "--format", "xml"}, "--format needs csv or jsonl, not 'xml'"},
        BadLine{{"online", "--format", "csv"}, "--format goes with --record"},
        BadLine{{"history", "--log="}, "--log needs FILE"}));

TEST(AddressTest, DecimalOrHexadecimalUpTo24Bits) {
  unsigned address = 1;
  EXPECT_TRUE(ringtool::parseAddress("0", address));
  EXPECT_EQ(address, 0u);
  EXPECT_TRUE(ringtool::parseAddress("16777215", address));
  EXPECT_EQ(address, 0xFFFFFFu);
  EXPECT_TRUE(ringtool::parseAddress("0X1c00", address));
  EXPECT_EQ(address, 0x1C00u);
  for (const char* bad : {"", "16777216", "0x1000000", "+5", " 5", "5 ", "0x-1", "99999999999999999999999"})
    EXPECT_FALSE(ringtool::parseAddress(bad, address)) << "'" << bad << "'";
}

TEST(AddressTest, RangeMayBeOneAddress) {
  AddressRange range;
  EXPECT_TRUE(ringtool::parseRange("0x400:0x400", range));
  EXPECT_EQ(range.start, 0x400u);
  EXPECT_EQ(range.end, 0x400u);
  for (const char* bad : {":", "1:", ":1", "1:2:3", "2:1"})
    EXPECT_FALSE(ringtool::parseRange(bad, range)) << bad;
}

#define ARCHIVE_OPTIONS " [--archive PATH] [--no-archive]"
#ifdef RINGLINK_MQTT
#define MQTT_OPTIONS \
  " [--mqtt URL] [--mqtt-cafile FILE] [--mqtt-password-file FILE] [--mqtt-id ID] [--mqtt-discovery on|off]"
#else
#define MQTT_OPTIONS ""
#endif

// Every command has its usage line, and the help names every exit status.
TEST(HelpTest, ShowsEveryCommandAndExitStatus) {
  const std::string help = ringtool::helpText();
  EXPECT_THAT(help, HasSubstr(ringtool::usageText()));
  for (const char* line :
       {"  ringtool [--device N] [--bootloader-address A] [--protect START:END] [--timeout SECONDS] [--yes] "
        "[--force] [--verbose] [--log FILE]" ARCHIVE_OPTIONS "\n",
        "  ringtool [--device N] history [--output FILE] [--verbose] [--log FILE]" ARCHIVE_OPTIONS "\n",
        "  ringtool [--device N] online [--follow] [--output FILE] [--timeout SECONDS] [--record FILE] "
        "[--format FORMAT] [--verbose] [--log FILE]" MQTT_OPTIONS "\n",
        "  ringtool [--device N] stop-online [--timeout SECONDS] [--verbose] [--log FILE]\n",
        "  ringtool [--device N] set-params HEX16 [--timeout SECONDS] [--verbose] [--log FILE]\n",
        "  ringtool [--device N] get-params [--timeout SECONDS] [--verbose] [--log FILE]\n",
        "  ringtool [--device N] burst --packets N [--output FILE] [--timeout SECONDS] [--verbose] [--log "
        "FILE]\n",
        "  ringtool [--device N] upload FILE --bootloader-address A --protect START:END [--timeout SECONDS] "
        "[--yes] [--force] [--dry-run] [--dump OUT] [--verbose] [--log FILE]\n",
        "  ringtool hex-dump FILE OUT\n",
        "  ringtool packets FILE OUT --bootloader-address A --protect START:END\n", "  ringtool --help\n",
        "  ringtool --version\n"})
    EXPECT_THAT(ringtool::usageText(), HasSubstr(line));
  EXPECT_THAT(
      ringtool::usageText(),
      HasSubstr("  ringtool archive add FILE... [--archive PATH]\n  ringtool archive check [--archive PATH]\n"
                "  ringtool nights [--output FILE] "
                "[--format FORMAT] "
                "[--archive PATH] [--from TIME] [--to TIME] [--segments] [--rest-scale P]\n"));
  for (int status :
       {ringtool::EXIT_OK, ringtool::EXIT_STICK_REFUSED, ringtool::EXIT_USAGE, ringtool::EXIT_INPUT_REFUSED,
        ringtool::EXIT_NO_STICK, ringtool::EXIT_NO_LIBRARY, ringtool::EXIT_TRANSFER_FAILED,
        ringtool::EXIT_OUTPUT_UNWRITABLE, ringtool::EXIT_UPLOAD_DECLINED, ringtool::EXIT_MQTT_BROKER})
    EXPECT_THAT(help, HasSubstr("\n  " + std::to_string(status) + "  ")) << status;
}

// Each command's help shows its own usage, options with their defaults
// and an example, and none of the options it does not take.
TEST(HelpTest, CommandHelpShowsItsUsageOptionsAndExample) {
  EXPECT_EQ(ringtool::commandHelpText(ringtool::commandNamed("get-params")),
            "Usage: ringtool [--device N] get-params [--timeout SECONDS] [--verbose] [--log FILE]\n"
            "\n"
            "Read and print the ring's parameters.\n"
            "\n"
            "Options:\n"
            "  --device N         the ANT stick to open, 0 to 255 (default 0)\n"
            "  --timeout SECONDS  give up when the ring has not answered for so long (default 30)\n"
            "  --verbose          also print the state lines and the traces of the link and the bootloader\n"
            "  --log FILE         write every console line also into FILE, each with its time to the "
            "millisecond\n"
            "  --help             print this help and exit\n"
            "\n"
            "Example:\n"
            "  ringtool get-params --timeout 10\n");
  const std::string upload = ringtool::commandHelpText(ringtool::commandNamed("upload"));
  EXPECT_THAT(upload,
              HasSubstr("\n  --timeout SECONDS       give up when the ring has not answered for so long "
                        "(default 60)\n"));
  EXPECT_THAT(upload, HasSubstr("\n  --dump OUT              file of the dry run's packet dump"));
  EXPECT_THAT(upload, Not(HasSubstr("--packets")));
  const std::string hexDump = ringtool::commandHelpText(ringtool::commandNamed("hex-dump"));
  EXPECT_THAT(hexDump, HasSubstr("Options:\n  --help  print this help and exit\n"));
  EXPECT_THAT(ringtool::helpText(), HasSubstr("so long (default 30, upload 60)\n"));
}

// --help after a command, a group of commands or none.
TEST(HelpTest, HelpIsThatOfTheNameGiven) {
  EXPECT_EQ(ringtool::helpTextOf("burst"), ringtool::commandHelpText(ringtool::commandNamed("burst")));
  EXPECT_EQ(ringtool::helpTextOf(""), ringtool::helpText());
  EXPECT_EQ(
      ringtool::helpTextOf("archive"),
      "Usage: ringtool archive COMMAND\n"
      "\n"
      "Commands:\n"
      "  ringtool archive add FILE... [--archive PATH]\n"
      "      keep history files in the archive of downloads and stitch their records into its timeline\n"
      "  ringtool archive check [--archive PATH]\n"
      "      check the whole archive: SQLite's integrity check, the SHA-256 of every kept download, and the "
      "timeline's records against those derived again from the kept bytes\n"
      "\n"
      "'ringtool archive COMMAND --help' shows the options of a command and an example.\n");
}

// export's help names the columns and the notes.
TEST(HelpTest, ExportHelpNamesTheColumnsAndTheNotes) {
  const std::string help = ringtool::commandHelpText(ringtool::commandNamed("export"));
  EXPECT_THAT(help, HasSubstr(": the columns time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw "));
  EXPECT_THAT(help, HasSubstr("the notes on the file's layout only when asked for (--notes)"));
}

// The example of every command is a line that runs it.
TEST(HelpTest, EveryExampleIsAValidLineOfItsCommand) {
  for (const ringtool::Command& command : ringtool::commandTable()) {
    std::istringstream words(command.example);
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    ASSERT_FALSE(args.empty()) << command.name;
    EXPECT_EQ(args[0], "ringtool");
    CommandLine line;
    std::string error;
    EXPECT_TRUE(ringtool::parseCommandLine({args.begin() + 1, args.end()}, line, error))
        << command.example << ": " << error;
    EXPECT_EQ(line.command, command.name);
  }
}

}  // namespace
