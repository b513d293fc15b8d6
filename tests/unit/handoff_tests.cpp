// Messages, burst packets and delivery reports handed from the library's
// thread to the running transaction: each taken once, none lost while it is
// taken, burst packets one by one in the order they came.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <tuple>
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

// ---------------------------------------------------------------------------
// Deliveries reported before the send call is back

// Ends a transaction that has not returned in time.
void stopUnlessReturned(const std::atomic<bool>& returned) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!returned) stopRequested = true;
}

struct DeliveryCase {
  std::string name;
  UCHAR selector;
  void (*transaction)();
  // The ring after the handshake's broadcasts.
  std::function<void(FakeStick&)> ring;
  // What the ring sends with each delivery.
  std::function<void(FakeStick&)> atDelivery;
  UCHAR endState;
  testing::Matcher<std::vector<Message>> sent;
};

std::ostream& operator<<(std::ostream& out, const DeliveryCase& c) { return out << c.name; }

// Each case as ringlink paces the transactions and as ringtool has them
// wait for notifications.
class DeliveryTest : public HandoffTest,
                     public testing::WithParamInterface<std::tuple<DeliveryCase, bool>> {};

// A busy machine may pause the program right after a send call, and the
// stick's report of the delivery comes meanwhile: the transaction must
// already wait for it.
TEST_P(DeliveryTest, DeliveryReportedBeforeTheSendReturnsMovesTheTransactionOn) {
  const DeliveryCase& c = std::get<0>(GetParam());
  waitForNotifications = std::get<1>(GetParam());
  stick.deliverBeforeSendReturns(c.atDelivery);
  std::atomic<bool> returned{false};
  stick.runRing([&c, &returned](FakeStick& s) {
    if (s.broadcastUntilSent(1)) c.ring(s);
    stopUnlessReturned(returned);
  });
  globalState = c.selector;
  currentState = 0;
  CaptureStdout();
  c.transaction();
  returned = true;
  const std::string output = GetCapturedStdout();
  stick.stopRing();
  EXPECT_FALSE(stopRequested.load()) << "stopped from outside\n" << output;
  EXPECT_EQ(currentState.load(), c.endState);
  EXPECT_EQ(history_transfer_err.load(), 0);
  EXPECT_THAT(stick.acknowledgedSent(), c.sent) << output;
}

void nothingMore(FakeStick&) {}

void historySections(FakeStick& s) {
  if (!FakeStick::waitForState(3)) return;
  for (unsigned k = 0; k < HISTORY_SECTIONS && !s.stopping(); ++k) {
    s.acknowledged(Message{static_cast<UCHAR>(k % 256)});
    while (ackDataReceived.load() != 0 && !s.stopping()) std::this_thread::yield();
  }
}

// Until the transaction has its 50: one that arrives while the last is read
// is taken in its place.
void onlineMessages(FakeStick& s) {
  if (!FakeStick::waitForState(2)) return;
  for (unsigned k = 0; k < 200 && !s.stopping() && currentState.load() == 2; ++k) {
    s.acknowledged(Message{static_cast<UCHAR>(k)});
    while (ackDataReceived.load() != 0 && !s.stopping()) std::this_thread::yield();
  }
}

// The answer comes with the delivery of the retried "P", so that the retry
// goes through the same hand-over.
void parametersAnswer(FakeStick& s) {
  if (s.acknowledgedSent().size() == 2) s.acknowledged({0x28, 0xB4, 0x64, 0x8C, 0x01, 0x80, 0, 0});
}

void oneBurstPacket(FakeStick& s) {
  if (FakeStick::waitForState(2)) s.burstPacket(0x80);
}

void burstOfOne() {
  numHistoryPackets = 1;
  GetHistoryBurst();
}

const Message H{'h'};
using testing::ElementsAre;

const auto deliveryCases = testing::Values(
    DeliveryCase{"HistoryCommand", OP_HISTORY_COMMAND, sendHistoryCommand, nothingMore, nullptr, 1,
                 ElementsAre(H)},
    DeliveryCase{"History", OP_HISTORY, GetHistory, historySections, nullptr, HISTORY_END_STATE,
                 ElementsAre(H)},
    DeliveryCase{"Burst", OP_HISTORY, burstOfOne, oneBurstPacket, nullptr, HISTORY_END_STATE, ElementsAre(H)},
    DeliveryCase{"OnlineData", OP_ONLINE_START, GetOnlineData, onlineMessages, nullptr, 3,
                 ElementsAre(Message{'s'})},
    DeliveryCase{"StopOnlineData", OP_ONLINE_STOP, stopOnlineData, nothingMore, nullptr, 3,
                 ElementsAre(Message{'S'})},
    DeliveryCase{"SetParameters", OP_SET_PARAMETERS, SendParameters, nothingMore, nullptr, 3,
                 ElementsAre(Message{'p'}, Message{1, 2, 3, 4, 5, 6, 7, 8})},
    // "P" sent again after the first wait.
    DeliveryCase{"GetParameters", OP_GET_PARAMETERS, GetParameters, nothingMore, parametersAnswer, 3,
                 ElementsAre(Message{'P'}, Message{'P'})});

INSTANTIATE_TEST_SUITE_P(Transactions, DeliveryTest, testing::Combine(deliveryCases, testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<DeliveryCase, bool>>& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "WaitingForNotifications" : "Paced");
                         });

// A transaction that waits for notifications still looks at its stop
// request, which nothing announces: a silent ring, and a stop from outside.
TEST_F(HandoffTest, WaitingTransactionSeesAStopRequestThatNothingAnnounces) {
  waitForNotifications = true;
  std::atomic<bool> returned{false};
  std::atomic<bool> woken{false};
  std::thread outside([&returned, &woken] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stopRequested = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (returned) return;
    woken = true;
    wakeTransaction();
  });
  globalState = OP_ONLINE_STOP;
  currentState = 0;
  CaptureStdout();
  stopOnlineData();
  returned = true;
  GetCapturedStdout();
  outside.join();
  EXPECT_FALSE(woken.load()) << "ended only when woken";
  EXPECT_EQ(currentState.load(), 0);
  EXPECT_TRUE(stick.acknowledgedSent().empty());
}

}  // namespace
