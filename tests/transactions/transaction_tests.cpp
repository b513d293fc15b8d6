// Online data, parameters and the burst history download against the
// simulated ring, loaded through the binding as ringlink loads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "demo.h"
#include "libant.h"
#include "ring_session.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace fs = std::filesystem;

namespace {

// The online data message 12 37 48 FF FE 3C 10 27 and its decoded lines.
const char* const ONLINE_MESSAGE = "online=123748FFFE3C1027";
const std::vector<std::string> ONLINE_FILE_LINES{"786,72,52", "767,60,252"};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(text.substr(start, end - start));
  return result;
}

std::vector<std::string> onlineMessageLines(unsigned packet, bool last) {
  std::vector<std::string> result{"packet " + std::to_string(packet) + " received"};
  if (last) result.push_back("Current state = GET_ONLINE_END_STATE");
  result.push_back("low = 18");
  result.push_back("high = 55");
  return result;
}

const std::vector<std::string> ONLINE_HANDSHAKE{"Current state = GET_ONLINE_WAITING_BROADCAST",
                                                "Current state = GET_ONLINE_WAITING_COMMAND_ACK",
                                                "Current state = GET_ONLINE_WAITING_DATA_PACKET"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RingSession, OnlineDataLogsFiftyMessagesThenGoesOnFromTheLeftCount) {
  ASSERT_NO_FATAL_FAILURE(start(ONLINE_MESSAGE));
  std::vector<std::string> expected = ONLINE_HANDSHAKE;
  for (unsigned packet = 1; packet <= 50; ++packet)
    expected = concat(expected, onlineMessageLines(packet, packet == 50));
  EXPECT_EQ(lines(run(OP_ONLINE_START, GetOnlineData)), expected);
  EXPECT_EQ(currentState.load(), 3);
  std::vector<std::string> fileLines;
  for (int message = 0; message < 50; ++message) fileLines = concat(fileLines, ONLINE_FILE_LINES);
  EXPECT_EQ(fileLinesOf("online-data.csv"), fileLines);

  EXPECT_EQ(lines(run(OP_ONLINE_START, GetOnlineData)),
            concat(ONLINE_HANDSHAKE, onlineMessageLines(51, true)));
  EXPECT_EQ(fileLinesOf("online-data.csv"), ONLINE_FILE_LINES);

  // The ring still streams while it is told to stop.
  EXPECT_EQ(lines(run(OP_ONLINE_STOP, stopOnlineData)),
            (std::vector<std::string>{"Current state = STOP_ONLINE_WAITING_BROADCAST",
                                      "Current state = STOP_ONLINE_WAITING_COMMAND_ACK",
                                      "Current state = STOP_ONLINE_END_STATE"}));
}

TEST_F(RingSession, ContinuousOnlineDataRunsUntilEndedFromOutside) {
  ASSERT_NO_FATAL_FAILURE(start(ONLINE_MESSAGE));
  std::thread stopper([] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (currentState.load() != 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    currentState = 3;
  });
  const std::string output = run(OP_ONLINE_START, GetOnlineDataContinuous);
  stopper.join();
  const std::vector<std::string> printed = lines(output);
  ASSERT_GE(printed.size(), 3u + 6u) << output;
  EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + 3), ONLINE_HANDSHAKE);
  const std::vector<std::string> message{"12:37:48", "786,72,52", "767,60,252", "10000"};
  EXPECT_EQ((printed.size() - 3) % 5, 0u) << output;
  for (std::size_t i = 3; i + 5 <= printed.size(); i += 5) {
    EXPECT_EQ(printed[i], "packet " + std::to_string((i - 3) / 5 + 1) + " received");
    EXPECT_EQ(std::vector<std::string>(printed.begin() + i + 1, printed.begin() + i + 5), message);
  }
  EXPECT_EQ(currentState.load(), 3);
}

TEST_F(RingSession, OnlineFileThatCannotBeCreatedStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(start(ONLINE_MESSAGE));
  fs::create_directory("online-data.csv");
  const std::string output = run(OP_ONLINE_START, GetOnlineData);
  EXPECT_THAT(output, testing::StartsWith("Cannot create online-data.csv: "));
  EXPECT_THAT(output, testing::Not(HasSubstr("Current state")));
  EXPECT_EQ(currentState.load(), 0);
  EXPECT_EQ(numOnlinePackets, 0u);
}

const std::vector<std::string> GET_PARAMETERS_STATES{
    "Current state = GET_PARAMETERS_WAITING_BROADCAST", "Current state = GET_PARAMETERS_WAITING_COMMAND_ACK",
    "Current state = GET_PARAMETERS_WAITING_DATA_PACKET",
    // The answer was not in when the delivery of "P" was seen: one retry.
    "Current state = GET_PARAMETERS_WAITING_COMMAND_ACK",
    "Current state = GET_PARAMETERS_WAITING_DATA_PACKET"};

std::vector<std::string> parameterLines(const std::vector<std::string>& fields) {
  return concat(concat(GET_PARAMETERS_STATES, fields), {"Current state = GET_PARAMETERS_END_STATE"});
}

// The lines after the handshake: the parameters and the end state.
std::vector<std::string> withoutWaitingStates(std::vector<std::string> printed) {
  printed.erase(std::remove_if(printed.begin(), printed.end(),
                               [](const std::string& line) {
                                 return line.rfind("Current state = GET_PARAMETERS_WAITING", 0) == 0;
                               }),
                printed.end());
  return printed;
}

// The answer comes some periods after "P" was acknowledged, so the program
// asks a second time, and the ring answers that "P" too: the second reading
// may take that answer at once, without a retry. The readings are judged by
// what they read; the retry has a test of its own below.
TEST_F(RingSession, SetParametersAreKeptByTheRingAndReadBackSlow) {
  ASSERT_NO_FATAL_FAILURE(start("paramperiods=20"));
  EXPECT_EQ(lines(run(OP_SET_PARAMETERS, SendParameters)),
            (std::vector<std::string>{"Current state = SET_PARAMETERS_WAITING_BROADCAST",
                                      "Current state = SET_PARAMETERS_WAITING_COMMAND_ACK",
                                      "Current state = SET_PARAMETERS_WAITING_DATA_ACK",
                                      "Current state = SET_PARAMETERS_END_STATE"}));
  EXPECT_EQ(
      withoutWaitingStates(lines(run(OP_GET_PARAMETERS, GetParameters))),
      (std::vector<std::string>{"HR min = 1", "HR max = 2", "HR low 2 middle = 3", "HR middle 2 high = 4",
                                "Flags = 0x0605", "Current state = GET_PARAMETERS_END_STATE"}));

  const UCHAR written[8] = {0x28, 0xB4, 0x64, 0x8C, 0x01, 0x80, 0x00, 0x00};
  std::copy(written, written + 8, aucParamsBuffer);
  run(OP_SET_PARAMETERS, SendParameters);
  EXPECT_EQ(withoutWaitingStates(lines(run(OP_GET_PARAMETERS, GetParameters))),
            (std::vector<std::string>{"HR min = 40", "HR max = 180", "HR low 2 middle = 100",
                                      "HR middle 2 high = 140", "Flags = 0x8001",
                                      "Current state = GET_PARAMETERS_END_STATE"}));
}

TEST_F(RingSession, LateParametersAnswerIsTakenAfterTheRetrySlow) {
  ASSERT_NO_FATAL_FAILURE(start("params=0AC8506EAB000000 paramperiods=100"));
  EXPECT_EQ(lines(run(OP_GET_PARAMETERS, GetParameters)),
            parameterLines({"HR min = 10", "HR max = 200", "HR low 2 middle = 80", "HR middle 2 high = 110",
                            "Flags = 0x00ab"}));
}

// Burst packets come one a period, here at half the real timing: the
// download counts flags, and packets that come faster than it polls would
// count as one. It has no time limit of its own, so a watchdog ends it
// rather than let a lost count hang the test.
TEST_F(RingSession, BurstDownloadCountsThePacketsDown) {
  ASSERT_NO_FATAL_FAILURE(start("burst=3 speed=0.5"));
  globalState = OP_HISTORY_COMMAND;
  currentState = 0;
  sendHistoryCommand();
  ASSERT_EQ(history_transfer_err.load(), 0);
  configureModule(1);
  numHistoryPackets = 3;
  std::atomic<bool> done{false};
  std::thread watchdog([&done] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) currentState = HISTORY_END_STATE;
  });
  const std::vector<std::string> printed = lines(run(OP_HISTORY, GetHistoryBurst));
  done = true;
  watchdog.join();
  EXPECT_EQ(printed,
            (std::vector<std::string>{
                "Current state = HISTORY_WAITING_BROADCAST", "Current state = HISTORY_WAITING_COMMAND_ACK",
                "Current state = HISTORY_WAITING_BURST_PACKET", "packet 2", "Seq. num = 0x000", "packet 1",
                "Seq. num = 0x001", "packet 0", "Seq. num = 0x006", "Current state = HISTORY_END_STATE"}));
  EXPECT_EQ(numHistoryPackets, 0u);
  EXPECT_EQ(currentState.load(), HISTORY_END_STATE);
  ASSERT_TRUE(fs::exists("history.csv"));
  EXPECT_EQ(fs::file_size("history.csv"), 0u);
}

}  // namespace
