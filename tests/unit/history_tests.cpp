// The history command phase and the history download against an in-process
// stick whose ring answers from a thread of its own. Tests named *Slow wait
// out the 10-second limits and run as CTest tests of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HistoryLayout.h"
#include "demo.h"
#include "fake_stick.h"
#include "support/process.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace fs = std::filesystem;

namespace {

const Message HISTORY_COMMAND{'h', 0, 0, 0, 0, 0, 0, 0};

UCHAR historyByte(unsigned section, unsigned b) { return static_cast<UCHAR>((section * 7 + b) * 13 + 5); }

Message sectionMessage(unsigned section) {
  Message m{static_cast<UCHAR>(section % 256)};
  for (unsigned b = 0; b < 7; ++b) m[b + 1] = historyByte(section, b);
  return m;
}

bool waitUntilTaken() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ackDataReceived.load() != 0)
    if (std::chrono::steady_clock::now() >= deadline) return false;
  return true;
}

// The ring's side of the handshake: heard until the program's command number
// `count` arrives, then acknowledges it once the program waits for that.
bool acknowledgeCommand(FakeStick& s, size_t count) {
  if (!s.broadcastUntilSent(count) || !FakeStick::waitForState(1)) return false;
  s.transmitCompleted();
  return true;
}

// A count of sections that is a multiple of 100 has its progress line only
// when the download reads the count before the next section comes: the
// download lowers the flag first and reads the count after.
bool waitUntilProgressShown(unsigned sections) {
  if (sections % 100 != 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (percentageHist.load() != 100 * sections / HISTORY_SECTIONS)
    if (std::chrono::steady_clock::now() >= deadline) return false;
  return true;
}

// Sends sections 0 to count-1, each once the download has taken the one
// before and shown its progress.
void sendSections(FakeStick& s, unsigned from, unsigned count) {
  for (unsigned k = from; k < from + count && !s.stopping(); ++k) {
    s.acknowledged(sectionMessage(k));
    if (!waitUntilTaken() || !waitUntilProgressShown(k + 1)) return;
  }
}

// The lines of history.csv after a download that stored `sections` sections
// from sectionMessage, the date line left out.
std::vector<std::string> expectedHistoryLines(unsigned sections, const std::string& saved,
                                              const std::string& start) {
  std::vector<std::string> lines{saved, start};
  lines.insert(lines.end(), std::begin(history_layout::FORMAT_LINES), std::end(history_layout::FORMAT_LINES));
  for (unsigned s = HISTORY_SECTIONS; s-- > 0;)
    for (unsigned b = 7; b-- > 0;) lines.push_back(s < sections ? std::to_string(historyByte(s, b)) : "0");
  return lines;
}

class HistoryTest : public testing::Test {
 protected:
  void SetUp() override { resetLinkState(); }
  void TearDown() override {
    stick.stopRing();
    resetLinkState();
  }

  void startDownload() {
    globalState = OP_HISTORY;
    currentState = 0;
  }

  std::vector<std::string> historyLines() { return testsupport::readLines(dir.file("history.csv")); }

  void expectHistoryFile(unsigned sections, const std::string& saved, const std::string& start) {
    std::vector<std::string> lines = historyLines();
    ASSERT_EQ(lines.size(), 8u + HISTORY_BYTES);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(\d\d-\d\d-\d{4} \(GG-MM-YYYY\) \d\d:\d\d:\d\d\.\d{3} )"
                                              R"(\(HH:MM:SS\.MMM\))")))
        << lines[0];
    lines.erase(lines.begin());
    EXPECT_EQ(lines, expectedHistoryLines(sections, saved, start));
  }

  testsupport::ScopedWorkingDir dir;
  FakeStick stick;
};

TEST_F(HistoryTest, CommandPhaseSendsHistoryCommandOnceTheRingIsHeard) {
  globalState = OP_HISTORY_COMMAND;
  stick.runRing([](FakeStick& s) { acknowledgeCommand(s, 1); });
  CaptureStdout();
  sendHistoryCommand();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(currentState.load(), 1);
  EXPECT_EQ(history_transfer_err.load(), 0);
  EXPECT_THAT(stick.acknowledgedSent(), ElementsAre(HISTORY_COMMAND));
}

TEST_F(HistoryTest, CommandPhaseTakesAnAcknowledgedMessageAsTheRingHeard) {
  globalState = OP_HISTORY_COMMAND;
  stick.runRing([](FakeStick& s) {
    while (s.acknowledgedSent().empty() && !s.stopping()) s.acknowledged({1, 2, 3, 4, 5, 6, 7, 8});
    if (FakeStick::waitForState(1)) s.transmitCompleted();
  });
  sendHistoryCommand();
  EXPECT_EQ(currentState.load(), 1);
  EXPECT_EQ(history_transfer_err.load(), 0);
  EXPECT_THAT(stick.acknowledgedSent(), ElementsAre(HISTORY_COMMAND));
}

TEST_F(HistoryTest, CommandPhaseGivesUpOnASilentRingSlow) {
  globalState = OP_HISTORY_COMMAND;
  const auto start = std::chrono::steady_clock::now();
  CaptureStdout();
  sendHistoryCommand();
  EXPECT_EQ(GetCapturedStdout(), "Cannot reach ring...\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(currentState.load(), 0);
  EXPECT_EQ(history_transfer_err.load(), 1);
  EXPECT_TRUE(stick.acknowledgedSent().empty());
}

TEST_F(HistoryTest, CommandPhaseGivesUpWhenTheCommandIsNotAcknowledgedSlow) {
  globalState = OP_HISTORY_COMMAND;
  stick.runRing([](FakeStick& s) { s.broadcastUntilSent(1); });
  CaptureStdout();
  sendHistoryCommand();
  EXPECT_EQ(GetCapturedStdout(), "Cannot reach ring...\n");
  EXPECT_EQ(currentState.load(), 1);
  EXPECT_EQ(history_transfer_err.load(), 1);
}

// Each wait has its own 10 seconds: the ring must be heard within them of
// the call, and must acknowledge "h" within them of the send.
TEST_F(HistoryTest, CommandPhaseGivesTheDeliveryItsOwnTimeLimitSlow) {
  globalState = OP_HISTORY_COMMAND;
  stick.runRing([](FakeStick& s) {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return;
    std::this_thread::sleep_for(std::chrono::seconds(6));
    s.transmitCompleted();
  });
  CaptureStdout();
  sendHistoryCommand();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(currentState.load(), 1);
  EXPECT_EQ(history_transfer_err.load(), 0);
  EXPECT_THAT(stick.acknowledgedSent(), ElementsAre(HISTORY_COMMAND));
}

TEST_F(HistoryTest, CompleteSequenceStoresTheWholeHistory) {
  stick.runRing([](FakeStick& s) {
    if (!acknowledgeCommand(s, 1) || !acknowledgeCommand(s, 2)) return;
    if (!FakeStick::waitForState(3)) return;
    sendSections(s, 0, HISTORY_SECTIONS);
  });
  CaptureStdout();
  runHistorySequence();
  const std::string output = GetCapturedStdout();

  EXPECT_THAT(stick.calls(), ElementsAre("reset", "nap 1000", "key", "assign", "id 120", "frequency 57",
                                         "period 8070", "open", "reset", "nap 1000", "key", "assign",
                                         "id 129", "frequency 57", "period 682", "open"));
  EXPECT_THAT(stick.acknowledgedSent(), ElementsAre(HISTORY_COMMAND, HISTORY_COMMAND));
  // Each progress line at least once: a count that the download reads after
  // taking one section and again after taking the next is shown twice.
  std::string progress;
  for (const char* p : {"4",  "8",  "12", "17", "21", "25", "29", "34", "38", "42", "47", "51",
                        "55", "59", "64", "68", "72", "76", "81", "85", "89", "94", "98"})
    progress += "(" + std::string(p) + "%\n)+";
  EXPECT_TRUE(std::regex_match(
      output,
      std::regex("Configuring the module...\n\nStarting history transfer \\(you can remove the finger if "
                 "you want\\)...\n" +
                 progress +
                 "100% \\(finish\\)\n\nData stored to file history.csv \\(100%\\)\n"
                 "History successfully transfered in [0-9]+ seconds\n")))
      << output;
  EXPECT_EQ(currentState.load(), HISTORY_END_STATE);
  EXPECT_EQ(history_transfer_err.load(), 0);
  expectHistoryFile(HISTORY_SECTIONS, "saved 100% of data (about 909 minutes of HR history)",
                    "starting valid data at 9, most recent value at the end");

  // From the download on, the handler shows the detailed display.
  CaptureStdout();
  stick.channelEvent(EVENT_TX);
  stick.channelEvent(EVENT_RX_EXT_ACKNOWLEDGED, {7, 0x34, 0x12, 0x81, 5, 9, 9});
  stick.channelEvent(EVENT_RX_EXT_BURST_PACKET, {0x65, 1, 0, 2, 3});
  stick.channelEvent(EVENT_RX_EXT_BROADCAST, {2, 1, 0, 2, 3});
  stick.channelEvent(EVENT_RX_FLAG_ACKNOWLEDGED, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0x34, 0x12, 0x81, 5});
  stick.channelEvent(EVENT_RX_FLAG_BROADCAST, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x34, 0x12, 0x81, 5});
  const std::string display = GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(display, std::regex(R"(Tx:\(0\): \[[0-9a-f]{2}\](,\[00\]){7}\n)"
                                                   R"(Chan ID\(4660/129/5\) - Acked Rx:\(7\): )"
                                                   R"(Chan ID\(1/2/3\) - Burst\(0x03\) Rx:\(5\): )"
                                                   R"(Chan ID\(1/2/3\) - Rx:\(2\): )"
                                                   R"(Chan ID\(4660/129/5\) - )")))
      << display;
  EXPECT_EQ(numHistorySections.load(), HISTORY_SECTIONS);
}

TEST_F(HistoryTest, GapEndsTheDownloadWithTheSectionsSoFar) {
  startDownload();
  stick.runRing([](FakeStick& s) {
    if (!acknowledgeCommand(s, 1) || !FakeStick::waitForState(3)) return;
    sendSections(s, 0, 10);
    s.acknowledged(sectionMessage(11));
  });
  CaptureStdout();
  GetHistory();
  EXPECT_EQ(GetCapturedStdout(), "Transfer error! Try again...\n\nData stored to file history.csv (0%)\n");
  EXPECT_EQ(currentState.load(), HISTORY_END_STATE);
  EXPECT_EQ(history_transfer_err.load(), 1);
  expectHistoryFile(10, "saved 0% of data (about 3 minutes of HR history)",
                    "starting valid data at 16312, most recent value at the end");
}

TEST_F(HistoryTest, OneSectionGivesNoMinutes) {
  startDownload();
  stick.runRing([](FakeStick& s) {
    if (!acknowledgeCommand(s, 1) || !FakeStick::waitForState(3)) return;
    sendSections(s, 0, 1);
    s.acknowledged(sectionMessage(5));
  });
  CaptureStdout();
  GetHistory();
  GetCapturedStdout();
  expectHistoryFile(1, "saved 0% of data (about 0 minutes of HR history)",
                    "starting valid data at 16375, most recent value at the end");
}

TEST_F(HistoryTest, RingThatStopsHalfwayTimesOutSlow) {
  startDownload();
  stick.runRing([](FakeStick& s) {
    if (!acknowledgeCommand(s, 1) || !FakeStick::waitForState(3)) return;
    sendSections(s, 0, 1000);
  });
  CaptureStdout();
  GetHistory();
  const std::string output = GetCapturedStdout();
  EXPECT_THAT(
      output,
      HasSubstr("42%\nTransfer not completed! Try again...\n\nData stored to file history.csv (42%)\n"));
  EXPECT_EQ(history_transfer_err.load(), 1);
  expectHistoryFile(1000, "saved 42% of data (about 388 minutes of HR history)",
                    "starting valid data at 9382, most recent value at the end");
}

TEST_F(HistoryTest, SilentRingLeavesAnEmptyHistorySlow) {
  startDownload();
  CaptureStdout();
  GetHistory();
  EXPECT_EQ(GetCapturedStdout(),
            "Transfer not completed! Try again...\n\nData stored to file history.csv (0%)\n");
  EXPECT_EQ(currentState.load(), HISTORY_END_STATE);
  expectHistoryFile(0, "saved 0% of data (about 0 minutes of HR history)",
                    "starting valid data at 16382, most recent value at the end");
}

TEST_F(HistoryTest, HistoryFileThatCannotBeCreatedStopsTheDownloadBeforeItStarts) {
  fs::create_directory(dir.file("history.csv"));
  startDownload();
  stick.runRing([](FakeStick& s) { s.broadcastUntilSent(1, std::chrono::milliseconds(300)); });
  CaptureStdout();
  GetHistory();
  const std::string output = GetCapturedStdout();
  stick.stopRing();
  EXPECT_THAT(output, testing::StartsWith("Cannot create history.csv: "));
  EXPECT_THAT(output, testing::Not(HasSubstr("Data stored")));
  EXPECT_TRUE(stick.acknowledgedSent().empty());
  EXPECT_EQ(currentState.load(), HISTORY_END_STATE);
  EXPECT_EQ(history_transfer_err.load(), 1);
}

#ifndef _WIN32
TEST_F(HistoryTest, HistoryFileOnAFullDiskIsReportedNotClaimed) {
  fs::create_symlink("/dev/full", dir.file("history.csv"));
  startDownload();
  stick.runRing([](FakeStick& s) {
    if (!acknowledgeCommand(s, 1) || !FakeStick::waitForState(3)) return;
    sendSections(s, 0, 3);
    s.acknowledged(sectionMessage(7));
  });
  CaptureStdout();
  GetHistory();
  const std::string output = GetCapturedStdout();
  EXPECT_THAT(output, HasSubstr("Cannot write history.csv: No space left on device\n"));
  EXPECT_THAT(output, testing::Not(HasSubstr("Data stored")));
}
#endif

}  // namespace
