// Messages and burst packets handed from the library's thread to the running
// transaction: each taken once, none lost while it is taken, burst packets
// one by one in the order they came.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "demo.h"
#include "demo_internal.h"
#include "fake_stick.h"
#include "support/process.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(text.substr(start, end - start));
  return result;
}

class HandoffTest : public testing::Test {
 protected:
  void SetUp() override { resetLinkState(); }
  void TearDown() override {
    stick.stopRing();
    resetLinkState();
  }

  // The burst download as the program runs it, with `packets` expected.
  std::vector<std::string> burstDownload(ULONG packets) {
    resetHistoryDownload();
    numHistoryPackets = packets;
    CaptureStdout();
    GetHistoryBurst();
    return lines(GetCapturedStdout());
  }

  testsupport::ScopedWorkingDir dir;
  FakeStick stick;
};

// The ring's side of the handshake: heard until "h" comes, then acknowledges it.
bool acknowledgeCommand(FakeStick& s) {
  if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return false;
  s.transmitCompleted();
  return true;
}

// Ends a download that waits for packets which will not come.
void endWhenStuck(FakeStick& s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!s.stopping() && currentState.load() != HISTORY_END_STATE &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  currentState = HISTORY_END_STATE;
}

const std::vector<std::string> BURST_HANDSHAKE{"Current state = HISTORY_WAITING_BROADCAST",
                                               "Current state = HISTORY_WAITING_COMMAND_ACK",
                                               "Current state = HISTORY_WAITING_BURST_PACKET"};

// Packets a few milliseconds apart, or closer: the download counts every one
// and shows each with its own sequence number.
TEST_F(HandoffTest, BackToBackBurstPacketsAreEachCountedWithTheirSequenceNumbers) {
  stick.runRing([](FakeStick& s) {
    if (!acknowledgeCommand(s) || !FakeStick::waitForState(2)) return;
    for (UCHAR channelByte : {0x00, 0x20, 0x40, 0x60, 0xA0}) s.burstPacket(channelByte);
    endWhenStuck(s);
  });
  std::vector<std::string> expected = BURST_HANDSHAKE;
  const char* const sequences[] = {"0x000", "0x001", "0x002", "0x003", "0x005"};
  for (unsigned k = 0; k < 5; ++k) {
    expected.push_back("packet " + std::to_string(4 - k));
    expected.push_back(std::string("Seq. num = ") + sequences[k]);
  }
  expected.push_back("Current state = HISTORY_END_STATE");
  EXPECT_EQ(burstDownload(5), expected);
  EXPECT_EQ(numHistoryPackets, 0u);
}

// The handler keeps the last 1024 packets: of a longer run that comes while
// the download is not looking, the oldest are counted without their number.
TEST_F(HandoffTest, PacketsBeyondWhatTheHandlerKeepsAreCountedWithoutTheirNumber) {
  stick.runRing([](FakeStick& s) {
    if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return;
    for (unsigned k = 0; k < 1030; ++k) s.burstPacket(static_cast<UCHAR>((k % 8) << 5));
    s.transmitCompleted();
    endWhenStuck(s);
  });
  const std::vector<std::string> printed = burstDownload(1030);
  ASSERT_EQ(printed.size(), 3u + 2 * 1030 + 1);
  for (unsigned k = 0; k < 6; ++k)
    EXPECT_EQ(printed[4 + 2 * k], "Seq. num unknown: the packets came faster than they were shown");
  EXPECT_EQ(printed[3 + 2 * 6], "packet 1023");
  EXPECT_EQ(printed[4 + 2 * 6], "Seq. num = 0x006");
  EXPECT_EQ(printed[4 + 2 * 1029], "Seq. num = 0x005");
  EXPECT_EQ(printed.back(), "Current state = HISTORY_END_STATE");
  EXPECT_EQ(numHistoryPackets, 0u);
}

// Packets that came before the download was reset belong to no download.
TEST_F(HandoffTest, BurstPacketsBeforeTheResetAreNotCounted) {
  globalState = OP_HISTORY;
  stick.burstPacket(0x00);
  stick.burstPacket(0x20);
  stick.runRing([](FakeStick& s) {
    if (!acknowledgeCommand(s) || !FakeStick::waitForState(2)) return;
    s.burstPacket(0x40);
    endWhenStuck(s);
  });
  EXPECT_EQ(burstDownload(1),
            (std::vector<std::string>{BURST_HANDSHAKE[0], BURST_HANDSHAKE[1], BURST_HANDSHAKE[2], "packet 0",
                                      "Seq. num = 0x002", "Current state = HISTORY_END_STATE"}));
}

// The mailbox as the program's thread sees it: the messages the seam delivers
// and how often the last one was read.
struct Mailbox {
  FakeStick* stick = nullptr;
  unsigned delivered = 0;
  unsigned readsOfLast = 0;
};
Mailbox mailbox;

void deliverNext() {
  ++mailbox.delivered;
  mailbox.readsOfLast = 0;
  mailbox.stick->acknowledged(Message{static_cast<UCHAR>(mailbox.delivered), 0, 0, 0, 0, 0, 0, 0});
}

// Each odd message is followed by the next one while the program takes it,
// between taking the flag and reading the copy: the program reads the newer
// one, whose flag is raised again, and must not log it a second time when it
// takes that flag. The message after comes once that second reading is done.
void interleave(internal::MailboxStep step) {
  if (step == internal::MailboxStep::FlagTaken) {
    if (mailbox.delivered % 2 == 1) deliverNext();
    return;
  }
  if (++mailbox.readsOfLast == 2) deliverNext();
}

TEST_F(HandoffTest, OnlineMessageArrivingWhileTheLastIsTakenIsLoggedOnce) {
  mailbox = Mailbox{&stick};
  internal::mailboxSeam = interleave;
  stick.runRing([](FakeStick& s) {
    if (!acknowledgeCommand(s) || !FakeStick::waitForState(2)) return;
    deliverNext();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (currentState.load() != 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    currentState = 3;
  });
  globalState = OP_ONLINE_START;
  currentState = 0;
  CaptureStdout();
  GetOnlineData();
  const std::vector<std::string> printed = lines(GetCapturedStdout());
  stick.stopRing();
  internal::mailboxSeam = nullptr;
  std::vector<std::string> lows;
  for (const std::string& line : printed)
    if (line.compare(0, 6, "low = ") == 0) lows.push_back(line.substr(6));
  std::vector<std::string> expected;
  for (unsigned k = 2; k <= 100; k += 2) expected.push_back(std::to_string(k));
  EXPECT_EQ(lows, expected);
}

}  // namespace
