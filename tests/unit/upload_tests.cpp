// The firmware upload against an in-process stick whose bootloader answers
// from a thread of its own: what goes out, when it goes out again, and when
// the upload stops because the bootloader may have taken a section twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "demo.h"
#include "fake_stick.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace std::chrono_literals;

namespace {

const Message UPLOAD_COMMAND{'u', 0, 0, 0, 0, 0, 0, 0};
const Message START_TOKEN{0xC1, 0, 0, 0, 0, 0, 0, 0};
const Message PIC_ID{0x71, 0, 0, 0, 0, 0, 0, 0};
const Message PAGE_TOKEN{0x4B, 0, 0, 0, 0, 0, 0, 0};
const Message END_TOKEN{0x95, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};
constexpr unsigned SECTIONS = 13;
constexpr size_t MESSAGES_BEFORE_PACKETS = 2;  // "u" and the start token

// The 13 sections of a write packet whose data bytes count up from `first`.
std::vector<Message> packetSections(unsigned address, UCHAR first) {
  BTPacket packet(address, false);
  for (unsigned i = 4; i < 100; ++i) packet.data[i] = static_cast<UCHAR>(first + i);
  packet.setCheckSum();
  store.push_back(packet);
  std::vector<Message> sections(SECTIONS, Message{});
  for (unsigned i = 0; i < BTPacket::Size; ++i) sections[i / 8][i % 8] = packet.data[i];
  return sections;
}

std::vector<Message> concat(std::vector<Message> a, const std::vector<Message>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class UploadExchangeTest : public testing::Test {
 protected:
  void SetUp() override {
    resetLinkState();
    first = packetSections(0x000, 0x10);
    second = packetSections(0x100, 0x80);
  }
  void TearDown() override {
    stick.stopRing();
    resetLinkState();
  }

  // Runs the bootloader's script; an upload still going once it has ended is
  // stopped, since it has no time limit of its own.
  void runBootloader(std::function<void(FakeStick&)> script) {
    stick.runRing([script](FakeStick& s) {
      script(s);
      if (!FakeStick::waitForState(9)) currentState = 9;
    });
  }

  std::string upload() {
    globalState = OP_FIRMWARE_UPLOAD;
    currentState = 0;
    CaptureStdout();
    UploadFirmware();
    return GetCapturedStdout();
  }

  // Every message of a clean exchange of both packets, in order.
  std::vector<Message> cleanExchange() const {
    return concat(concat(concat({UPLOAD_COMMAND, START_TOKEN}, first), second), {END_TOKEN});
  }

  std::vector<Message> first, second;
  FakeStick stick;
};

// The ring's side up to the point where the upload waits for the first page
// token; false when the program did not come that far.
bool openBootloader(FakeStick& s) {
  if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return false;
  s.transmitCompleted();
  if (!FakeStick::waitForState(2) || !s.broadcastUntilSent(2) || !FakeStick::waitForState(3)) return false;
  s.transmitCompleted();
  if (!FakeStick::waitForState(6)) return false;
  s.acknowledged(PIC_ID);
  return FakeStick::waitForState(4);
}

// Acknowledges the sections numbered first to last among the messages sent, each once it is sent.
bool acknowledgeSections(FakeStick& s, size_t first, size_t last) {
  for (size_t n = first; n <= last; ++n) {
    if (!s.waitForSent(n) || !FakeStick::waitForState(5)) return false;
    s.transmitCompleted();
  }
  return true;
}

// A page token, once the upload waits for one.
bool askForPacket(FakeStick& s) {
  if (!FakeStick::waitForState(4)) return false;
  s.acknowledged(PAGE_TOKEN);
  return true;
}

// The rest of a clean exchange from message number `from`: a page token
// before each packet, each section acknowledged, then the end token.
void finishUpload(FakeStick& s, size_t from) {
  for (size_t n = from; n <= MESSAGES_BEFORE_PACKETS + 2 * SECTIONS; ++n) {
    if ((n - MESSAGES_BEFORE_PACKETS - 1) % SECTIONS == 0 && !askForPacket(s)) return;
    if (!acknowledgeSections(s, n, n)) return;
  }
  if (FakeStick::waitForState(8)) s.transmitCompleted();
}

const char* const CLEAN_OUTPUT =
    "curr packet (write) = 0\n"
    "Current state = UPLOAD_WAITING_BROADCAST\n"
    "Current state = UPLOAD_WAITING_COMMAND_ACK\n"
    "Current state = UPLOAD_WAITING_BROADCAST_BOOTLOADER\n"
    "Current state = UPLOAD_WAITING_START_TOKEN_ACK\n"
    "Current state = UPLOAD_WAITING_PIC_ID\n"
    "Received: 0x71\nReceived: 0x00\nReceived: 0x00\nReceived: 0x00\n"
    "Received: 0x00\nReceived: 0x00\nReceived: 0x00\nReceived: 0x00\n"
    "pic id received correctly!\n"
    "Current state = UPLOAD_WAITING_PAGE_TOKEN\n"
    "#\n"
    "Current state = UPLOAD_WAITING_SECTION_ACK\n"
    "curr packet (write) = 1\n"
    "Current state = UPLOAD_WAITING_PAGE_TOKEN\n"
    "#\n"
    "Current state = UPLOAD_WAITING_SECTION_ACK\n"
    "Current state = UPLOAD_END_TOKEN\n"
    "Current state = UPLOAD_WAITING_END_TOKEN_ACK\n"
    "Current state = UPLOAD_END_STATE\n";

// An acknowledgement that comes within the wait ends it: nothing goes out twice.
TEST_F(UploadExchangeTest, PromptAcknowledgementsSendEachMessageOnce) {
  runBootloader([](FakeStick& s) {
    if (openBootloader(s)) finishUpload(s, 3);
  });
  EXPECT_EQ(upload(), CLEAN_OUTPUT);
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(currentState.load(), 9);
  EXPECT_EQ(upload_transfer_err, 0);
}

// A failed delivery of the start token, a section and the end token: each
// goes out again once its acknowledgement stayed away for the whole 100 ms.
TEST_F(UploadExchangeTest, MessageWhoseAcknowledgementStaysAwayGoesOutAgainAfterTheWait) {
  runBootloader([](FakeStick& s) {
    // Fails message number n, and acknowledges the copy sent again.
    auto failOnce = [&s](size_t n) {
      if (!s.waitForSent(n)) return false;
      s.transmitFailed();
      if (!s.waitForSent(n + 1)) return false;
      s.transmitCompleted();
      return true;
    };
    if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return;
    s.transmitCompleted();
    if (!FakeStick::waitForState(2) || !s.broadcastUntilSent(2) || !FakeStick::waitForState(3)) return;
    if (!failOnce(2) || !FakeStick::waitForState(6)) return;
    s.acknowledged(PIC_ID);
    if (!askForPacket(s) || !acknowledgeSections(s, 4, 8) || !failOnce(9)) return;
    if (!acknowledgeSections(s, 11, 17)) return;
    if (!askForPacket(s) || !acknowledgeSections(s, 18, 30) || !FakeStick::waitForState(8)) return;
    failOnce(31);
  });
  EXPECT_EQ(upload(), CLEAN_OUTPUT);
  std::vector<Message> expected{UPLOAD_COMMAND, START_TOKEN, START_TOKEN};
  expected.insert(expected.end(), first.begin(), first.begin() + 6);
  expected.push_back(first[5]);
  expected.insert(expected.end(), first.begin() + 6, first.end());
  expected = concat(concat(expected, second), {END_TOKEN, END_TOKEN});
  EXPECT_EQ(stick.acknowledgedSent(), expected);
  const std::vector<std::chrono::steady_clock::time_point> sentAt = stick.acknowledgedSentAt();
  ASSERT_EQ(sentAt.size(), expected.size());
  for (size_t again : {2u, 9u, 31u})
    EXPECT_GE(sentAt[again] - sentAt[again - 1], 100ms) << "message " << again;
  EXPECT_EQ(upload_transfer_err, 0);
}

// A real stick holds an acknowledged message until its outcome and refuses
// one sent meanwhile: the refused copy is not counted on, the held one's
// acknowledgement goes on with the upload.
TEST_F(UploadExchangeTest, CopyRefusedWhileTheStickHoldsTheMessageIsNotCountedOn) {
  stick.refuseWhileHolding();
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !acknowledgeSections(s, 3, 6) || !s.waitForSent(7)) return;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (s.acknowledgedRefused().size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    s.transmitCompleted();
    finishUpload(s, 8);
  });
  const std::string output = upload();
  // Two copies at least, one every 100 ms, each refused and reported.
  const std::vector<Message> refused = stick.acknowledgedRefused();
  ASSERT_GE(refused.size(), 2u);
  EXPECT_EQ(refused, std::vector<Message>(refused.size(), first[4]));
  std::string refusals;
  for (size_t k = 0; k < refused.size(); ++k) refusals += "Tranfer in progress\n";
  EXPECT_EQ(
      output,
      std::string(CLEAN_OUTPUT).insert(std::string(CLEAN_OUTPUT).find("curr packet (write) = 1"), refusals));
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, 0);
}

// The stick's acknowledgement of the PIC id or of a page token lost on the
// way up: the ring sends it again, and the upload goes on as it was.
TEST_F(UploadExchangeTest, PicIdAndPageTokenSentAgainAreNotTakenForNewRequests) {
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s)) return;
    s.acknowledged(PIC_ID);
    std::this_thread::sleep_for(20ms);
    if (!askForPacket(s) || !s.waitForSent(3) || !FakeStick::waitForState(5)) return;
    s.acknowledged(PAGE_TOKEN);
    std::this_thread::sleep_for(20ms);
    s.acknowledged(PAGE_TOKEN);
    s.transmitCompleted();
    finishUpload(s, 4);
  });
  EXPECT_EQ(upload(), CLEAN_OUTPUT);
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, 0);
}

// A ring message left from before, here the page token that the bootloader
// sends after the last packet of an earlier upload, answers no start token.
TEST_F(UploadExchangeTest, MessageFromBeforeTheStartTokenIsNotTakenForThePicId) {
  globalState = OP_FIRMWARE_UPLOAD;
  stick.acknowledged(PAGE_TOKEN);
  runBootloader([](FakeStick& s) {
    if (openBootloader(s)) finishUpload(s, 3);
  });
  EXPECT_EQ(upload(), CLEAN_OUTPUT);
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, 0);
}

const char* const STOPPED_LINES =
    "Upload stopped in packet 1 of 2: the ring asked for the next packet before this one was through, so its "
    "bootloader may have taken a section twice.\n"
    "The ring now holds the first 0 packets as sent; packet 1 may be rejected or written wrongly, the rest "
    "was "
    "not sent and the bootloader waits for more. Run the upload again.\n"
    "Current state = UPLOAD_END_STATE\n";

// A page token while the sections of a packet still go out: the bootloader
// has its 13 messages, one of them a section taken twice. Nothing more is sent.
struct EarlyTokenCase {
  const char* name;
  size_t acknowledged;       // sections acknowledged before the token comes
  bool lastAcknowledgedToo;  // the last section's acknowledgement follows the token at once
};

std::ostream& operator<<(std::ostream& out, const EarlyTokenCase& c) { return out << c.name; }

class EarlyPageTokenTest : public UploadExchangeTest, public testing::WithParamInterface<EarlyTokenCase> {};

TEST_P(EarlyPageTokenTest, StopsTheUploadAsAFailure) {
  const EarlyTokenCase& c = GetParam();
  runBootloader([&c](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !acknowledgeSections(s, 3, 2 + c.acknowledged)) return;
    if (!s.waitForSent(3 + c.acknowledged)) return;
    s.acknowledged(PAGE_TOKEN);
    if (c.lastAcknowledgedToo) s.transmitCompleted();
  });
  const std::string output = upload();
  EXPECT_THAT(output, testing::EndsWith(STOPPED_LINES));
  EXPECT_THAT(output, Not(HasSubstr("UPLOAD_END_TOKEN")));
  EXPECT_EQ(stick.acknowledgedSent(),
            concat({UPLOAD_COMMAND, START_TOKEN},
                   std::vector<Message>(first.begin(), first.begin() + c.acknowledged + 1)));
  EXPECT_EQ(currentState.load(), 9);
  EXPECT_EQ(upload_transfer_err, UPLOAD_STOPPED);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyPageTokenTest,
                         testing::Values(EarlyTokenCase{"WhileTheSecondSectionWaits", 1, false},
                                         EarlyTokenCase{"WhileTheSeventhSectionWaits", 6, false},
                                         EarlyTokenCase{"RightBeforeTheLastAcknowledgement", 12, true}),
                         [](const testing::TestParamInfo<EarlyTokenCase>& info) { return info.param.name; });

}  // namespace
