// The ringlink program as a process, with a scripted ANT library beside it
// and standard input fed by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "other_width.h"
#include "support/process.h"

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
const char* const libraryFileName = "ANT_DLL.dll";
#else
const char* const libraryFileName = "libANT_DLL.so";
#endif

// A folder holding a copy of ringlink and, unless told otherwise, the
// scripted library under the ANT library's file name.
class RingLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    program = dir.file(fs::path(RINGLINK_PROGRAM).filename().string());
    fs::copy_file(RINGLINK_PROGRAM, program);
    fs::copy_file(FAKEANT_COMPLETE, dir.file(libraryFileName));
  }

  std::map<std::string, std::string> fakeSettings(const std::string& extra = "") const {
    return {{"FAKEANT", "log=" + dir.file("calls.log") + " " + extra}};
  }

  std::vector<std::string> calls() const { return testsupport::readLines(dir.file("calls.log")); }

  std::vector<std::string> argv(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }

  testsupport::TempDir dir;
  std::string program;
};

struct DeviceCase {
  std::vector<std::string> arguments;
  unsigned device;
};

std::ostream& operator<<(std::ostream& out, const DeviceCase& c) {
  out << "arguments";
  for (const std::string& a : c.arguments) out << " '" << a << "'";
  return out;
}

class DeviceNumberTest : public RingLinkTest, public testing::WithParamInterface<DeviceCase> {};

// A stick that cannot be opened ends the run right after ANT_Init, which
// shows the device number that was asked for.
TEST_P(DeviceNumberTest, OpensTheDeviceOfTheCommandLine) {
  const testsupport::ProcessResult result =
      testsupport::runProcess(argv(GetParam().arguments), dir.path(), "", 30s, fakeSettings("init=fail"));
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.errors, HasSubstr("bStatus"));
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(calls(), std::vector<std::string>{"ANT_Init " + std::to_string(GetParam().device) + " 57600"});
}

INSTANTIATE_TEST_SUITE_P(Arguments, DeviceNumberTest,
                         testing::Values(DeviceCase{{}, 0}, DeviceCase{{"1", "0"}, 1}, DeviceCase{{"1"}, 0},
                                         DeviceCase{{"300", "0"}, 44}, DeviceCase{{"abc", "0"}, 0},
                                         DeviceCase{{" +7x", "9", "extra"}, 7},
                                         // Only "--help" and "--version" alone are read as requests.
                                         DeviceCase{{"--help", "3"}, 0}, DeviceCase{{"--version", "0"}, 0},
                                         DeviceCase{{"-h"}, 0}, DeviceCase{{"--HELP"}, 0},
                                         DeviceCase{{"help"}, 0}, DeviceCase{{"--help="}, 0}));

struct RequestCase {
  const char* argument;
  testing::Matcher<std::string> output;
};

std::ostream& operator<<(std::ostream& out, const RequestCase& c) { return out << c.argument; }

class RequestTest : public RingLinkTest, public testing::WithParamInterface<RequestCase> {};

// A request for help or the version prints and ends: the stick is not
// opened and an earlier history.csv stays as it was.
TEST_P(RequestTest, PrintsAndLeavesTheStickAndTheHistoryAlone) {
  const std::string earlier = "2024-01-01 10:00:00\nearlier download\n";
  std::ofstream(dir.file("history.csv"), std::ios::binary) << earlier;
  const testsupport::ProcessResult result =
      testsupport::runProcess(argv({GetParam().argument}), dir.path(), "\n\n\n", 30s, fakeSettings());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, GetParam().output);
  EXPECT_EQ(result.errors, "");
  EXPECT_FALSE(fs::exists(dir.file("calls.log")));
  EXPECT_EQ(testsupport::readFile(dir.file("history.csv")), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RequestTest,
    testing::Values(RequestCase{"--help",
                                testing::AllOf(StartsWith("Usage: ringlink [DEVICE CHANNEL_TYPE]\n"),
                                               HasSubstr("\n  --version "), HasSubstr("\nExit status: "))},
                    RequestCase{"--version", testing::Eq("ringlink " RINGLINK_VERSION "\n")}));

// Standard error gives the loader's own message and where the library was
// looked for: beside the program among others.
TEST_F(RingLinkTest, MissingLibraryEndsWithStatusZero) {
  fs::remove(dir.file(libraryFileName));
  const testsupport::ProcessResult result = testsupport::runProcess(argv({}), dir.path(), "\n\n\n", 30s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "Failed to load ANT Library\n");
  const std::vector<std::string> errors = testsupport::linesOf(result.errors);
  ASSERT_EQ(errors.size(), 2u) << result.errors;
  EXPECT_THAT(errors[0], StartsWith("ringlink: " + std::string(libraryFileName)));
  EXPECT_THAT(errors[1], StartsWith("ringlink: looked for " + std::string(libraryFileName) + " in "));
  EXPECT_THAT(errors[1], HasSubstr(fs::path(dir.path()).filename().string()));
}

// Found by its bare file name beside the program, the library is named so.
TEST_F(RingLinkTest, LibraryOfTheOtherWidthIsNamedWithTheProgramToUse) {
  testsupport::writeOtherWidthCopy(FAKEANT_COMPLETE, dir.file(libraryFileName));
  const testsupport::ProcessResult result = testsupport::runProcess(argv({}), dir.path(), "\n\n\n", 30s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "Failed to load ANT Library\n");
  const std::vector<std::string> errors = testsupport::linesOf(result.errors);
  ASSERT_EQ(errors.size(), 3u) << result.errors;
  EXPECT_THAT(errors[1], StartsWith("ringlink: looked for "));
  EXPECT_EQ(errors[2],
            "ringlink: " + std::string(libraryFileName) + testsupport::otherWidthReason("ringlink"));
}

TEST_F(RingLinkTest, LibraryLackingARequiredEntryPointIsNotUsed) {
  fs::copy_file(FAKEANT_WITHOUT_NAP, dir.file(libraryFileName), fs::copy_options::overwrite_existing);
  const testsupport::ProcessResult result =
      testsupport::runProcess(argv({}), dir.path(), "\n\n\n", 30s, fakeSettings());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "Failed to load ANT Library\n");
  EXPECT_FALSE(fs::exists(dir.file("calls.log")));
}

TEST_F(RingLinkTest, RefusedChannelIdEndsTheConfiguration) {
  const testsupport::ProcessResult result =
      testsupport::runProcess(argv({}), dir.path(), "\n\n\n", 30s, fakeSettings("refuse=ANT_SetChannelId"));
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output,
            "\nRemove the finger from the ring and wait it goes in sleep, then press enter\n"
            "Now insert the ring and press enter within 15 seconds\n"
            "Configuring the module...\n"
            "Problem with the ANT stick, try unplug and plug it again!\n");
  const std::vector<std::string> log = calls();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "ANT_SetChannelId 0 0 120 0");
  EXPECT_THAT(log, Not(Contains("ANT_Close")));
}

TEST_F(RingLinkTest, OneTypedLetterAnswersBothPrompts) {
  testsupport::ChildProcess child(argv({}), dir.path(), fakeSettings());
  child.write("x\n");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool configuring = false;
  while (!configuring && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    const std::vector<std::string> log =
        fs::exists(dir.file("calls.log")) ? calls() : std::vector<std::string>{};
    configuring = std::find(log.begin(), log.end(), "ANT_ResetSystem") != log.end();
  }
  EXPECT_TRUE(configuring) << "the configuration did not start while standard input stayed open";
}

// No ring answers: the run goes through both time limits and every wait
// returns at once at the end of input.
TEST_F(RingLinkTest, EndOfInputAndASilentRingStillEndTheRunSlow) {
  const testsupport::ProcessResult result =
      testsupport::runProcess(argv({}), dir.path(), "", 120s, fakeSettings());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output,
            "\nRemove the finger from the ring and wait it goes in sleep, then press enter\n"
            "Now insert the ring and press enter within 15 seconds\n"
            "Configuring the module...\n"
            "Cannot reach ring...\n"
            "\nStarting history transfer (you can remove the finger if you want)...\n"
            "Transfer not completed! Try again...\n"
            "\nData stored to file history.csv (0%)\n");
  const auto configuration = [](const std::string& deviceType, const std::string& period) {
    return std::vector<std::string>{"ANT_ResetSystem",
                                    "ANT_Nap 1000",
                                    "ANT_SetNetworkKey 0 0 0 0 0 0 0 0 0",
                                    "ANT_AssignChannel 0 0 0",
                                    "ANT_SetChannelId 0 0 " + deviceType + " 0",
                                    "ANT_SetChannelRFFreq 0 57",
                                    "ANT_SetChannelPeriod 0 " + period,
                                    "ANT_OpenChannel 0"};
  };
  std::vector<std::string> expected{"ANT_Init 0 57600", "ANT_AssignResponseFunction",
                                    "ANT_AssignChannelEventFunction 0"};
  for (const auto& mode : {configuration("120", "8070"), configuration("129", "682")})
    expected.insert(expected.end(), mode.begin(), mode.end());
  expected.push_back("ANT_Close");
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(testsupport::readLines(dir.file("history.csv")).size(), 8u + 16373u);
}

}  // namespace
