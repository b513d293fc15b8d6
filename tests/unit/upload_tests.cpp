// The firmware upload against an in-process stick whose bootloader answers
// from a thread of its own: what goes out, when it goes out again, and when
// the upload stops because the bootloader may have taken a section twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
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
bool askForPacket(FakeStick& s, const Message& token = PAGE_TOKEN) {
  if (!FakeStick::waitForState(4)) return false;
  s.acknowledged(token);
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

// A failed delivery of the start token, a section and the end token (the
// bootloader still heard): each goes out again at its failure, once.
TEST_F(UploadExchangeTest, MessageWhoseDeliveryFailedGoesOutAgain) {
  runBootloader([](FakeStick& s) {
    // Fails message number n, and acknowledges the copy sent again.
    auto failOnce = [&s](size_t n) {
      if (!s.waitForSent(n)) return false;
      s.transmitFailed();
      if (!s.broadcastUntilSent(n + 1)) return false;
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
  EXPECT_EQ(upload_transfer_err, 0);
}

// A completion that reaches the program long after its send, as a busy host
// delivers it: nothing goes out again meanwhile, and the next section only then.
TEST_F(UploadExchangeTest, LateCompletionSendsNothingAgain) {
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !acknowledgeSections(s, 3, 5) || !s.waitForSent(6)) return;
    std::this_thread::sleep_for(300ms);
    s.transmitCompleted();
    finishUpload(s, 7);
  });
  EXPECT_EQ(upload(), CLEAN_OUTPUT);
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, 0);
}

// A stick that still holds a message of its own refuses the section: it goes
// out again once the stick reports the outcome of what it held.
TEST_F(UploadExchangeTest, RefusedSectionGoesOutAgainOnceTheStickIsFree) {
  stick.refuseWhileHolding();
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !acknowledgeSections(s, 3, 6)) return;
    if (!s.waitForSent(7) || !FakeStick::waitForState(5)) return;
    s.holdAnotherAfterTheNextOutcome();
    s.transmitCompleted();  // section 4; section 5 is refused
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (s.acknowledgedRefused().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    s.transmitFailed();  // what the stick held
    finishUpload(s, 8);
  });
  const std::string output = upload();
  EXPECT_EQ(stick.acknowledgedRefused(), std::vector<Message>{first[5]});
  EXPECT_EQ(output,
            std::string(CLEAN_OUTPUT)
                .insert(std::string(CLEAN_OUTPUT).find("curr packet (write) = 1"), "Tranfer in progress\n"));
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, 0);
}

// The last section's acknowledgement lost on the way back, the bootloader
// having taken it: its page token for the next packet shows the packet
// through, and the section is not sent again (it would be taken as the next
// packet's first).
TEST_F(UploadExchangeTest, LastSectionFailedButTakenGoesOnAtTheNextPageToken) {
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !acknowledgeSections(s, 3, 14) || !s.waitForSent(15))
      return;
    s.transmitFailed();
    s.acknowledged(PAGE_TOKEN);
    if (!acknowledgeSections(s, 16, 28) || !FakeStick::waitForState(8)) return;
    s.transmitCompleted();
  });
  EXPECT_EQ(upload(), CLEAN_OUTPUT);
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, 0);
}

// The page token more than a ring period after the failed last section, as
// when the token of the bootloader's next slot was lost too: still within
// the wait, so the section is not sent again. A host so busy that the token
// came after the three periods that the wait lasts tells nothing.
TEST_F(UploadExchangeTest, PageTokenPeriodsAfterAFailedLastSectionGoesOn) {
  std::atomic<bool> tokenLate{false};
  runBootloader([&tokenLate](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !acknowledgeSections(s, 3, 14) || !s.waitForSent(15))
      return;
    s.transmitFailed();
    const auto failed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(31ms);  // a period and a half
    s.acknowledged(PAGE_TOKEN);
    tokenLate = std::chrono::steady_clock::now() - failed > 3 * 20813us;
    if (!acknowledgeSections(s, 16, 28) || !FakeStick::waitForState(8)) return;
    s.transmitCompleted();
  });
  const std::string output = upload();
  if (tokenLate) GTEST_SKIP() << "the page token came after the wait";
  EXPECT_EQ(output, CLEAN_OUTPUT);
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, 0);
}

// The last section lost on the way: no page token follows, and the section
// goes out again; its copy's acknowledgement ends the packet.
TEST_F(UploadExchangeTest, LastSectionLostGoesOutAgainWhenNoPageTokenFollows) {
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !acknowledgeSections(s, 3, 14) || !s.waitForSent(15))
      return;
    s.transmitFailed();
    if (!s.waitForSent(16)) return;
    s.transmitCompleted();
    finishUpload(s, 16);
  });
  EXPECT_EQ(upload(), CLEAN_OUTPUT);
  std::vector<Message> expected = concat({UPLOAD_COMMAND, START_TOKEN}, first);
  expected.push_back(first[12]);
  EXPECT_EQ(stick.acknowledgedSent(), concat(concat(expected, second), {END_TOKEN}));
  EXPECT_EQ(upload_transfer_err, 0);
}

// Before the first page token, a message equal to the PIC id is the PIC id
// sent again, however late it comes; a page token equal to it after the
// first one asks for the next packet.
TEST_F(UploadExchangeTest, PicIdSentAgainLateIsNotTakenForThePageToken) {
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s)) return;
    std::this_thread::sleep_for(200ms);
    s.acknowledged(PIC_ID);
    std::this_thread::sleep_for(200ms);
    if (!askForPacket(s) || !acknowledgeSections(s, 3, 15) || !askForPacket(s, PIC_ID)) return;
    if (!acknowledgeSections(s, 16, 28) || !FakeStick::waitForState(8)) return;
    s.transmitCompleted();
  });
  std::string expected = CLEAN_OUTPUT;
  expected.replace(expected.rfind("#\n"), 2, "!\n");
  EXPECT_EQ(upload(), expected);
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, 0);
}

// A ring that only sends its PIC id again never has a packet sent, and its
// repeats are no answer to the time limit.
TEST_F(UploadExchangeTest, PicIdSentAgainAndAgainSendsNoPacket) {
  std::atomic<unsigned long> answersMeanwhile{0};
  runBootloader([&answersMeanwhile](FakeStick& s) {
    if (!openBootloader(s)) return;
    const unsigned long before = ringAnswers.load();
    for (int k = 0; k < 20; ++k) {
      std::this_thread::sleep_for(20ms);
      s.acknowledged(PIC_ID);
    }
    answersMeanwhile = ringAnswers.load() - before;
    currentState = 9;  // what the time limit does
  });
  upload();
  EXPECT_EQ(stick.acknowledgedSent(), (std::vector<Message>{UPLOAD_COMMAND, START_TOKEN}));
  EXPECT_EQ(answersMeanwhile.load(), 0u);
  EXPECT_EQ(uploadPacketsStarted.load(), 0u);
}

// The page token sent again while the packet's first section goes out is
// used up with it: the next packet waits for its own.
TEST_F(UploadExchangeTest, RepeatedPageTokenDoesNotSendTheNextPacketEarly) {
  std::atomic<size_t> sentWhenAsked{0};
  runBootloader([&sentWhenAsked](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !s.waitForSent(3) || !FakeStick::waitForState(5)) return;
    s.acknowledged(PAGE_TOKEN);
    s.transmitCompleted();
    if (!acknowledgeSections(s, 4, 15) || !FakeStick::waitForState(4)) return;
    std::this_thread::sleep_for(50ms);
    sentWhenAsked = s.acknowledgedSent().size();
    s.acknowledged(PAGE_TOKEN);
    if (!acknowledgeSections(s, 16, 28) || !FakeStick::waitForState(8)) return;
    s.transmitCompleted();
  });
  EXPECT_EQ(upload(), CLEAN_OUTPUT);
  EXPECT_EQ(sentWhenAsked.load(), MESSAGES_BEFORE_PACKETS + SECTIONS);
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
}

// The stick's acknowledgement of the PIC id or of a page token lost on the
// way up: the ring sends it again, and the upload goes on as it was.
TEST_F(UploadExchangeTest, PicIdAndPageTokenSentAgainAreNotTakenForNewRequests) {
  runBootloader([](FakeStick& s) {
    if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return;
    s.transmitCompleted();
    if (!FakeStick::waitForState(2) || !s.broadcastUntilSent(2) || !FakeStick::waitForState(3)) return;
    s.transmitCompleted();
    if (!FakeStick::waitForState(6)) return;
    s.acknowledged(PIC_ID);
    s.acknowledged(PIC_ID);
    if (!FakeStick::waitForState(4)) return;
    std::this_thread::sleep_for(100ms);
    if (!askForPacket(s) || !s.waitForSent(3) || !FakeStick::waitForState(5)) return;
    s.acknowledged(PAGE_TOKEN);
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

// The stick's report of a message sent before the upload (an earlier
// upload's last section, delivered after it stopped) belongs to no send of
// this one.
TEST_F(UploadExchangeTest, OutcomeOfASendBeforeTheUploadAnswersNothing) {
  stick.transmitCompleted();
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
    "was not sent and the bootloader waits for more.\n"
    "The jump at address 0 is in place: run the upload again.\n"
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

// The early page token and the last section's acknowledgement both come
// before the program looks again: the token still stops the upload.
TEST_F(UploadExchangeTest, EarlyPageTokenWithTheLastAcknowledgementStopsTheUpload) {
  stick.duringSend([](FakeStick& s, size_t n) {
    if (n != MESSAGES_BEFORE_PACKETS + SECTIONS) return;
    s.acknowledged(PAGE_TOKEN);
    s.transmitCompleted();
  });
  runBootloader([](FakeStick& s) {
    if (openBootloader(s) && askForPacket(s)) acknowledgeSections(s, 3, 14);
  });
  EXPECT_THAT(upload(), testing::EndsWith(STOPPED_LINES));
  EXPECT_EQ(stick.acknowledgedSent().size(), MESSAGES_BEFORE_PACKETS + SECTIONS);
  EXPECT_EQ(upload_transfer_err, UPLOAD_STOPPED);
}

// A completion while nothing waits for one belongs to no send: the upload
// cannot tell what the ring took, and stops.
TEST_F(UploadExchangeTest, CompletionWithNothingSentStopsTheUpload) {
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s) || !askForPacket(s) || !acknowledgeSections(s, 3, 15) ||
        !FakeStick::waitForState(4))
      return;
    s.transmitCompleted();
  });
  const std::string output = upload();
  EXPECT_THAT(output,
              HasSubstr("Upload stopped in packet 2 of 2: the stick reported an outcome for no message "
                        "sent, so what the ring took cannot be told.\n"));
  EXPECT_THAT(output, Not(HasSubstr("UPLOAD_END_TOKEN")));
  EXPECT_EQ(upload_transfer_err, UPLOAD_STOPPED);
}

// More outcomes than the stick's report queue holds pile up while the
// program is in its send: the oldest are lost, so which outcome is whose
// cannot be told, and the upload stops with the first section.
TEST_F(UploadExchangeTest, OutcomesPilingUpBeyondTheQueueStopTheUpload) {
  stick.duringSend([](FakeStick& s, size_t n) {
    if (n != MESSAGES_BEFORE_PACKETS + 1) return;
    for (int k = 0; k < 65; ++k) s.transmitCompleted();
  });
  runBootloader([](FakeStick& s) {
    if (openBootloader(s)) askForPacket(s);
  });
  const std::string output = upload();
  EXPECT_THAT(output,
              HasSubstr("Upload stopped in packet 1 of 2: the stick reported an outcome for no message "
                        "sent, so what the ring took cannot be told.\n"));
  EXPECT_EQ(stick.acknowledgedSent().size(), MESSAGES_BEFORE_PACKETS + 1);
  EXPECT_EQ(upload_transfer_err, UPLOAD_STOPPED);
}

// No outcome of a send at all: the upload stops after 5 s and sends nothing more.
TEST_F(UploadExchangeTest, SectionWithoutAnyOutcomeStopsTheUploadSlow) {
  runBootloader([](FakeStick& s) {
    if (openBootloader(s) && askForPacket(s)) acknowledgeSections(s, 3, 6);
    FakeStick::waitForState(9, 10s);
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string output = upload();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_THAT(output, HasSubstr("Upload stopped in packet 1 of 2: the stick reported no outcome of a message "
                                "for 5 seconds.\n"));
  EXPECT_EQ(stick.acknowledgedSent(),
            concat({UPLOAD_COMMAND, START_TOKEN}, std::vector<Message>(first.begin(), first.begin() + 5)));
  EXPECT_EQ(upload_transfer_err, UPLOAD_STOPPED);
}

// Every packet acknowledged, the end token's delivery failed and the ring no
// longer heard: it has left its bootloader, which no copy would reach.
TEST_F(UploadExchangeTest, EndTokenFailedWithTheRingGoneEndsUnconfirmed) {
  runBootloader([](FakeStick& s) {
    if (!openBootloader(s)) return;
    for (size_t n = 3; n <= MESSAGES_BEFORE_PACKETS + 2 * SECTIONS; ++n) {
      if ((n - MESSAGES_BEFORE_PACKETS - 1) % SECTIONS == 0 && !askForPacket(s)) return;
      if (!acknowledgeSections(s, n, n)) return;
    }
    if (FakeStick::waitForState(8)) s.transmitFailed();
  });
  const std::string output = upload();
  EXPECT_THAT(output,
              testing::EndsWith("Current state = UPLOAD_WAITING_END_TOKEN_ACK\n"
                                "The ring did not confirm the end token: every packet went through, and "
                                "the ring has most likely left its bootloader for the new program.\n"
                                "Current state = UPLOAD_END_STATE\n"));
  EXPECT_EQ(stick.acknowledgedSent(), cleanExchange());
  EXPECT_EQ(upload_transfer_err, UPLOAD_END_UNCONFIRMED);
}

}  // namespace

// Where the packets of a store erase page 0 and write its jump, counted from 0
// in the sending order; the last of each counts, -1 for none.
TEST(FindPageZeroTest, GivesThePositionsOfTheEraseAndTheJump) {
  struct Case {
    std::vector<std::pair<unsigned, bool>> packets;  // address, erase
    long erase;
    long jump;
  };
  const Case cases[] = {
      {{}, -1, -1},
      {{{0x100, true}, {0x000, true}, {0x100, false}, {0x000, false}}, 1, 3},
      {{{0x000, true}, {0x200, false}}, 0, -1},
      {{{0x200, false}, {0x000, false}}, -1, 1},
      {{{0x000, false}, {0x000, true}, {0x000, false}}, 1, 2},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    PacketStore packets;
    for (const auto& [address, erase] : cases[k].packets) packets.push_back(BTPacket(address, erase));
    const PageZeroPackets found = findPageZero(packets);
    EXPECT_EQ(found.erase, cases[k].erase) << "case " << k;
    EXPECT_EQ(found.jump, cases[k].jump) << "case " << k;
  }
}
