// ringtool as a process against the simulated stick and ring: console lines,
// files and exit status of each command and of the menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

constexpr unsigned SECTIONS = 2339;
constexpr unsigned HEADER_LINES = 8;
// Uploads run at the ring's real timing, which the upload's windows (a failed
// last section, the PIC id's repeat, a failed end token) are measured in.
const char* const UPLOAD_TIMING = "speed=1";

const char* const uploadOptions[] = {"--bootloader-address", "0x100", "--protect", "0x100:0x1ff"};

// The lines of text that start with prefix, in order.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// True when the parts appear in text in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

// The simulated bootloader's memory after an upload of small.hex with
// uploadOptions: page 0 erased, the jump to 0x100 and the four instructions
// at 0x80 written; the protected page 0x100 untouched.
std::vector<std::string> expectedSmallMemory() {
  std::vector<std::string> lines{"rejected packets: 0"};
  const std::map<unsigned, const char*> written{{0x000, "040100"}, {0x002, "000000"}, {0x080, "332211"},
                                                {0x082, "665544"}, {0x084, "998877"}, {0x086, "CCBBAA"}};
  char address[8];
  for (unsigned a = 0; a < 0x100; a += 2) {
    std::snprintf(address, sizeof address, "%06X", a);
    const auto word = written.find(a);
    lines.push_back(std::string(address) + " " + (word != written.end() ? word->second : "FFFFFF"));
  }
  return lines;
}

class RingtoolTest : public testing::Test {
 protected:
  std::vector<std::string> argv(const std::vector<std::string>& args) const {
    std::vector<std::string> all{RINGTOOL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  std::vector<std::string> uploadArgs(const std::vector<std::string>& args) const {
    std::vector<std::string> all = args;
    all.insert(all.end(), std::begin(uploadOptions), std::end(uploadOptions));
    return all;
  }

  // The ring at a high speed, with files of its own in the test's folder.
  std::map<std::string, std::string> simulation(const std::string& settings) const {
    return {{"ANTSIM", "speed=100 dump=ring-history.txt memory=memory.txt " + settings}};
  }

  testsupport::ProcessResult run(const std::vector<std::string>& args, const std::string& settings = "",
                                 const std::string& input = "") {
    testsupport::ProcessResult result =
        testsupport::runProcess(argv(args), dir.path(), input, 120s, simulation(settings));
    EXPECT_FALSE(result.timedOut) << result.output;
    return result;
  }

  void copyFixture(const std::string& name) const {
    fs::copy_file(fs::path(RINGTOOL_DATA) / name, dir.file(name));
  }

  std::vector<std::string> fixtureLines(const std::string& name) const {
    return testsupport::readLines((fs::path(RINGTOOL_DATA) / name).string());
  }

  bool exists(const std::string& name) const { return fs::exists(dir.file(name)); }

  // history.csv holds the ring's whole history, most recent last.
  void expectCompleteHistoryFile() const {
    const std::vector<std::string> file = testsupport::readLines(dir.file("history.csv"));
    const std::vector<std::string> ring = testsupport::readLines(dir.file("ring-history.txt"));
    ASSERT_EQ(ring.size(), SECTIONS * 7);
    ASSERT_EQ(file.size(), HEADER_LINES + SECTIONS * 7);
    EXPECT_TRUE(std::equal(ring.rbegin(), ring.rend(), file.begin() + HEADER_LINES))
        << "history.csv differs from the ring's history";
    EXPECT_EQ(file[1], "saved 100% of data (about 909 minutes of HR history)");
  }

  // online-data.csv holds two samples for each of 50 messages.
  void expectOnlineDataFile() const {
    const std::vector<std::string> lines = testsupport::readLines(dir.file("online-data.csv"));
    EXPECT_EQ(lines.size(), 100u);
    const std::regex sample("([0-9]+),([0-9]+),([0-9]+)");
    for (const std::string& line : lines) {
      std::smatch values;
      ASSERT_TRUE(std::regex_match(line, values, sample)) << line;
      EXPECT_LE(std::stoul(values[1]), 1023u) << line;
      EXPECT_LE(std::stoul(values[2]), 255u) << line;
      EXPECT_EQ(std::stoul(values[3]) % 4, 0u) << line;
      EXPECT_LE(std::stoul(values[3]), 252u) << line;
    }
  }

  testsupport::TempDir dir;
};

// ---------------------------------------------------------------------------
// Exit statuses

struct StatusCase {
  std::string name;
  std::vector<std::string> args;
  std::string settings;
  int status;
  std::string output;  // a line on standard output, or empty
  std::string errors;  // part of standard error, or empty for none at all
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.name; }

class StatusTest : public RingtoolTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, EndsWithItsStatusAndMessage) {
  copyFixture("small.hex");
  copyFixture("two-pages.hex");
  fs::create_directory(dir.file("online-data.csv"));  // a file that cannot be created
  const StatusCase& c = GetParam();
  const testsupport::ProcessResult result = run(c.args, c.settings);
  EXPECT_EQ(result.exitCode, c.status) << result.output << result.errors;
  if (!c.output.empty()) {
    EXPECT_THAT(result.output, HasSubstr(c.output));
  }
  if (c.errors.empty()) {
    EXPECT_EQ(result.errors, "");
  } else {
    EXPECT_THAT(result.errors, HasSubstr(c.errors));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTest,
    testing::Values(
        StatusCase{"UnknownCommand",
                   {"bogus"},
                   "",
                   2,
                   "",
                   "ringtool: unknown command 'bogus'\nTry 'ringtool --help' for more information.\n"},
        StatusCase{
            "MissingOperand", {"hex-dump", "small.hex"}, "", 2, "", "ringtool: hex-dump needs FILE OUT\n"},
        StatusCase{"BadParameters",
                   {"set-params", "0102"},
                   "",
                   2,
                   "",
                   "ringtool: set-params needs 16 hexadecimal digits, not '0102'\n"},
        StatusCase{"MissingFirmwareOption",
                   {"upload", "small.hex", "--protect", "0:1", "--yes"},
                   "",
                   2,
                   "",
                   "ringtool: upload needs --bootloader-address A\n"},
        StatusCase{"MissingHexFileForDump",
                   {"hex-dump", "missing.hex", "out.txt"},
                   "",
                   3,
                   "",
                   "ringtool: cannot read HEX file 'missing.hex'"},
        StatusCase{"MissingHexFileForPackets",
                   {"packets", "missing.hex", "out.txt", "--bootloader-address", "0", "--protect", "0:0"},
                   "",
                   3,
                   "",
                   "ringtool: cannot read HEX file 'missing.hex'"},
        StatusCase{"MissingHexFileForUpload",
                   {"upload", "missing.hex", "--bootloader-address", "0", "--protect", "0:0", "--yes"},
                   "",
                   3,
                   "",
                   "ringtool: cannot read HEX file 'missing.hex'"},
        StatusCase{
            "EverythingProtected",
            {"upload", "small.hex", "--bootloader-address", "0x100", "--protect", "0:0xffffff", "--yes"},
            "",
            3,
            "",
            "ringtool: 'small.hex' leaves nothing to send outside the protected range\n"},
        StatusCase{"ProtectedRangeOffThePageBounds",
                   {"upload", "small.hex", "--bootloader-address", "0x100", "--protect", "0x50:0x1ff",
                    "--yes", "--force"},
                   "",
                   3,
                   "",
                   "ringtool: page 0x000000 (0x000000 to 0x0000FF), erased for the packets written there, "
                   "overlaps the protected range 0x000050 to 0x0001FF: the bootloader's own memory would be "
                   "erased; give a range that starts on a page bound (a multiple of 0x100) and ends on the "
                   "last address of a page (0x...FF), such as --protect 0x100:0x1ff, the nearest to the one "
                   "given\n"},
        // Its data reaches past 0xb00 into the page of the range's end.
        StatusCase{"ProtectedRangeEndingOnAPageBound",
                   {"packets", "two-pages.hex", "p.txt", "--bootloader-address", "0xa00", "--protect",
                    "0xa00:0xb00"},
                   "",
                   3,
                   "",
                   "ringtool: page 0x000B00 (0x000B00 to 0x000BFF), erased for the packets written there, "
                   "overlaps the protected range 0x000A00 to 0x000B00: the bootloader's own memory would be "
                   "erased; give a range that starts on a page bound (a multiple of 0x100) and ends on the "
                   "last address of a page (0x...FF), such as --protect 0xa00:0xbff, the nearest to the one "
                   "given\n"},
        // Page 0 is erased for its packets, and its last unit is the range's first.
        StatusCase{
            "ProtectedRangeStartingOnAPageLastUnit",
            {"packets", "small.hex", "p.txt", "--bootloader-address", "0x100", "--protect", "0xff:0x1ff"},
            "",
            3,
            "",
            "ringtool: page 0x000000 (0x000000 to 0x0000FF), erased for the packets written there, "
            "overlaps the protected range 0x0000FF to 0x0001FF"},
        StatusCase{"TheAdvisedRangeIsTaken",
                   {"packets", "two-pages.hex", "p.txt", "--bootloader-address", "0xa00", "--protect",
                    "0xa00:0xbff"},
                   "",
                   0,
                   "",
                   ""},
        StatusCase{
            "PacketsOfARangeOffThePageBounds",
            {"packets", "small.hex", "p.txt", "--bootloader-address", "0x100", "--protect", "0x50:0x1ff"},
            "",
            3,
            "",
            "ringtool: page 0x000000 (0x000000 to 0x0000FF), erased for the packets written there, "
            "overlaps the protected range 0x000050 to 0x0001FF"},
        StatusCase{
            "JumpOutsideTheProtectedRange",
            {"upload", "small.hex", "--bootloader-address", "0x200", "--protect", "0x100:0x1ff", "--yes"},
            "",
            3,
            "",
            "ringtool: the bootloader address 0x000200 (page 0x000200) lies outside the protected range "
            "0x000100 to 0x0001FF, so the jump would not lead into the bootloader: nothing sent (--force "
            "sends it all the same)\n"},
        StatusCase{
            "OddJump",
            {"upload", "small.hex", "--bootloader-address", "0x101", "--protect", "0x100:0x1ff", "--dry-run"},
            "",
            3,
            "",
            "ringtool: the bootloader address 0x000101 (page 0x000100) is odd, and instructions start at "
            "even addresses (the protected range 0x000100 to 0x0001FF): nothing sent"},
        StatusCase{"JumpToZero",
                   {"upload", "small.hex", "--bootloader-address", "0", "--protect", "0:0xff", "--dry-run"},
                   "",
                   3,
                   "",
                   "ringtool: the bootloader address 0x000000 (page 0x000000) is address 0, where the jump "
                   "itself stands (the protected range 0x000000 to 0x0000FF): nothing sent"},
        StatusCase{
            "ForcedJumpOutsideTheRange",
            {"upload", "small.hex", "--bootloader-address", "0x200", "--protect", "0x100:0x1ff", "--dry-run",
             "--force"},
            "",
            0,
            "Dry run: nothing sent; packet dump in packets.txt",
            "ringtool: warning: the bootloader address 0x000200 (page 0x000200) lies outside the "
            "protected range 0x000100 to 0x0001FF, so the jump would not lead into the bootloader: sent "
            "all the same (--force)\n"},
        StatusCase{"StickThatIsNotThere",
                   {"--device", "1", "get-params"},
                   "",
                   4,
                   "",
                   "ringtool: ANT stick 1 cannot be opened\n"},
        StatusCase{"StickRefusesAStep",
                   {"stop-online"},
                   "fail=ANT_SetChannelId",
                   1,
                   "Problem with the ANT stick, try unplug and plug it again!",
                   ""},
        StatusCase{"GapInTheHistory",
                   {"history"},
                   "gap=5",
                   6,
                   "Transfer error! Try again...",
                   "ringtool: the history transfer failed\n"},
        StatusCase{
            "RefusedPicId",
            {"upload", "small.hex", "--bootloader-address", "0x100", "--protect", "0x100:0x1ff", "--yes"},
            "picid=0x70",
            6,
            "wrong pic id!",
            "ringtool: the firmware upload failed\n"},
        StatusCase{"SectionTakenTwice",
                   {"upload", "small.hex", "--bootloader-address", "0x100", "--protect", "0x100:0x1ff",
                    "--yes", "--verbose"},
                   "acklossdown=0.3 seed=2",
                   6,
                   "Upload stopped in packet ",
                   "ringtool: the firmware upload failed\n"},
        StatusCase{
            "PageTokensOtherThanUsual",
            {"upload", "small.hex", "--bootloader-address", "0x100", "--protect", "0x100:0x1ff", "--yes"},
            "pagetoken=0x4C speed=1",
            0,
            "",
            "ringtool: the bootloader asked for packets with page tokens other than 0x4B: 0x4C (5); each "
            "packet was sent all the same\n"},
        StatusCase{
            "PageTokenEqualToThePicId",
            {"upload", "small.hex", "--bootloader-address", "0x100", "--protect", "0x100:0x1ff", "--yes",
             "--timeout", "2"},
            "pagetoken=0x71 speed=1",
            6,
            "",
            "ringtool: the ring sent its PIC id again and asked for no packet for 2 seconds: the firmware "
            "upload stopped\nringtool: upload stopped before any packet was sent: the ring's program "
            "memory is as it was\n"},
        StatusCase{
            "OnlineDataFileNotCreated", {"online"}, "", 7, "", "ringtool: cannot create online-data.csv: "},
        StatusCase{"OutputIntoAMissingFolder",
                   {"history", "--output", "no-such-folder/h.csv"},
                   "",
                   7,
                   "",
                   "ringtool: cannot create no-such-folder/h.csv: "},
        StatusCase{"BurstIntoAMissingFolder",
                   {"burst", "--packets", "3", "--output", "no-such-folder/h.csv"},
                   "",
                   7,
                   "",
                   "ringtool: cannot create no-such-folder/h.csv: "},
        StatusCase{"DumpIntoAMissingFolder",
                   {"hex-dump", "small.hex", "no-such-folder/out.txt"},
                   "",
                   7,
                   "",
                   "ringtool: cannot write no-such-folder/out.txt: "},
        StatusCase{"PacketsIntoAMissingFolder",
                   {"packets", "small.hex", "no-such-folder/out.txt", "--bootloader-address", "0x100",
                    "--protect", "0x100:0x1ff"},
                   "",
                   7,
                   "",
                   "PacketStore::writeToFile: "},
        StatusCase{"LogIntoAMissingFolder",
                   {"stop-online", "--log", "no-such-folder/run.log"},
                   "",
                   7,
                   "",
                   "ringtool: cannot create no-such-folder/run.log: "},
        StatusCase{"RecordIntoAMissingFolder",
                   {"online", "--follow", "--record", "no-such-folder/r.csv"},
                   "",
                   7,
                   "",
                   "ringtool: cannot create no-such-folder/r.csv: "},
        StatusCase{"DryRunDumpIntoAFolder",
                   {"upload", "small.hex", "--bootloader-address", "0x100", "--protect", "0x100:0x1ff",
                    "--dry-run", "--dump", "online-data.csv"},
                   "",
                   7,
                   "",
                   "ringtool: cannot write online-data.csv: "}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// A download whose file cannot be made ends before the stick is opened, so
// that it neither configures the stick nor waits for the ring.
struct UnmadeOutputCase {
  std::string name;
  std::vector<std::string> args;
  std::string errors;
};

std::ostream& operator<<(std::ostream& out, const UnmadeOutputCase& c) { return out << c.name; }

class UnmadeOutputTest : public RingtoolTest, public testing::WithParamInterface<UnmadeOutputCase> {};

TEST_P(UnmadeOutputTest, FailsBeforeTheStickIsConfigured) {
  fs::create_directory(dir.file("online-data.csv"));
  const testsupport::ProcessResult result = run(GetParam().args);
  EXPECT_EQ(result.exitCode, 7) << result.output << result.errors;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, GetParam().errors);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << "a file was left in the folder";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnmadeOutputTest,
    testing::Values(
        UnmadeOutputCase{"HistoryIntoAMissingFolder",
                         {"history", "--output", "no-such-folder/h.csv"},
                         "ringtool: cannot create no-such-folder/h.csv: No such file or directory\n"},
        UnmadeOutputCase{"BurstIntoAMissingFolder",
                         {"burst", "--packets", "3", "--output", "no-such-folder/h.csv"},
                         "ringtool: cannot create no-such-folder/h.csv: No such file or directory\n"},
        UnmadeOutputCase{"OnlineDataOverAFolder",
                         {"online"},
                         "ringtool: cannot create online-data.csv: Is a directory\n"}),
    [](const testing::TestParamInfo<UnmadeOutputCase>& info) { return info.param.name; });

TEST_F(RingtoolTest, MissingLibraryIsReportedWithItsStatus) {
  const std::string program = dir.file(fs::path(RINGTOOL_PROGRAM).filename().string());
  fs::copy_file(RINGTOOL_PROGRAM, program);  // without the library beside it
  const testsupport::ProcessResult result =
      testsupport::runProcess({program, "history"}, dir.path(), "", 60s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_THAT(result.errors, HasSubstr("ringtool: Failed to load ANT Library"));
  EXPECT_FALSE(exists("history.csv"));
}

TEST_F(RingtoolTest, HelpListsTheCommandsAndStatuses) {
  const testsupport::ProcessResult result = run({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_THAT(
      result.output,
      HasSubstr("  ringtool [--device N] burst --packets N [--output FILE] [--timeout SECONDS] [--verbose] "
                "[--log FILE]\n"));
  EXPECT_THAT(result.output, HasSubstr("  6  the transfer failed"));
  EXPECT_THAT(result.output, HasSubstr("  8  the upload was not confirmed: nothing sent\n"));
}

TEST_F(RingtoolTest, CommandHelpIsThatOfTheCommand) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"burst", "--help"}, std::vector<std::string>{"--help", "burst"}}) {
    const testsupport::ProcessResult result = run(args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(inOrder(result.output,
                        {"Usage: ringtool [--device N] burst --packets N [--output FILE] [--timeout SECONDS] "
                         "[--verbose] [--log FILE]\n",
                         "\nOptions:\n", "  --packets N        the number of burst packets the ring sends\n",
                         "\nExample:\n  ringtool burst --packets 40\n"}))
        << result.output;
    EXPECT_THAT(result.output, Not(HasSubstr("Exit status")));
  }
}

TEST_F(RingtoolTest, GroupHelpIsThatOfItsCommands) {
  const testsupport::ProcessResult result = run({"archive", "--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(inOrder(result.output, {"Usage: ringtool archive COMMAND\n", "\nCommands:\n",
                                      "  ringtool archive add FILE... [--archive PATH]\n"}))
      << result.output;
  EXPECT_THAT(result.output, Not(HasSubstr("Exit status")));
}

TEST_F(RingtoolTest, VersionIsTheProjectVersion) {
  const testsupport::ProcessResult result = run({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, std::string("ringtool ") + RINGLINK_VERSION + "\n");
  EXPECT_TRUE(std::regex_match(result.output, std::regex("ringtool [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

// ---------------------------------------------------------------------------
// Firmware files without a stick

TEST_F(RingtoolTest, HexDumpWritesTheImage) {
  copyFixture("small.hex");
  const testsupport::ProcessResult result = run({"hex-dump", "small.hex", "dump.txt"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  std::vector<std::string> dump = testsupport::readLines(dir.file("dump.txt"));
  ASSERT_FALSE(dump.empty());
  // The header ends in the chunk's address in memory, which differs from run to run.
  EXPECT_THAT(dump[0], testing::MatchesRegex("Base address: 0 \\(length: 520 bytes\\) .+"));
  dump[0] = "Base address: 0 (length: 520 bytes) POINTER";
  EXPECT_EQ(dump, fixtureLines("small-dump.txt"));
}

TEST_F(RingtoolTest, PacketsWritesTheJumpAndLeavesOutTheProtectedRange) {
  copyFixture("small.hex");
  const testsupport::ProcessResult result = run(uploadArgs({"packets", "small.hex", "packets.txt"}));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(testsupport::readLines(dir.file("packets.txt")), fixtureLines("small-packets.txt"));
}

const char* const smallSummary =
    "Firmware file small.hex\n"
    "  image chunk at 0x000000: 520 bytes, program addresses 0x000000 to 0x000103\n"
    "Program address (jump at address 0): 0x000100\n"
    "Protected range, not sent: 0x000100 to 0x0001ff\n"
    "Packets to send: 5 (4 write, 1 erase); pages to erase: 1\n"
    "Page 0 is erased by packet 1 and its jump written by packet 5 of 5: an upload cut off in between leaves "
    "the ring without its jump to the bootloader\n";

TEST_F(RingtoolTest, DryRunShowsTheUploadWritesItsPacketsAndSendsNothing) {
  copyFixture("small.hex");
  const testsupport::ProcessResult result =
      run(uploadArgs({"upload", "small.hex", "--dry-run", "--dump", "p.txt"}));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, std::string(smallSummary) + "Dry run: nothing sent; packet dump in p.txt\n");
  EXPECT_EQ(testsupport::readLines(dir.file("p.txt")), fixtureLines("small-packets.txt"));
  EXPECT_FALSE(exists("memory.txt"));
}

TEST_F(RingtoolTest, UploadNotConfirmedSendsNothing) {
  copyFixture("small.hex");
  for (const char* answer : {"n\n", "\n", "yess\n", ""}) {
    const testsupport::ProcessResult result = run(uploadArgs({"upload", "small.hex"}), "", answer);
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.output, std::string(smallSummary) + "Send 5 packets to the ring? [y/N] ")
        << "answer '" << answer << "'";
    EXPECT_EQ(result.errors, "ringtool: upload cancelled: nothing sent\n");
    EXPECT_FALSE(exists("memory.txt"));
  }
}

// ---------------------------------------------------------------------------
// Commands on the ring

// Standard error, not a terminal here, holds plain progress lines only, at
// most one a tenth of the work, the last one for the whole.
void expectPlainProgress(const std::string& errors, const std::string& what, const std::string& unit,
                         unsigned total) {
  const std::regex line(what + ": ([0-9]+)/" + std::to_string(total) + " " + unit +
                        " \\(([0-9]+)%\\), [0-9]+:[0-9]{2} elapsed, ([0-9]+:[0-9]{2}|\\?) left");
  std::istringstream in(errors);
  std::vector<std::string> lines;
  for (std::string text; std::getline(in, text);) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    lines.push_back(text);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 11u);
  const std::string whole =
      what + ": " + std::to_string(total) + "/" + std::to_string(total) + " " + unit + " (100%), ";
  EXPECT_EQ(lines.back().rfind(whole, 0), 0u) << lines.back();
}

TEST_F(RingtoolTest, HistoryDownloadsTheWholeHistory) {
  const testsupport::ProcessResult result = run({"history", "--verbose"});
  EXPECT_EQ(result.exitCode, 0);
  expectPlainProgress(result.errors, "history", "sections", SECTIONS);
  EXPECT_TRUE(inOrder(result.output,
                      {"Configuring the module...\n", "\nStarting history transfer", "\n100% (finish)\n",
                       "Data stored to file history.csv (100%)\n", "History successfully transfered in "}))
      << result.output;
  expectCompleteHistoryFile();
}

TEST_F(RingtoolTest, OnlineLogsFiftyMessages) {
  const testsupport::ProcessResult result = run({"online", "--verbose"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(
      linesStartingWith(result.output, "Current state = "),
      (std::vector<std::string>{
          "Current state = GET_ONLINE_WAITING_BROADCAST", "Current state = GET_ONLINE_WAITING_COMMAND_ACK",
          "Current state = GET_ONLINE_WAITING_DATA_PACKET", "Current state = GET_ONLINE_END_STATE"}));
  EXPECT_EQ(linesStartingWith(result.output, "packet ").size(), 50u);
  EXPECT_TRUE(inOrder(result.output, {"packet 1 received\n", "packet 50 received\n"}));
  expectOnlineDataFile();
}

TEST_F(RingtoolTest, FollowPrintsTheStreamUntilAKey) {
  testsupport::ChildProcess child(argv({"online", "--follow", "--verbose"}), dir.path(), simulation(""));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (child.outputSoFar().find("packet 3 received") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(child.waitFor(0ms)) << "ended before the key";
  child.write("\n");
  const testsupport::ProcessResult result = child.finish(60s);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  // Each message: its first three bytes, both samples, the ambient light,
  // then its labelled values.
  EXPECT_TRUE(
      std::regex_search(result.output, std::regex("packet 1 received\n[0-9a-f]{2}:[0-9a-f]{2}:[0-9a-f]{2}\n"
                                                  "[0-9]+,[0-9]+,[0-9]+\n[0-9]+,[0-9]+,[0-9]+\n[0-9]+\n"
                                                  "message 1: sensor_1=[0-9]+ [^\n]+\n"
                                                  "packet 2 received\n")))
      << result.output;
  EXPECT_THAT(result.output, HasSubstr("Stopped following; the ring streams on until stop-online.\n"));
  EXPECT_FALSE(exists("online-data.csv"));
}

TEST_F(RingtoolTest, FollowGoesOnAtTheEndOfInput) {
  testsupport::ChildProcess child(argv({"online", "--follow", "--verbose"}), dir.path(), simulation(""));
  child.closeInput();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (child.outputSoFar().find("packet 5 received") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_THAT(child.outputSoFar(), HasSubstr("packet 5 received"));
  EXPECT_FALSE(child.waitFor(0ms)) << "the end of input ended the stream";
}

TEST_F(RingtoolTest, StopOnlineSendsTheStop) {
  const testsupport::ProcessResult result = run({"stop-online", "--verbose"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output,
            "Configuring the module...\n"
            "Current state = STOP_ONLINE_WAITING_BROADCAST\n"
            "Current state = STOP_ONLINE_WAITING_COMMAND_ACK\n"
            "Current state = STOP_ONLINE_END_STATE\n"
            "The ring's online data stopped.\n");
}

TEST_F(RingtoolTest, SetParamsSendsThePayload) {
  const testsupport::ProcessResult result = run({"set-params", "28B4648C0180AABB", "--verbose"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output,
            "Configuring the module...\n"
            "Current state = SET_PARAMETERS_WAITING_BROADCAST\n"
            "Current state = SET_PARAMETERS_WAITING_COMMAND_ACK\n"
            "Current state = SET_PARAMETERS_WAITING_DATA_ACK\n"
            "Current state = SET_PARAMETERS_END_STATE\n"
            "Parameters sent: 28b4648c0180aabb\n");
}

TEST_F(RingtoolTest, GetParamsPrintsTheParameters) {
  const testsupport::ProcessResult result = run({"get-params", "--verbose"});
  EXPECT_EQ(result.exitCode, 0);
  const std::regex parameters(
      "Current state = GET_PARAMETERS_WAITING_DATA_PACKET\nHR min = [0-9]+\nHR max = [0-9]+\n"
      "HR low 2 middle = [0-9]+\nHR middle 2 high = [0-9]+\nFlags = 0x[0-9a-f]{4}\n"
      "Current state = GET_PARAMETERS_END_STATE\nParameters message: [0-9a-f]{16} \\(as set-params takes "
      "it\\)\n$");
  EXPECT_TRUE(std::regex_search(result.output, parameters)) << result.output;
}

// At real timing: packets that come in faster than the transaction polls are
// counted as one, and it would wait for ever.
TEST_F(RingtoolTest, BurstCountsThePackets) {
  const testsupport::ProcessResult result = run({"burst", "--packets", "5", "--verbose"}, "speed=1 burst=5");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(linesStartingWith(result.output, "packet "),
            (std::vector<std::string>{"packet 4", "packet 3", "packet 2", "packet 1", "packet 0"}));
  EXPECT_TRUE(inOrder(result.output, {"packet 0\nSeq. num = ", "Current state = HISTORY_END_STATE\n"}));
  EXPECT_TRUE(exists("history.csv"));
  EXPECT_EQ(fs::file_size(dir.file("history.csv")), 0u);
}

TEST_F(RingtoolTest, UploadProgramsTheImageSlow) {
  copyFixture("small.hex");
  // The time limit counts from the ring's last answer, not from the start.
  const testsupport::ProcessResult result =
      run(uploadArgs({"upload", "small.hex", "--yes", "--timeout", "5", "--verbose"}), UPLOAD_TIMING);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(inOrder(result.output, {smallSummary, "Configuring the module...\n",
                                      "curr packet (erase) = 0\n", "pic id received correctly!\n",
                                      "curr packet (write) = 4\n", "Current state = UPLOAD_END_STATE\n"}))
      << result.output;
  EXPECT_EQ(countOf(result.output, "\n#\n"), 5u);
  EXPECT_EQ(testsupport::readLines(dir.file("memory.txt")), expectedSmallMemory());
  const std::size_t closing = result.errors.rfind("upload: 4 packets written and 1 erased in ");
  ASSERT_NE(closing, std::string::npos) << result.errors;
  EXPECT_TRUE(std::regex_match(result.errors.substr(closing),
                               std::regex("upload: 4 packets written and 1 erased in [0-9]+:[0-9]{2}\n")));
  expectPlainProgress(result.errors.substr(0, closing), "upload", "packets", 5);
}

// An Intel HEX file of 2 KiB of program, 16 write packets from program
// address 0x200 on, in records of 16 bytes.
std::string longImage() {
  std::string text = ":020000040000FA\n";
  char record[64];
  for (unsigned offset = 0x400; offset < 0xC00; offset += 16) {
    unsigned sum = 0x10 + (offset >> 8) + (offset & 0xFF);
    std::snprintf(record, sizeof record, ":10%04X00", offset);
    std::string line = record;
    for (unsigned k = 0; k < 16; ++k) {
      const unsigned byte = k % 4 == 3 ? 0 : (offset + k) & 0xFF;
      std::snprintf(record, sizeof record, "%02X", byte);
      line += record;
      sum += byte;
    }
    std::snprintf(record, sizeof record, "%02X\n", (256 - sum % 256) % 256);
    text += line + record;
  }
  return text + ":00000001FF\n";
}

// The upload takes longer than its time limit: the limit counts from the
// ring's last answer, so it goes on to the end.
TEST_F(RingtoolTest, UploadLongerThanItsTimeLimitGoesOnWhileTheRingAnswersSlow) {
  std::ofstream(dir.file("long.hex")) << longImage();
  const auto start = std::chrono::steady_clock::now();
  const testsupport::ProcessResult result =
      run(uploadArgs({"upload", "long.hex", "--yes", "--timeout", "4"}), UPLOAD_TIMING);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 4s) << "the upload is not longer than its limit";
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_THAT(result.errors, HasSubstr("upload: 20 packets written and 5 erased in "));
  EXPECT_EQ(testsupport::readLines(dir.file("memory.txt")).front(), "rejected packets: 0");
}

// A ring that broadcasts but never takes a message gives no answer: the
// time limit ends the wait.
TEST_F(RingtoolTest, BroadcastsAreNoAnswerToTheTimeLimit) {
  const testsupport::ProcessResult result = run({"get-params", "--timeout", "2"}, "lossup=1");
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_THAT(result.errors, HasSubstr("ringtool: no answer from the ring for 2 seconds: "));
}

// ---------------------------------------------------------------------------
// The menu

TEST_F(RingtoolTest, MenuRunsOneOperationPerKeySlow) {
  const std::string keys =
      "m\n"
      "p\n28B4648C0180AABB\n"
      "P\n"
      "s\n"
      "S\n"
      "h\n"
      "P\n"
      "x\n"
      "q\n"
      "P\n";  // after q: never read
  // After the history the ring is back on its wake-up network within the stick's 25 s search.
  const testsupport::ProcessResult result = run({"--verbose"}, "transferwait=20000", keys);
  EXPECT_EQ(result.exitCode, 0);
  std::string history;
  std::string online;
  for (const std::string& line : linesStartingWith(result.errors, "history: ")) history += line + "\n";
  for (const std::string& line : linesStartingWith(result.errors, "online: ")) online += line + "\n";
  EXPECT_EQ(countOf(result.errors, "\n"), countOf(history + online, "\n")) << result.errors;
  expectPlainProgress(history, "history", "sections", SECTIONS);
  expectPlainProgress(online, "online", "messages", 50);
  const std::string parameters =
      "HR min = 40\nHR max = 180\nHR low 2 middle = 100\nHR middle 2 high = 140\nFlags = 0x8001\n";
  EXPECT_TRUE(
      inOrder(result.output,
              {"Configuring the module...\n", "\nm - Print this menu\n", "q - Quit\n\n",
               "\nm - Print this menu\n", "Current state = SET_PARAMETERS_END_STATE\n", parameters,
               "Current state = GET_ONLINE_END_STATE\n", "Current state = STOP_ONLINE_END_STATE\n",
               "Configuring the module...\n", "History successfully transfered in ",
               "Configuring the module...\n", parameters, "No operation for 'x': m prints the menu.\n"}))
      << result.output;
  EXPECT_EQ(countOf(result.output, "Current state = GET_PARAMETERS_END_STATE\n"), 2u);
  EXPECT_EQ(countOf(result.output, "Configuring the module...\n"), 3u)
      << "at the start, in the history sequence and after it";
  expectOnlineDataFile();
  expectCompleteHistoryFile();
}

TEST_F(RingtoolTest, MenuUploadAsksForWhatTheCommandLineLacksSlow) {
  copyFixture("small.hex");
  const testsupport::ProcessResult result = run({"--bootloader-address", "0x100", "--verbose"}, UPLOAD_TIMING,
                                                "u\nsmall.hex\n0x100:0x1ff\ny\nS\nq\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(
      inOrder(result.output, {"HEX file: Protected range START:END: ", smallSummary,
                              "Send 5 packets to the ring? [y/N] ", "Current state = UPLOAD_END_STATE\n",
                              "Configuring the module...\n", "Current state = STOP_ONLINE_END_STATE\n"}))
      << result.output;
  EXPECT_THAT(result.output, Not(HasSubstr("Bootloader address: ")));
  EXPECT_EQ(testsupport::readLines(dir.file("memory.txt")), expectedSmallMemory());
}

// ---------------------------------------------------------------------------
// Firmware files that fail the checks

const char* const goodRecords =
    ":020000040000FA\n"
    ":10010000101112131415161718191A1B1C1D1E1F77\n"
    ":10011000101112131415161718191A1B1C1D1E1F67\n";
const char* const endRecord = ":00000001FF\n";

struct BadHexCase {
  std::string name;
  std::string content;  // empty with folder: a folder of that name
  bool folder;
  std::string finding;  // on standard error
  int forcedStatus;     // with --force
};

std::ostream& operator<<(std::ostream& out, const BadHexCase& c) { return out << c.name; }

class BadHexTest : public RingtoolTest, public testing::WithParamInterface<BadHexCase> {};

TEST_P(BadHexTest, UploadRefusesItUnlessForced) {
  const BadHexCase& c = GetParam();
  if (c.folder)
    fs::create_directory(dir.file("fw.hex"));
  else
    std::ofstream(dir.file("fw.hex"), std::ios::binary) << c.content;
  const testsupport::ProcessResult refused = run(uploadArgs({"upload", "fw.hex", "--yes"}));
  EXPECT_EQ(refused.exitCode, 3) << refused.output << refused.errors;
  EXPECT_THAT(refused.errors, HasSubstr(c.finding));
  EXPECT_THAT(refused.errors, Not(HasSubstr(" on line "))) << "a finding printed twice";
  if (c.forcedStatus != 0) {
    EXPECT_THAT(refused.errors, Not(HasSubstr("--force"))) << "--force refuses it too";
  }
  EXPECT_THAT(refused.output, Not(HasSubstr("Configuring the module")));
  const testsupport::ProcessResult dryRun = run(uploadArgs({"upload", "fw.hex", "--dry-run"}));
  EXPECT_EQ(dryRun.exitCode, 3);
  EXPECT_THAT(dryRun.errors, HasSubstr(c.finding));
  EXPECT_FALSE(exists("packets.txt"));
  const testsupport::ProcessResult forced = run(uploadArgs({"upload", "fw.hex", "--dry-run", "--force"}));
  EXPECT_EQ(forced.exitCode, c.forcedStatus) << forced.errors;
  EXPECT_THAT(forced.errors, HasSubstr(c.finding));
  EXPECT_EQ(exists("packets.txt"), c.forcedStatus == 0);
  EXPECT_FALSE(exists("memory.txt")) << "something was sent";
}

const std::string noProgram = "ringtool: 'fw.hex' holds no program: nothing to send\n";

INSTANTIATE_TEST_SUITE_P(
    Files, BadHexTest,
    testing::Values(
        BadHexCase{"Empty", "", false, "ringtool: fw.hex: no end-of-file record: the file holds no records\n",
                   3},
        BadHexCase{"Text", "Release notes\n", false, "ringtool: fw.hex: line 1: malformed record, ignored",
                   3},
        BadHexCase{"Junk", std::string("\x7f\x45\x4c\x46\x02\x01\x01\x00\xff\xfe", 10), false,
                   "ringtool: fw.hex: line 1: malformed record, ignored", 3},
        BadHexCase{"Folder", "", true, "ringtool: cannot read HEX file 'fw.hex': ", 3},
        BadHexCase{"WrongChecksum",
                   std::string(goodRecords) + ":10012000101112131415161718191A1B1C1D1E1F00\n" + endRecord,
                   false, "ringtool: fw.hex: line 4: wrong checksum\n", 0},
        BadHexCase{"DataBeforeTheFirstType04",
                   std::string(":10000000101112131415161718191A1B1C1D1E1F98\n") + goodRecords + endRecord,
                   false,
                   "ringtool: fw.hex: line 1: data record before the first extended linear address record, "
                   "dropped\n",
                   0},
        BadHexCase{"RecordsAfterTheEndRecord", std::string(goodRecords) + endRecord + goodRecords, false,
                   "ringtool: fw.hex: line 5: record after the end-of-file record (3 records from this line "
                   "on)\n",
                   0},
        BadHexCase{"NoEndRecord", goodRecords, false,
                   "ringtool: fw.hex: no end-of-file record after line 3\n", 0},
        BadHexCase{"OnlyTheAddressRecord", std::string(":020000040000FA\n") + endRecord, false, noProgram,
                   3}),
    [](const testing::TestParamInfo<BadHexCase>& info) { return info.param.name; });

TEST_F(RingtoolTest, HexDumpAndPacketsPrintTheFindings) {
  std::ofstream(dir.file("fw.hex")) << goodRecords;
  const testsupport::ProcessResult dump = run({"hex-dump", "fw.hex", "dump.txt"});
  EXPECT_EQ(dump.exitCode, 0);
  EXPECT_EQ(dump.errors, "ringtool: fw.hex: no end-of-file record after line 3\n");
  const testsupport::ProcessResult packets = run(uploadArgs({"packets", "fw.hex", "packets.txt"}));
  EXPECT_EQ(packets.exitCode, 0);
  EXPECT_EQ(packets.errors, "ringtool: fw.hex: no end-of-file record after line 3\n");
}

TEST_F(RingtoolTest, ReaderFindingsArePrintedOnce) {
  std::ofstream(dir.file("fw.hex")) << goodRecords << ":050000001122330095\n:050000001122330095\n"
                                    << endRecord;
  const testsupport::ProcessResult dump = run({"hex-dump", "fw.hex", "dump.txt"});
  EXPECT_EQ(dump.exitCode, 0);
  EXPECT_EQ(dump.errors,
            "ringtool: fw.hex: line 4: wrong data length, ignored (2 records from this line on)\n");
}

// Data the reader leaves out is named, kind by kind, and refuses nothing.
TEST_F(RingtoolTest, DataLeftOutByTheReaderIsNamed) {
  std::ofstream(dir.file("fw.hex")) << goodRecords << ":020000040030CA\n"
                                    << ":10000000101112131415161718191A1B1C1D1E1F78\n"
                                    << ":0200000401F009\n"
                                    << ":04000000FFFFFF00FF\n:04000400FFFFFF00FB\n"
                                    << endRecord;
  const testsupport::ProcessResult dryRun = run(uploadArgs({"upload", "fw.hex", "--dry-run"}));
  EXPECT_EQ(dryRun.exitCode, 0);
  EXPECT_EQ(
      dryRun.errors,
      "ringtool: fw.hex: line 5: data under upper addresses above 3 left out, not uploaded: 1 record from "
      "address 0x00300000\n"
      "ringtool: fw.hex: line 7: configuration words (upper address 0x01F0) left out, not uploaded: 2 "
      "records from address 0x01F00000\n");
}

// ---------------------------------------------------------------------------
// Output files

bool temporaryFileIn(const std::string& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".tmp") return true;
  return false;
}

#ifndef _WIN32
struct FullDiskCase {
  std::string name;
  std::vector<std::string> args;
  std::string settings;
};

std::ostream& operator<<(std::ostream& out, const FullDiskCase& c) { return out << c.name; }

class FullDiskTest : public RingtoolTest, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, EndsWithStatus7AndTheReason) {
  copyFixture("small.hex");
  const testsupport::ProcessResult result = run(GetParam().args, GetParam().settings);
  EXPECT_EQ(result.exitCode, 7) << result.output;
  EXPECT_THAT(result.errors, HasSubstr("ringtool: cannot write /dev/full: No space left on device\n"));
  EXPECT_THAT(result.errors, Not(HasSubstr("transfer failed")));
  EXPECT_THAT(result.output, Not(HasSubstr("successfully")));
  EXPECT_THAT(result.output, Not(HasSubstr("Data stored")));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FullDiskTest,
    testing::Values(FullDiskCase{"History", {"history", "--output", "/dev/full"}, ""},
                    FullDiskCase{"Online", {"online", "--output=/dev/full"}, ""},
                    FullDiskCase{"HexDump", {"hex-dump", "small.hex", "/dev/full"}, ""},
                    FullDiskCase{"Packets",
                                 {"packets", "small.hex", "/dev/full", "--bootloader-address", "0x100",
                                  "--protect", "0x100:0x1ff"},
                                 ""},
                    FullDiskCase{"DryRunDump",
                                 {"upload", "small.hex", "--dry-run", "--dump", "/dev/full",
                                  "--bootloader-address", "0x100", "--protect", "0x100:0x1ff"},
                                 ""}),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

TEST_F(RingtoolTest, RinglinkOnAFullDiskReportsNoSuccess) {
  fs::create_symlink("/dev/full", dir.file("history.csv"));
  const testsupport::ProcessResult result =
      testsupport::runProcess({RINGLINK_PROGRAM}, dir.path(), "\n\n\n", 120s, simulation(""));
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, HasSubstr("100% (finish)\n"));
  EXPECT_THAT(result.output, HasSubstr("Cannot write history.csv: No space left on device\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("History successfully transfered")));
  EXPECT_THAT(result.output, Not(HasSubstr("Data stored")));
}

// Ctrl-C, a termination request or a hang-up while the ring streams the
// history: the previous file stays, and no temporary file is left beside it.
TEST_F(RingtoolTest, InterruptedDownloadKeepsThePreviousFile) {
  const std::vector<std::vector<std::string>> programs{{RINGTOOL_PROGRAM, "history"}, {RINGLINK_PROGRAM}};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    for (const std::vector<std::string>& program : programs) {
      std::ofstream(dir.file("history.csv")) << "previous\n";
      testsupport::ChildProcess child(program, dir.path(), simulation("speed=5"));
      child.write("\n\n");
      // The download has begun once its file is being written.
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (!temporaryFileIn(dir.path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(500ms);
      EXPECT_FALSE(child.waitFor(0ms)) << "the download had ended";
      child.sendSignal(signal);
      const testsupport::ProcessResult result = child.finish(60s);
      ASSERT_FALSE(result.timedOut);
      EXPECT_EQ(result.exitCode, 128 + signal) << program[0] << "\n" << result.output;
      const bool noticed = result.errors.find(
                               "\nringtool: download interrupted: nothing was stored, a previous "
                               "history.csv stays as it was, and the ring still holds its "
                               "history\n") != std::string::npos;
      EXPECT_EQ(noticed, program[0] == RINGTOOL_PROGRAM) << program[0] << "\n" << result.errors;
      EXPECT_EQ(testsupport::readFile(dir.file("history.csv")), "previous\n") << program[0];
      std::vector<std::string> names;
      for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"history.csv", "ring-history.txt"})) << program[0];
    }
}

// Ctrl-C says what the ring is left with: before any packet, nothing; once
// the erase of page 0 has begun (the first packet here) and until its jump is
// written (the last), that the ring must stay in reach for the upload again.
struct InterruptCase {
  const char* name;
  const char* after;  // the console line after which Ctrl-C comes
  const char* notice;
};

std::ostream& operator<<(std::ostream& out, const InterruptCase& c) { return out << c.name; }

class InterruptedUploadTest : public RingtoolTest, public testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedUploadTest, SaysWhatTheRingHoldsSlow) {
  copyFixture("small.hex");
  testsupport::ChildProcess child(argv(uploadArgs({"upload", "small.hex", "--yes", "--verbose"})), dir.path(),
                                  simulation(UPLOAD_TIMING));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (child.outputSoFar().find(GetParam().after) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  child.interrupt();
  const testsupport::ProcessResult result = child.finish(60s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 128 + SIGINT);
  EXPECT_THAT(result.errors, HasSubstr(GetParam().notice));
}

// The program started with SIGINT ignored, as in the background of a script.
std::vector<std::string> ignoringInterrupt(const std::vector<std::string>& program) {
  std::vector<std::string> all{"/bin/sh", "-c", "trap '' INT; exec \"$@\"", "sh"};
  all.insert(all.end(), program.begin(), program.end());
  return all;
}

// An ignored SIGINT stays ignored: the download goes on and stores its file.
TEST_F(RingtoolTest, IgnoredInterruptLeavesTheDownloadToStoreItsFile) {
  const std::vector<std::vector<std::string>> programs{{RINGTOOL_PROGRAM, "history"}, {RINGLINK_PROGRAM}};
  for (const std::vector<std::string>& program : programs) {
    std::ofstream(dir.file("history.csv")) << "previous\n";
    testsupport::ChildProcess child(ignoringInterrupt(program), dir.path(), simulation("speed=20"));
    child.write("\n\n\n");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!temporaryFileIn(dir.path()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(child.waitFor(0ms)) << program[0] << ": the download had ended";
    child.interrupt();
    const testsupport::ProcessResult result = child.finish(120s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << program[0] << "\n" << result.output << result.errors;
    EXPECT_THAT(result.output, HasSubstr("Data stored to file history.csv (100%)")) << program[0];
    expectCompleteHistoryFile();
    EXPECT_FALSE(temporaryFileIn(dir.path())) << program[0];
  }
}

TEST_F(RingtoolTest, IgnoredInterruptLeavesFollowToItsKey) {
  testsupport::ChildProcess child(ignoringInterrupt({RINGTOOL_PROGRAM, "online", "--follow"}), dir.path(),
                                  simulation(""));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (child.outputSoFar().find("packet 3 received") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  child.interrupt();
  EXPECT_FALSE(child.waitFor(500ms)) << "the ignored SIGINT ended the stream";
  child.write("\n");
  const testsupport::ProcessResult result = child.finish(60s);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, HasSubstr("Stopped following; the ring streams on until stop-online.\n"));
}
INSTANTIATE_TEST_SUITE_P(
    Moments, InterruptedUploadTest,
    testing::Values(
        InterruptCase{"BeforeAnyPacket", "pic id received correctly!\n",
                      "\nringtool: upload interrupted before any packet was sent: the ring's program "
                      "memory is as it was\n"},
        InterruptCase{"WithPageZeroErased", "#\nCurrent state = UPLOAD_WAITING_SECTION_ACK\n",
                      "\nringtool: upload interrupted: page 0 is erased and its jump to the "
                      "bootloader not yet written; keep the ring powered and within reach and run "
                      "the same upload again now, while its bootloader still runs\n"}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });
#endif

// A download that stored no section keeps the file of an earlier one.
TEST_F(RingtoolTest, SilentRingKeepsThePreviousOutputFileSlow) {
  std::ofstream(dir.file("h.csv"), std::ios::binary) << "previous\n";
  const testsupport::ProcessResult result = run({"history", "--output", "h.csv"}, "silent=1");
  EXPECT_EQ(result.exitCode, 6) << result.output;
  EXPECT_THAT(result.output, Not(HasSubstr("Data stored to file")));
  EXPECT_EQ(result.errors,
            "ringtool: no history section received: the previous h.csv is kept\n"
            "ringtool: the history transfer failed\n");
  EXPECT_EQ(testsupport::readFile(dir.file("h.csv")), "previous\n");
  EXPECT_FALSE(temporaryFileIn(dir.path()));
}

// The second download ends partly, 10 seconds after the first has ended:
// the file is the second's, whole, and nothing of the first is left in it.
TEST_F(RingtoolTest, TwoDownloadsInOneFolderLeaveOneCompleteFileSlow) {
  testsupport::ChildProcess complete(argv({"history"}), dir.path(), simulation(""));
  testsupport::ChildProcess partial(argv({"history"}), dir.path(), simulation("silentafter=1000"));
  const testsupport::ProcessResult first = complete.finish(120s);
  const testsupport::ProcessResult second = partial.finish(120s);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(second.exitCode, 6) << second.output;
  const std::vector<std::string> file = testsupport::readLines(dir.file("history.csv"));
  EXPECT_EQ(file.size(), HEADER_LINES + SECTIONS * 7);
  ASSERT_GT(file.size(), 2u);
  EXPECT_EQ(file[1], "saved 42% of data (about 388 minutes of HR history)");
  EXPECT_EQ(file[2], "starting valid data at 9382, most recent value at the end");
  EXPECT_FALSE(temporaryFileIn(dir.path()));
}

// The acknowledgement of the parameters must not pass for that of "u".
TEST_F(RingtoolTest, MenuUploadAfterSetParamsProgramsTheImageSlow) {
  copyFixture("small.hex");
  const testsupport::ProcessResult result =
      run(uploadArgs({"--yes", "--verbose"}), UPLOAD_TIMING, "p\n0102030405060708\nu\nsmall.hex\nq\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(inOrder(result.output, {"Current state = SET_PARAMETERS_END_STATE\n", smallSummary,
                                      "pic id received correctly!\n", "Current state = UPLOAD_END_STATE\n"}))
      << result.output;
  EXPECT_EQ(testsupport::readLines(dir.file("memory.txt")), expectedSmallMemory());
}

// ---------------------------------------------------------------------------
// Time limits

struct SilentRingCase {
  std::string name;
  std::vector<std::string> args;
  std::string what;
};

std::ostream& operator<<(std::ostream& out, const SilentRingCase& c) { return out << c.name; }

class SilentRingTest : public RingtoolTest, public testing::WithParamInterface<SilentRingCase> {};

TEST_P(SilentRingTest, OperationGivesUpAfterItsTimeout) {
  copyFixture("small.hex");
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--timeout", "2"});
  const auto start = std::chrono::steady_clock::now();
  const testsupport::ProcessResult result = run(args, "silent=1");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 6) << result.output;
  EXPECT_THAT(result.errors, HasSubstr("ringtool: no answer from the ring for 2 seconds: " + GetParam().what +
                                       " stopped\n"));
  EXPECT_LT(took, 30s);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, SilentRingTest,
    testing::Values(SilentRingCase{"GetParams", {"get-params"}, "reading the parameters"},
                    SilentRingCase{"SetParams", {"set-params", "0102030405060708"}, "setting the parameters"},
                    SilentRingCase{"Online", {"online"}, "the online data"},
                    SilentRingCase{"Follow", {"online", "--follow"}, "the online data"},
                    SilentRingCase{"StopOnline", {"stop-online"}, "stopping the online data"},
                    SilentRingCase{"Upload",
                                   {"upload", "small.hex", "--yes", "--bootloader-address", "0x100",
                                    "--protect", "0x100:0x1ff"},
                                   "the firmware upload"}),
    [](const testing::TestParamInfo<SilentRingCase>& info) { return info.param.name; });

// The ring falls silent during an upload: the time limit's stop says what
// the ring holds, as an interrupt does.
struct SilentUploadCase {
  std::string name;
  std::string settings;
  std::string holds;
};

std::ostream& operator<<(std::ostream& out, const SilentUploadCase& c) { return out << c.name; }

class SilentUploadTest : public RingtoolTest, public testing::WithParamInterface<SilentUploadCase> {};

TEST_P(SilentUploadTest, TimeLimitStopSaysWhatTheRingHolds) {
  copyFixture("small.hex");
  const testsupport::ProcessResult result =
      run(uploadArgs({"upload", "small.hex", "--yes", "--timeout", "2"}), GetParam().settings);
  EXPECT_EQ(result.exitCode, 6) << result.output;
  EXPECT_THAT(result.errors,
              testing::EndsWith("ringtool: no answer from the ring for 2 seconds: the firmware "
                                "upload stopped\nringtool: upload stopped" +
                                GetParam().holds + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SilentUploadTest,
    testing::Values(
        SilentUploadCase{"BeforeAnyPacket", "speed=1 bootsilentafter=0",
                         " before any packet was sent: the ring's program memory is as it was"},
        SilentUploadCase{
            "WithPageZeroErased", "speed=1 bootsilentafter=1",
            ": page 0 is erased and its jump to the bootloader not yet written; keep the ring powered "
            "and within reach and run the same upload again now, while its bootloader still runs"}),
    [](const testing::TestParamInfo<SilentUploadCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Operations one after the other in the menu

// The ring's online data decodes to other "parameters" than its own.
const char* const CHOSEN_RING = "params=28B4648C0180AABB online=123748FFFE3C1027";
const char* const RING_PARAMETERS =
    "HR min = 40\nHR max = 180\nHR low 2 middle = 100\nHR middle 2 high = 140\nFlags = 0x8001\n";

struct MenuCase {
  std::string name;
  std::string keys;
  std::vector<std::string> parameters;  // every parameters block printed, in order
  std::string output;                   // also printed
};

std::ostream& operator<<(std::ostream& out, const MenuCase& c) { return out << c.name; }

class MenuSequenceTest : public RingtoolTest, public testing::WithParamInterface<MenuCase> {};

// The parameters blocks printed, from "HR min" to "Flags".
std::vector<std::string> parameterBlocks(const std::string& output) {
  std::vector<std::string> blocks;
  const std::regex block(
      "HR min = [0-9]+\nHR max = [0-9]+\nHR low 2 middle = [0-9]+\nHR middle 2 high = "
      "[0-9]+\nFlags = 0x[0-9a-f]+\n");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), block); it != std::sregex_iterator();
       ++it)
    blocks.push_back(it->str());
  return blocks;
}

TEST_P(MenuSequenceTest, EachOperationGivesWhatItGivesAlone) {
  const MenuCase& c = GetParam();
  const testsupport::ProcessResult result = run({"--verbose"}, CHOSEN_RING, c.keys + "q\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(parameterBlocks(result.output), c.parameters) << result.output;
  EXPECT_THAT(result.output, HasSubstr(c.output));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MenuSequenceTest,
    testing::Values(
        MenuCase{"GetAlone", "P\n", {RING_PARAMETERS}, "Current state = GET_PARAMETERS_END_STATE\n"},
        MenuCase{"OnlineThenGet",
                 "s\nP\n",
                 {RING_PARAMETERS},
                 "The ring still streams its online data: stopping it first.\n"
                 "Current state = STOP_ONLINE_WAITING_BROADCAST\n"},
        MenuCase{
            "OnlineStopThenGet", "s\nS\nP\n", {RING_PARAMETERS}, "Current state = STOP_ONLINE_END_STATE\n"},
        MenuCase{"SetThenGet",
                 "p\n0102030405060708\nP\n",
                 {"HR min = 1\nHR max = 2\nHR low 2 middle = 3\nHR middle 2 high = 4\nFlags = 0x0605\n"},
                 "Current state = SET_PARAMETERS_END_STATE\n"},
        // Nothing reaches the ring: it reads back its own parameters.
        MenuCase{"SetWithEnterBeforeAnyGetSendsNothing",
                 "p\n\nP\n",
                 {RING_PARAMETERS},
                 "Parameters as 16 hexadecimal digits: Nothing sent: type the 8 bytes as 16 hexadecimal "
                 "digits, such as 28b4648c0180aabb, or read the ring's own with P first, which Enter then "
                 "sends.\n"},
        MenuCase{"GetThenSetOffersWhatWasRead",
                 "P\np\n\nP\n",
                 {RING_PARAMETERS, RING_PARAMETERS},
                 "(Enter sends 28b4648c0180aabb): "},
        MenuCase{"OnlineThenSetThenGet",
                 "s\np\n0a0b0c0d0e0f1011\nP\n",
                 {"HR min = 10\nHR max = 11\nHR low 2 middle = 12\nHR middle 2 high = 13\nFlags = 0x0f0e\n"},
                 "Current state = SET_PARAMETERS_END_STATE\n"}),
    [](const testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The console by default, the log and the online record

struct ConsoleCase {
  std::string name;
  std::vector<std::string> args;
  std::string settings;
  int status;
  std::string output;  // standard output, as a regular expression
};

std::ostream& operator<<(std::ostream& out, const ConsoleCase& c) { return out << c.name; }

const char* const AFTER_THE_GAP =
    "(Transfer error! Try again...\n|communication not good, please bring the ring near the ant usb "
    "stick...\n)*";

// The download kept in the archive, where there is one.
const char* const KEPT_IN_THE_ARCHIVE =
    "history\\.csv \\([0-9]+ sections, [0-9]+ records, downloaded [^)]+\\) into the archive [^\n]+: a new "
    "segment of [0-9]+ records\n";

class DefaultConsoleTest : public RingtoolTest, public testing::WithParamInterface<ConsoleCase> {};

// Without --verbose: the results, failures and warnings, no state lines or traces.
TEST_P(DefaultConsoleTest, ShowsResultsAndProblemsOnly) {
  copyFixture("small.hex");
  const ConsoleCase& c = GetParam();
  const testsupport::ProcessResult result = run(c.args, c.settings);
  EXPECT_EQ(result.exitCode, c.status) << result.errors;
  EXPECT_TRUE(std::regex_match(result.output, std::regex(c.output))) << result.output;
  for (const char* detail : {"Configuring the module", "Current state", "Received:", "Tx:"})
    EXPECT_THAT(result.output, Not(HasSubstr(detail)));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DefaultConsoleTest,
    testing::Values(
        ConsoleCase{
            "GetParams",
            {"get-params"},
            CHOSEN_RING,
            0,
            "HR min = 40\nHR max = 180\nHR low 2 middle = 100\nHR middle 2 high = 140\nFlags = 0x8001\n"
            "Parameters message: 28b4648c0180aabb \\(as set-params takes it\\)\n"},
        ConsoleCase{
            "History",
            {"history"},
            "",
            0,
            std::string("\nData stored to file history.csv \\(100%\\)\nHistory successfully transfered "
                        "in [0-9]+ seconds\n") +
                KEPT_IN_THE_ARCHIVE},
        ConsoleCase{"HistoryWithAGap",
                    {"history"},
                    "gap=5",
                    6,
                    // The library's thread goes on reporting the sections that come after the gap.
                    std::string("Transfer error! Try again...\n") + AFTER_THE_GAP +
                        "\nData stored to file history.csv \\([0-9]+%\\)\n" + AFTER_THE_GAP +
                        KEPT_IN_THE_ARCHIVE + AFTER_THE_GAP},
        ConsoleCase{"Online",
                    {"online"},
                    "online=123748FFFE3C1027",
                    0,
                    "(message [0-9]+: sensor_1=786 pulse_length_1=52 hr_1=72 sensor_2=767 pulse_length_2=252 "
                    "hr_2=60 ambient_light=10000\n){50}"
                    "Messages stored in online-data.csv; the ring streams on until stop-online.\n"},
        ConsoleCase{
            "RefusedPicId",
            {"upload", "small.hex", "--bootloader-address", "0x100", "--protect", "0x100:0x1ff", "--yes"},
            "picid=0x70",
            6,
            std::string(smallSummary).substr(0, 24) + "[\\s\\S]*\nwrong pic id!\n"}),
    [](const testing::TestParamInfo<ConsoleCase>& info) { return info.param.name; });

TEST_F(RingtoolTest, UploadShowsItsSummaryAndProgressOnlySlow) {
  copyFixture("small.hex");
  const testsupport::ProcessResult result = run(uploadArgs({"upload", "small.hex", "--yes"}), UPLOAD_TIMING);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, smallSummary);
  const std::size_t closing = result.errors.rfind("upload: 4 packets written and 1 erased in ");
  ASSERT_NE(closing, std::string::npos) << result.errors;
  expectPlainProgress(result.errors.substr(0, closing), "upload", "packets", 5);
}

// Every line of the run, also those not shown, each after its local time
// to the millisecond with the UTC offset.
TEST_F(RingtoolTest, LogHoldsEveryLineWithItsTime) {
  const testsupport::ProcessResult result = run({"stop-online", "--log", "run.log"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "The ring's online data stopped.\n");
  const std::regex stamped(
      "([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}) (.+)");
  std::vector<std::string> texts;
  std::string before;
  for (const std::string& line : testsupport::readLines(dir.file("run.log"))) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, stamped)) << line;
    EXPECT_LE(before, parts[1].str()) << line;
    before = parts[1];
    texts.push_back(parts[2]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Configuring the module...", "Current state = STOP_ONLINE_WAITING_BROADCAST",
                       "Current state = STOP_ONLINE_WAITING_COMMAND_ACK",
                       "Current state = STOP_ONLINE_END_STATE", "The ring's online data stopped."}));
}

// The ring sends these two messages in turn; a busy machine may take one
// twice or miss one, so each message taken is one of them.
const char* const TWO_MESSAGES = "online=123748FFFE3C1027,FFFFFFFFFFFFFFFF";

struct DecodedMessage {
  std::string record;    // the CSV row after its time
  std::string object;    // the JSON object after its time
  std::string labelled;  // as the console shows it
  std::string samples;   // its two lines of online-data.csv
};

const DecodedMessage twoMessages[] = {
    {"786,52,72,767,252,60,10000",
     "\"sensor_1\":786,\"pulse_length_1\":52,\"hr_1\":72,\"sensor_2\":767,\"pulse_length_2\":252,\"hr_2\":60,"
     "\"ambient_light\":10000}",
     "sensor_1=786 pulse_length_1=52 hr_1=72 sensor_2=767 pulse_length_2=252 hr_2=60 ambient_light=10000",
     "786,72,52\n767,60,252\n"},
    {"1023,252,255,1023,252,255,65535",
     "\"sensor_1\":1023,\"pulse_length_1\":252,\"hr_1\":255,\"sensor_2\":1023,\"pulse_length_2\":252,"
     "\"hr_2\":255,\"ambient_light\":65535}",
     "sensor_1=1023 pulse_length_1=252 hr_1=255 sensor_2=1023 pulse_length_2=252 hr_2=255 "
     "ambient_light=65535",
     "1023,255,252\n1023,255,252\n"},
};

// The one of the two messages whose part is the text; null for none.
const DecodedMessage* messageOf(const std::string& text, std::string DecodedMessage::*part) {
  for (const DecodedMessage& message : twoMessages)
    if (message.*part == text) return &message;
  return nullptr;
}

const char* const ISO_TIME =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}";

TEST_F(RingtoolTest, OnlineRecordHoldsEachMessageDecoded) {
  const testsupport::ProcessResult result = run({"online", "--record", "r.csv"}, TWO_MESSAGES);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_THAT(
      result.output,
      HasSubstr("\nMessages stored in online-data.csv and r.csv; the ring streams on until stop-online.\n"));
  const std::vector<std::string> rows = testsupport::readLines(dir.file("r.csv"));
  ASSERT_EQ(rows.size(), 51u);
  EXPECT_EQ(rows[0], "time,sensor_1,pulse_length_1,hr_1,sensor_2,pulse_length_2,hr_2,ambient_light");
  // online-data.csv as before, of the same messages: sensor, heart rate, pulse length of each sample.
  const std::vector<std::string> samples = testsupport::readLines(dir.file("online-data.csv"));
  ASSERT_EQ(samples.size(), 100u);
  const std::regex row(std::string(ISO_TIME) + ",(.+)");
  std::set<const DecodedMessage*> seen;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(rows[i], parts, row)) << rows[i];
    const DecodedMessage* message = messageOf(parts[1], &DecodedMessage::record);
    ASSERT_TRUE(message) << rows[i];
    EXPECT_EQ(samples[2 * i - 2] + "\n" + samples[2 * i - 1] + "\n", message->samples) << "row " << i;
    seen.insert(message);
  }
  EXPECT_EQ(seen.size(), 2u);
}

#ifndef _WIN32
// A termination request or a hang-up ends following as Ctrl-C does: the
// recording is stored, and no temporary file is left.
TEST_F(RingtoolTest, FollowStoresItsRecordingOnEachEndingSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    fs::remove(dir.file("r.csv"));
    testsupport::ChildProcess child(argv({"online", "--follow", "--record", "r.csv"}), dir.path(),
                                    simulation(TWO_MESSAGES));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (child.outputSoFar().find("message 3:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    child.sendSignal(signal);
    const testsupport::ProcessResult result = child.finish(60s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << signal << ": " << result.errors;
    EXPECT_THAT(result.output, HasSubstr("Stopped following; the ring streams on until stop-online.\n"));
    EXPECT_GE(testsupport::readLines(dir.file("r.csv")).size(), 4u) << signal;  // the header and 3 messages
    EXPECT_FALSE(temporaryFileIn(dir.path())) << signal;
  }
}
#endif

// Each object and the console's labelled line of the same message.
TEST_F(RingtoolTest, FollowRecordsJsonLinesUntilAKey) {
  testsupport::ChildProcess child(argv({"online", "--follow", "--record", "r.jsonl", "--format", "jsonl"}),
                                  dir.path(), simulation(TWO_MESSAGES));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (child.outputSoFar().find("message 4:") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  child.write("\n");
  const testsupport::ProcessResult result = child.finish(60s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::vector<std::string> labelled = linesStartingWith(result.output, "message ");
  const std::vector<std::string> objects = testsupport::readLines(dir.file("r.jsonl"));
  ASSERT_GE(objects.size(), 4u);
  ASSERT_EQ(labelled.size(), objects.size()) << result.output;
  const std::regex object(std::string("\\{\"time\":\"") + ISO_TIME + "\",(.+)");
  for (std::size_t i = 0; i < objects.size(); ++i) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(objects[i], parts, object)) << objects[i];
    const DecodedMessage* message = messageOf(parts[1], &DecodedMessage::object);
    ASSERT_TRUE(message) << objects[i];
    EXPECT_EQ(labelled[i], "message " + std::to_string(i + 1) + ": " + message->labelled);
  }
}

}  // namespace
