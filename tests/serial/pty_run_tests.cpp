// ringlink and ringtool beside the serial library, their stick the simulated
// one behind a pseudo-terminal: the same runs as against the simulated
// library, and sticks that are missing, busy, forbidden or pulled out.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_tree.h"
#include "pty.h"
#include "pty_stick.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

constexpr unsigned SECTIONS = 2339;
constexpr unsigned HEADER_LINES = 8;
constexpr int EXIT_STICK_NOT_OPENED = 2;

// Over the serial line ANT_Nap sleeps in real time, so the ring waits long
// enough on its transfer network for the program's one-second pauses.
const std::string RING = "speed=20 transferwait=100000";

// The timing of a run is its own: how long it took, and which progress lines
// it skipped when sections came in bunches.
std::string withoutTimes(const std::string& output) {
  const std::string steady = std::regex_replace(output, std::regex("\n[0-9]+%(?=\n)"), "");
  return std::regex_replace(steady, std::regex("in [0-9]+ seconds"), "in N seconds");
}

std::vector<std::string> linesFrom(const std::vector<std::string>& lines, std::size_t first) {
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())),
                                  lines.end());
}

// How the stick is reached: through its tty, or through its USB bulk
// endpoints, libusb's calls going to the stand-in that leads them to the
// same pseudo-terminal.
enum class Way { Tty, Usb };

class PtyRunTest : public testing::Test {
 protected:
  // The programs beside the serial library, as a user sets them up.
  void SetUp() override {
    for (const char* program : {RINGLINK_PROGRAM, RINGTOOL_PROGRAM})
      fs::copy_file(program, programs.file(fs::path(program).filename().string()));
    fs::copy_file(SERIAL_LIBRARY, programs.file("libANT_DLL.so"));
  }

  std::string program(const char* path) const { return programs.file(fs::path(path).filename().string()); }

  void plugIn(const PtyStick& stick) { tree.addUsbSerial("ttyUSB0", "0fcf", "1008", stick.devicePath()); }

  // The stick reached the way asked; returns how the library's messages describe it.
  std::string plugIn(const PtyStick& stick, Way way) {
    if (way == Way::Usb) return tree.addUsbDevice("0fcf", "1008", stick.devicePath()).described();
    plugIn(stick);
    return tree.dev() + "/ttyUSB0 (ttyUSB0)";
  }

  testsupport::ProcessResult runOverPty(const std::vector<std::string>& argv, const std::string& input,
                                        std::chrono::seconds timeout = 90s,
                                        const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> environment = childEnvironment();
    environment.insert(more.begin(), more.end());
    return testsupport::runProcess(argv, programs.path(), input, timeout, environment);
  }

  // ringlink ended well: status 0, nothing on standard error, the history
  // downloaded whole, history.csv equal to the ring's own.
  void expectCompleteDownload(const testsupport::ProcessResult& result, const PtyStick& stick) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_THAT(result.output, HasSubstr("History successfully transfered"));
    EXPECT_THAT(result.output, testing::Not(HasSubstr("Transfer error")));
    ASSERT_TRUE(stick.writeHistory(programs.file("ring.txt")));
    expectCompleteHistory(programs);
  }

  testsupport::ProcessResult runSimulated(const std::vector<std::string>& argv, const std::string& settings,
                                          const std::string& input) {
    return testsupport::runProcess(argv, simulated.path(), input, 90s, {{"ANTSIM", settings}});
  }

  // history.csv in folder holds the ring's whole history, most recent last.
  static void expectCompleteHistory(const testsupport::TempDir& folder) {
    const std::vector<std::string> file = testsupport::readLines(folder.file("history.csv"));
    const std::vector<std::string> ring = testsupport::readLines(folder.file("ring.txt"));
    ASSERT_EQ(ring.size(), SECTIONS * 7);
    ASSERT_EQ(file.size(), HEADER_LINES + SECTIONS * 7);
    EXPECT_TRUE(std::equal(ring.rbegin(), ring.rend(), file.begin() + HEADER_LINES))
        << "history.csv differs from the ring's history";
  }

  std::map<std::string, std::string> childEnvironment() const {
    std::map<std::string, std::string> environment = tree.environment();
    environment["RINGLINK_SERIAL_LIBUSB"] = FAKE_LIBUSB;
    return environment;
  }

  testsupport::TempDir programs;
  testsupport::TempDir simulated;
  testsupport::TempDir devices;
  DeviceTree tree{devices.path()};
};

class PtyRunWayTest : public PtyRunTest, public testing::WithParamInterface<Way> {};

std::string wayName(const testing::TestParamInfo<Way>& info) {
  return info.param == Way::Tty ? "tty" : "usb";
}

// ---------------------------------------------------------------------------
// The same runs as against the simulated library

TEST_F(PtyRunTest, HistoryRunIsTheSameAsAgainstTheSimulatedLibrary) {
  const std::string ring = RING + " seed=7";
  const testsupport::ProcessResult expected =
      runSimulated({RINGLINK_PROGRAM}, ring + " dump=" + simulated.file("ring.txt"), "\n\n\n");
  ASSERT_FALSE(expected.timedOut);
  ASSERT_EQ(expected.exitCode, 0);
  ASSERT_THAT(expected.output, HasSubstr("History successfully transfered"));

  PtyStick stick(ring);
  plugIn(stick);
  const testsupport::ProcessResult result = runOverPty({program(RINGLINK_PROGRAM)}, "\n\n\n");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(withoutTimes(result.output), withoutTimes(expected.output));
  ASSERT_TRUE(stick.writeHistory(programs.file("ring.txt")));
  EXPECT_EQ(stick.garbageBytes(), 15u) << "the zeros that flush the stick, nothing else";

  expectCompleteHistory(programs);
  // Line 1 is the time of the run.
  EXPECT_EQ(linesFrom(testsupport::readLines(programs.file("history.csv")), 1),
            linesFrom(testsupport::readLines(simulated.file("history.csv")), 1));
}

TEST_P(PtyRunWayTest, LossyRadioStillGivesTheWholeHistory) {
  PtyStick stick(RING + " seed=3 lossdown=0.1");
  plugIn(stick, GetParam());
  const testsupport::ProcessResult result = runOverPty({program(RINGLINK_PROGRAM)}, "\n\n\n");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, HasSubstr("History successfully transfered"));
  ASSERT_TRUE(stick.writeHistory(programs.file("ring.txt")));
  expectCompleteHistory(programs);
}

TEST_P(PtyRunWayTest, RingtoolUploadIsTheSameAsAgainstTheSimulatedLibrarySlow) {
  const std::vector<std::string> upload = {"upload", "small.hex", "--bootloader-address",
                                           "0x100",  "--protect", "0x100:0x1ff",
                                           "--yes",  "--verbose"};
  for (const testsupport::TempDir* folder : {&simulated, &programs})
    fs::copy_file(fs::path(RINGTOOL_DATA) / "small.hex", folder->file("small.hex"));

  std::vector<std::string> argv = {RINGTOOL_PROGRAM};
  argv.insert(argv.end(), upload.begin(), upload.end());
  const testsupport::ProcessResult expected =
      runSimulated(argv, RING + " memory=" + simulated.file("memory.txt"), "");
  ASSERT_FALSE(expected.timedOut);
  ASSERT_EQ(expected.exitCode, 0) << expected.output;

  PtyStick stick(RING);
  plugIn(stick, GetParam());
  argv[0] = program(RINGTOOL_PROGRAM);
  const testsupport::ProcessResult result = runOverPty(argv, "");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  // Standard error holds the upload's progress lines only.
  std::istringstream errors(result.errors);
  for (std::string line; std::getline(errors, line);) EXPECT_EQ(line.rfind("upload: ", 0), 0u) << line;
  EXPECT_EQ(result.output, expected.output);
  ASSERT_TRUE(stick.writeMemory(programs.file("memory.txt")));
  const std::vector<std::string> memory = testsupport::readLines(programs.file("memory.txt"));
  EXPECT_EQ(memory, testsupport::readLines(simulated.file("memory.txt")));
  ASSERT_FALSE(memory.empty());
  EXPECT_EQ(memory.front(), "rejected packets: 0");
}

// ---------------------------------------------------------------------------
// Sticks that cannot be used

TEST_F(PtyRunTest, NoStickEndsTheRunNamingWhatWasSearched) {
  tree.addPlatformSerial("ttyS0");
  const testsupport::ProcessResult result = runOverPty({program(RINGLINK_PROGRAM)}, "\n\n\n", 30s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, EXIT_STICK_NOT_OPENED);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "ANT library: no ANT stick number 0: searched the serial devices in " + tree.sysfs() +
                "/class/tty for a USB device with vendor id 0fcf, and the USB devices in " + tree.sysfs() +
                "/bus/usb/devices for 0fcf:1008 and 0fcf:1009 and found 0\n"
                "ringlink: ANT stick 0 could not be opened (bStatus is FALSE)\n");
}

// How another program, or the device's permissions, keep the stick from the
// library: the device's mode, and what the other program does with it.
struct UnusableStick {
  const char* name;
  mode_t mode;
  bool lock;       // holds it with flock, as the library itself does
  bool exclusive;  // holds it open with TIOCEXCL
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const UnusableStick& c) { return out << c.name; }

const UnusableStick UNUSABLE_STICKS[] = {
    {"held_by_another_program", 0666, true, false,
     "is busy, another program is using it; end that program (another ringlink, a terminal or modem program) "
     "or choose another stick"},
    {"opened_exclusively", 0666, false, true,
     "is busy, another program has it open exclusively: Device or resource busy; end that program (another "
     "ringlink, a terminal or modem program) or choose another stick"},
    {"without_permission", 0000, false, false,
     "no permission to open @: Permission denied; the udev rule 70-ant-usb-stick.rules gives ANT sticks to "
     "group plugdev and to the user at the machine: the package installs it in /usr/lib/udev/rules.d/; from "
     "a "
     "build, copy it from beside this library or from the source's serial folder: sudo cp "
     "70-ant-usb-stick.rules /etc/udev/rules.d/ && sudo udevadm control --reload-rules, then plug the stick "
     "in "
     "again; logged in over ssh or elsewhere without a seat at the machine, join the group: sudo usermod -aG "
     "plugdev $USER, and log in again"},
};

class UnusableStickTest : public PtyRunTest, public testing::WithParamInterface<UnusableStick> {};

// Root opens any device whatever its permissions and exclusive mode, so as
// root the program runs as nobody.
TEST_P(UnusableStickTest, EndsTheRunSayingWhy) {
  const UnusableStick& c = GetParam();
  PtyStick stick(RING);
  plugIn(stick);
  ASSERT_EQ(chmod(stick.devicePath().c_str(), c.mode), 0);
  for (const testsupport::TempDir* folder : {&programs, &devices}) folder->letEveryoneIn();
  const int other = open(stick.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  if (c.lock) {
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  }
  if (c.exclusive) {
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  }
  std::vector<std::string> argv = {program(RINGLINK_PROGRAM)};
  if (geteuid() == 0) argv.insert(argv.begin(), AS_NOBODY);

  const testsupport::ProcessResult result = runOverPty(argv, "\n\n\n", 30s);
  close(other);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, EXIT_STICK_NOT_OPENED) << result.errors;
  const std::string device = tree.dev() + "/ttyUSB0 (ttyUSB0)";
  std::string message = c.message;
  if (message.find('@') == std::string::npos) message = "@ " + message;
  EXPECT_EQ(result.errors,
            "ANT library: ANT stick number 0: " + message.replace(message.find('@'), 1, device) +
                "\nringlink: ANT stick 0 could not be opened (bStatus is FALSE)\n");
  EXPECT_EQ(result.output, "");
}

INSTANTIATE_TEST_SUITE_P(Sticks, UnusableStickTest, testing::ValuesIn(UNUSABLE_STICKS),
                         [](const testing::TestParamInfo<UnusableStick>& info) {
                           return std::string(info.param.name);
                         });

// The stick goes during the download: the library says so, the download's
// ten seconds of silence end it, and the program goes on to its end.
TEST_P(PtyRunWayTest, StickPulledOutDuringTheDownloadSlow) {
  PtyStick stick("speed=4 transferwait=100000 seed=5");
  const std::string described = plugIn(stick, GetParam());
  testsupport::ChildProcess ringlink({program(RINGLINK_PROGRAM)}, programs.path(), childEnvironment());
  ringlink.write("\n\n\n");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (stick.sectionsSent() < 200 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_GE(stick.sectionsSent(), 200u);
  stick.hangUp();

  const testsupport::ProcessResult result = ringlink.finish(60s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.errors, testing::StartsWith("ANT library: lost the ANT stick at " + described + ": "));
  EXPECT_THAT(result.output, HasSubstr("Transfer not completed! Try again...\n"));
  EXPECT_THAT(result.output, testing::Not(HasSubstr("History successfully transfered")));
  const std::vector<std::string> file = testsupport::readLines(programs.file("history.csv"));
  ASSERT_EQ(file.size(), HEADER_LINES + SECTIONS * 7);
  EXPECT_THAT(file[1], testing::MatchesRegex("saved ([89]|[1-9][0-9])% of data .*"));
}

// Gone before the channel is set up: the next configuration step fails and
// the program ends with status 1 without closing the library, which stops
// its reader on the way out.
TEST_P(PtyRunWayTest, StickPulledOutBeforeTheChannelIsSetUp) {
  PtyStick stick(RING);
  const std::string described = plugIn(stick, GetParam());
  testsupport::ChildProcess ringlink({program(RINGLINK_PROGRAM)}, programs.path(), childEnvironment());
  ringlink.write("\n\n\n");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (stick.commandsTaken() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(stick.commandsTaken(), 2u) << "the library's reset, the program's, then its one-second pause";
  stick.hangUp();

  const testsupport::ProcessResult result = ringlink.finish(30s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.output, HasSubstr("Problem with the ANT stick, try unplug and plug it again!\n"));
  EXPECT_THAT(result.errors, testing::StartsWith("ANT library: lost the ANT stick at " + described + ": "));
}

INSTANTIATE_TEST_SUITE_P(Ways, PtyRunWayTest, testing::Values(Way::Tty, Way::Usb), wayName);

// ---------------------------------------------------------------------------
// What a real line and a real user bring

TEST_F(PtyRunTest, TtyThatNeverAnswersEndsTheRunSayingWhatToTry) {
  Pty dead;
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", dead.devicePath());
  const testsupport::ProcessResult result = runOverPty({program(RINGLINK_PROGRAM)}, "\n\n\n", 30s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, EXIT_STICK_NOT_OPENED);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "ANT library: ANT stick number 0: " + tree.dev() +
                "/ttyUSB0 (ttyUSB0) does not answer: no startup message within 1.0 s of a reset, "
                "no capabilities within 0.5 s of a request; unplug the stick and plug it in again, "
                "or try another device number or name the stick in RINGLINK_SERIAL_STICK\n"
                "ringlink: ANT stick 0 could not be opened (bStatus is FALSE)\n");
}

// Junk ahead of a third of the stick's messages: sync bytes with lengths no
// message has, lone sync bytes, noise. The download is whole and nothing
// else is said.
TEST_F(PtyRunTest, StrayBytesOnTheLineLoseNothingOfTheDownload) {
  PtyStick stick(RING + " seed=11", {STARTUP_COMMAND_RESET, 0.3});
  plugIn(stick);
  expectCompleteDownload(runOverPty({program(RINGLINK_PROGRAM)}, "\n\n\n"), stick);
  EXPECT_GT(stick.strayRuns(), SECTIONS / 4);
}

// The first run leaves the stick as the second needs it: its channel closed
// and the stick reset, and the second finds it without a replug. Between the
// runs the ring goes back to sleep, as the program tells the user to let it:
// its transfer network waits two seconds here.
TEST_F(PtyRunTest, TwoDownloadsInARowOnOneStick) {
  PtyStick stick(RING + " seed=2 transferwait=40000");
  plugIn(stick);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run > 1) std::this_thread::sleep_for(3s);
    fs::remove(programs.file("history.csv"));
    expectCompleteDownload(runOverPty({program(RINGLINK_PROGRAM)}, "\n\n\n"), stick);
  }
  EXPECT_EQ(stick.garbageBytes(), 30u) << "the zeros of two flushes, nothing else";
}

// Two sticks; the user names the second by its device file.
TEST_F(PtyRunTest, StickNamedByPathIsTheOneOpened) {
  Pty other;
  PtyStick stick(RING + " seed=9");
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", other.devicePath());
  tree.addUsbSerial("ttyUSB1", "0fcf", "1009", stick.devicePath());
  expectCompleteDownload(runOverPty({program(RINGLINK_PROGRAM)}, "\n\n\n", 90s,
                                    {{"RINGLINK_SERIAL_STICK", tree.dev() + "/ttyUSB1"}}),
                         stick);
  EXPECT_TRUE(other.read(1, 20ms).empty()) << "the first stick was never written to";
}

}  // namespace
