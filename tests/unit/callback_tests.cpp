// The channel event handler and the response handler, driven directly with
// crafted buffers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo.h"
#include "fake_stick.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct RaisedFlags {
  bool broadcast, commandAck, dataAck, ackData, burst, burstStart;
  bool operator==(const RaisedFlags& o) const {
    return broadcast == o.broadcast && commandAck == o.commandAck && dataAck == o.dataAck &&
           ackData == o.ackData && burst == o.burst && burstStart == o.burstStart;
  }
};

std::ostream& operator<<(std::ostream& out, const RaisedFlags& f) {
  return out << "{broadcast " << f.broadcast << ", commandAck " << f.commandAck << ", dataAck " << f.dataAck
             << ", ackData " << f.ackData << ", burst " << f.burst << ", burstStart " << f.burstStart << "}";
}

RaisedFlags raisedFlags() {
  return {broadcastReceived != 0, ackForCommandReceived != 0, ackForDataReceived != 0,
          ackDataReceived != 0,   burstDataRecv != 0,         burstStarted != 0};
}

constexpr RaisedFlags NONE{false, false, false, false, false, false};
constexpr RaisedFlags BROADCAST{true, false, false, false, false, false};
constexpr RaisedFlags COMMAND_ACK{false, true, false, false, false, false};
constexpr RaisedFlags DATA_ACK{false, false, true, false, false, false};
constexpr RaisedFlags ACK_DATA{false, false, false, true, false, false};
constexpr RaisedFlags BURST{false, false, false, false, true, false};
constexpr RaisedFlags BURST_START{false, false, false, false, false, true};

struct DispatchCase {
  UCHAR event;
  UCHAR selector;
  UCHAR state;
  RaisedFlags expected;
};

std::ostream& operator<<(std::ostream& out, const DispatchCase& c) {
  return out << "event 0x" << std::hex << int(c.event) << std::dec << ", selector " << int(c.selector)
             << ", state " << int(c.state);
}

class CallbackTest : public testing::Test {
 protected:
  void SetUp() override { resetLinkState(); }
  void TearDown() override { resetLinkState(); }
  FakeStick stick;
};

class DispatchTest : public CallbackTest, public testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, RaisesOnlyTheFlagOfItsEvent) {
  const DispatchCase& c = GetParam();
  globalState = c.selector;
  currentState = c.state;
  // Under OP_HISTORY the message below is a repeated section (5 while 6 is
  // expected): nothing is stored and the state stays.
  currentHistSection = 6;
  CaptureStdout();
  stick.channelEvent(c.event, {0, 5, 1, 2, 3, 4, 5, 6, 7});
  GetCapturedStdout();
  EXPECT_EQ(raisedFlags(), c.expected);
  EXPECT_EQ(numHistorySections.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EventSelectorState, DispatchTest,
    testing::Values(
        // A broadcast is heard whatever the operation.
        DispatchCase{EVENT_RX_BROADCAST, 0, 0, BROADCAST}, DispatchCase{EVENT_RX_BROADCAST, 3, 2, BROADCAST},
        DispatchCase{EVENT_RX_BROADCAST, 8, 0, BROADCAST},
        // Acknowledged messages from the ring, by selector.
        DispatchCase{EVENT_RX_ACKNOWLEDGED, 0, 0, NONE}, DispatchCase{EVENT_RX_ACKNOWLEDGED, 1, 3, ACK_DATA},
        DispatchCase{EVENT_RX_ACKNOWLEDGED, 2, 2, ACK_DATA}, DispatchCase{EVENT_RX_ACKNOWLEDGED, 3, 0, NONE},
        DispatchCase{EVENT_RX_ACKNOWLEDGED, 4, 2, NONE}, DispatchCase{EVENT_RX_ACKNOWLEDGED, 5, 2, ACK_DATA},
        DispatchCase{EVENT_RX_ACKNOWLEDGED, 6, 4, ACK_DATA},
        DispatchCase{EVENT_RX_ACKNOWLEDGED, 7, 0, ACK_DATA}, DispatchCase{EVENT_RX_ACKNOWLEDGED, 8, 0, NONE},
        // Burst packets count only under OP_HISTORY.
        DispatchCase{EVENT_RX_BURST_PACKET, 1, 2, BURST}, DispatchCase{EVENT_RX_BURST_PACKET, 2, 2, NONE},
        DispatchCase{EVENT_RX_BURST_PACKET, 0, 0, NONE},
        // Completed transmissions, by selector and state.
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 1, 1, COMMAND_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 2, 1, COMMAND_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 3, 1, COMMAND_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 4, 1, COMMAND_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 4, 2, DATA_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 5, 1, COMMAND_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 6, 1, COMMAND_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 6, 3, DATA_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 6, 5, DATA_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 6, 8, DATA_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 7, 1, COMMAND_ACK},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 1, 0, NONE},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 6, 4, NONE},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 5, 2, NONE},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 0, 1, NONE},
        DispatchCase{EVENT_TRANSFER_TX_COMPLETED, 8, 1, NONE},
        // Everything else raises nothing, burst start aside.
        DispatchCase{EVENT_TRANSFER_TX_START, 0, 0, BURST_START},
        DispatchCase{EVENT_RX_SEARCH_TIMEOUT, 1, 3, NONE}, DispatchCase{EVENT_TRANSFER_TX_FAILED, 1, 1, NONE},
        DispatchCase{EVENT_TRANSFER_RX_FAILED, 1, 2, NONE},
        DispatchCase{EVENT_RX_EXT_ACKNOWLEDGED, 1, 3, NONE},
        DispatchCase{EVENT_RX_FLAG_ACKNOWLEDGED, 1, 3, NONE},
        DispatchCase{EVENT_RX_EXT_BROADCAST, 1, 0, NONE},
        DispatchCase{EVENT_RX_FLAG_BURST_PACKET, 1, 2, NONE}, DispatchCase{0x55, 1, 3, NONE}));

class HistoryIntakeTest : public CallbackTest {
 protected:
  void SetUp() override {
    CallbackTest::SetUp();
    globalState = OP_HISTORY;
    currentState = 3;
  }

  // Sends a section whose seven bytes are seq, seq+1, ..., seq+6.
  void section(unsigned sequence) {
    std::vector<UCHAR> bytes{0, static_cast<UCHAR>(sequence)};
    for (unsigned b = 0; b < 7; ++b) bytes.push_back(static_cast<UCHAR>(sequence + b));
    ackDataReceived = 0;
    stick.channelEvent(EVENT_RX_ACKNOWLEDGED, bytes);
  }

  std::vector<unsigned> stored(unsigned from, unsigned count) {
    std::vector<unsigned> bytes;
    for (unsigned i = from; i < from + count; ++i) bytes.push_back(historyData[i].load());
    return bytes;
  }
};

TEST_F(HistoryIntakeTest, SectionsInOrderFillTheStore) {
  for (unsigned s = 0; s < 3; ++s) section(s);
  EXPECT_EQ(numHistorySections.load(), 3u);
  EXPECT_EQ(currentHistSection.load(), 3u);
  EXPECT_EQ(stored(0, 21),
            (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ackDataReceived.load(), 1);
}

TEST_F(HistoryIntakeTest, RepeatedSectionIsCountedNotStored) {
  section(0);
  section(1);
  section(0);
  EXPECT_EQ(numHistorySections.load(), 2u);
  EXPECT_EQ(histPacketLost.load(), 1u);
  EXPECT_EQ(ackDataReceived.load(), 1);
  EXPECT_EQ(stored(14, 7), std::vector<unsigned>(7, 0));
  EXPECT_EQ(currentState.load(), 3);
}

TEST_F(HistoryIntakeTest, GapEndsTheDownload) {
  section(0);
  CaptureStdout();
  section(2);
  EXPECT_EQ(GetCapturedStdout(), "Transfer error! Try again...\n");
  EXPECT_EQ(currentState.load(), HISTORY_END_STATE);
  EXPECT_EQ(history_transfer_err.load(), 1);
  EXPECT_EQ(numHistorySections.load(), 1u);
  EXPECT_EQ(currentHistSection.load(), 1u);
  EXPECT_EQ(ackDataReceived.load(), 1);
  EXPECT_EQ(stored(7, 7), std::vector<unsigned>(7, 0));
}

TEST_F(HistoryIntakeTest, SequenceNumbersWrapAt256) {
  for (unsigned s = 0; s < 256; ++s) section(s);
  EXPECT_EQ(currentHistSection.load(), 0u);
  EXPECT_EQ(numHistorySections.load(), 256u);
  section(0);
  EXPECT_EQ(stored(1792, 7), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6}));
}

// A section one below the expected number is the last one sent again (its
// acknowledgement was lost), also across the wrap; anything further ahead is a gap.
struct WrapCase {
  unsigned accepted;  // sections taken in order first
  unsigned sequence;
  bool repeat;
};

std::ostream& operator<<(std::ostream& out, const WrapCase& c) {
  return out << c.accepted << " accepted, then " << c.sequence;
}

class WrapTest : public HistoryIntakeTest, public testing::WithParamInterface<WrapCase> {};

TEST_P(WrapTest, OneBelowTheExpectedNumberIsARepeat) {
  const WrapCase& c = GetParam();
  for (unsigned s = 0; s < c.accepted; ++s) section(s % 256);
  CaptureStdout();
  section(c.sequence);
  EXPECT_EQ(GetCapturedStdout(), c.repeat ? "" : "Transfer error! Try again...\n");
  EXPECT_EQ(numHistorySections.load(), c.accepted);
  EXPECT_EQ(currentHistSection.load(), c.accepted % 256);
  EXPECT_EQ(histPacketLost.load(), c.repeat ? 1u : 0u);
  EXPECT_EQ(history_transfer_err.load(), c.repeat ? 0 : 1);
  EXPECT_EQ(currentState.load(), c.repeat ? 3 : HISTORY_END_STATE);
  EXPECT_EQ(stored(7 * c.accepted, 7), std::vector<unsigned>(7, 0));
  EXPECT_EQ(ackDataReceived.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sequences, WrapTest,
                         testing::Values(WrapCase{256, 255, true}, WrapCase{512, 255, true},
                                         WrapCase{256, 254, false}, WrapCase{257, 0, true},
                                         WrapCase{257, 255, false}, WrapCase{1, 0, true},
                                         WrapCase{255, 254, true}, WrapCase{0, 255, false},
                                         WrapCase{256, 1, false}));

TEST_F(HistoryIntakeTest, FullStoreTakesNoFurtherSection) {
  for (unsigned s = 0; s < HISTORY_SECTIONS; ++s) section(s % 256);
  ASSERT_EQ(numHistorySections.load(), HISTORY_SECTIONS);
  ASSERT_EQ(currentHistSection.load(), 35u);
  const std::vector<unsigned> last = stored(HISTORY_BYTES - 7, 7);
  // The next one in order, the one after it, one far ahead and a repeat:
  // none is stored, none is taken for a gap or a repeat.
  CaptureStdout();
  for (unsigned sequence : {35u, 36u, 37u, 200u, 34u}) section(sequence);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(numHistorySections.load(), HISTORY_SECTIONS);
  EXPECT_EQ(stored(HISTORY_BYTES - 7, 7), last);
  EXPECT_EQ(currentState.load(), 3);
  EXPECT_EQ(history_transfer_err.load(), 0);
  EXPECT_EQ(histPacketLost.load(), 0u);
  EXPECT_EQ(commNotGoodCounter.load(), 0);
  EXPECT_EQ(ackDataReceived.load(), 1);
}

TEST_F(HistoryIntakeTest, ProximityWarningAfterThreeRepeatsUntilASectionIsAccepted) {
  const std::string warning = "communication not good, please bring the ring near the ant usb stick...\n";
  section(0);
  section(1);
  CaptureStdout();
  for (int i = 0; i < 3; ++i) section(0);
  EXPECT_EQ(GetCapturedStdout(), "");
  CaptureStdout();
  section(0);
  section(0);
  EXPECT_EQ(GetCapturedStdout(), warning + warning);
  EXPECT_EQ(commNotGoodCounter.load(), 3);
  section(2);
  EXPECT_EQ(commNotGoodCounter.load(), 0);
  CaptureStdout();
  for (int i = 0; i < 3; ++i) section(0);
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(CallbackTest, FailedReceptionsAreCounted) {
  stick.channelEvent(EVENT_RX_FAIL);
  stick.channelEvent(EVENT_RX_FAIL);
  EXPECT_EQ(histPacketLost.load(), 2u);
}

// The detailed display is off until the history download and the spinner
// starts at its first sign: these need the program's state at start, and the
// AtProgramStart at the end of their names gives each a process of its own.
TEST_F(CallbackTest, TransmitEventsBroadcastACounterAndTurnTheSpinnerAtProgramStart) {
  CaptureStdout();
  for (int i = 0; i < 5; ++i) stick.channelEvent(EVENT_TX);
  EXPECT_EQ(GetCapturedStdout(), "Tx: |\rTx: /\rTx: -\rTx: \\\rTx: |\r");
  CaptureStdout();
  for (int i = 0; i < 256; ++i) stick.channelEvent(EVENT_TX);
  GetCapturedStdout();
  const std::vector<Message> sent = stick.broadcastsSent();
  ASSERT_EQ(sent.size(), 261u);
  EXPECT_EQ(sent[1][0], static_cast<UCHAR>(sent[0][0] + 1));
  EXPECT_EQ(sent[256][0], sent[0][0]);
  for (const Message& m : sent)
    EXPECT_EQ(std::vector<UCHAR>(m.begin() + 1, m.end()), std::vector<UCHAR>(7, 0));
}

TEST_F(CallbackTest, IdentityFormsPrintNothingWhileTheDisplayIsOffAtProgramStart) {
  CaptureStdout();
  stick.channelEvent(EVENT_RX_EXT_BROADCAST, {0, 1, 2, 3, 4});
  stick.channelEvent(EVENT_RX_FLAG_BROADCAST, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 1, 2, 3, 4});
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(CallbackTest, BurstReceiveFailurePrintsItsSequenceNumber) {
  CaptureStdout();
  stick.channelEvent(EVENT_TRANSFER_RX_FAILED, {0x60});
  EXPECT_EQ(GetCapturedStdout(), "Burst recieve has failed\nSeq. num = 0x003\n");
}

TEST_F(CallbackTest, ClosedChannelIsUnassigned) {
  stick.channelEvent(EVENT_CHANNEL_CLOSED);
  EXPECT_THAT(stick.calls(), testing::Contains("unassign"));
}

struct ResponseCase {
  const char* name;
  UCHAR messageId;
  std::vector<UCHAR> bytes;
  std::string expected;
};

std::ostream& operator<<(std::ostream& out, const ResponseCase& c) { return out << c.name; }

class ResponseTest : public CallbackTest, public testing::WithParamInterface<ResponseCase> {};

TEST_P(ResponseTest, PrintsWhatTheStickSays) {
  const ResponseCase& c = GetParam();
  CaptureStdout();
  stick.response(c.messageId, c.bytes);
  EXPECT_EQ(GetCapturedStdout(), c.expected);
}

const std::string allStandard =
    "CAPABILITIES_NO_RX_CHANNELS\nCAPABILITIES_NO_TX_CHANNELS\nCAPABILITIES_NO_RX_MESSAGES\n"
    "CAPABILITIES_NO_TX_MESSAGES\nCAPABILITIES_NO_ACKD_MESSAGES\nCAPABILITIES_NO_BURST_TRANSFER\n";

INSTANTIATE_TEST_SUITE_P(
    Messages, ResponseTest,
    testing::Values(
        ResponseCase{"AssignAnswered", MESG_RESPONSE_EVENT_ID, {0, 0x42, 0}, ""},
        ResponseCase{"OpenAnswered", MESG_RESPONSE_EVENT_ID, {0, 0x4B, 0}, ""},
        ResponseCase{"UnassignAnswered", MESG_RESPONSE_EVENT_ID, {0, 0x41, 0}, ""},
        ResponseCase{"ExtendedEnabled", MESG_RESPONSE_EVENT_ID, {0, 0x66, 0}, "Extended messages enabled\n"},
        ResponseCase{"WrongState", MESG_RESPONSE_EVENT_ID, {0, 0x4B, 0x15}, "Channel in wrong state\n"},
        ResponseCase{"NotOpened", MESG_RESPONSE_EVENT_ID, {0, 0x4C, 0x16}, "Channel not opened\n"},
        ResponseCase{"IdNotSet", MESG_RESPONSE_EVENT_ID, {0, 0x4B, 0x18}, "Channel ID not set\n"},
        ResponseCase{"CloseAll", MESG_RESPONSE_EVENT_ID, {0, 0x4B, 0x19}, "Close all channels\n"},
        ResponseCase{"InProgress", MESG_RESPONSE_EVENT_ID, {0, 0x50, 0x1F}, "Tranfer in progress\n"},
        ResponseCase{
            "SequenceError", MESG_RESPONSE_EVENT_ID, {0, 0x50, 0x20}, "Transfer sequence number error\n"},
        ResponseCase{"InError", MESG_RESPONSE_EVENT_ID, {0, 0x50, 0x21}, "Transfer in error\n"},
        ResponseCase{"InvalidMessage", MESG_RESPONSE_EVENT_ID, {0, 0x4B, 0x28}, "Invalid message\n"},
        ResponseCase{"InvalidNetwork", MESG_RESPONSE_EVENT_ID, {0, 0x46, 0x29}, "Invalid network number\n"},
        ResponseCase{"InvalidList", MESG_RESPONSE_EVENT_ID, {0, 0x5A, 0x30}, "Invalid list ID\n"},
        ResponseCase{
            "InvalidScan", MESG_RESPONSE_EVENT_ID, {0, 0x5B, 0x31}, "Invalid Scanning transmit channel\n"},
        ResponseCase{
            "InvalidParameter", MESG_RESPONSE_EVENT_ID, {0, 0x42, 0x33}, "Invalid parameter provided\n"},
        ResponseCase{"QueueOverflow", MESG_RESPONSE_EVENT_ID, {0, 0x4E, 0x35}, "Queue overflow\n"},
        ResponseCase{
            "UnknownCode", MESG_RESPONSE_EVENT_ID, {0, 0x4B, 0x17}, "Unknown Error Code 23 to message 75\n"},
        ResponseCase{"CodeAboveTable",
                     MESG_RESPONSE_EVENT_ID,
                     {0, 0x42, 0x36},
                     "Unknown Error Code 54 to message 66\n"},
        ResponseCase{"Version", MESG_VERSION_ID, {'A', 'P', '2', 0, 'x'}, "VERSION: AP2\n"},
        ResponseCase{"VersionWithoutEnd", MESG_VERSION_ID, std::vector<UCHAR>(20, 'v'),
                     "VERSION: " + std::string(20, 'v') + "\n"},
        ResponseCase{"ChannelId", MESG_CHANNEL_ID_ID, {0, 0x34, 0x12, 0x81, 5}, "CHANNEL ID: (4660/129/5)\n"},
        ResponseCase{"StatusTracking",
                     MESG_CHANNEL_STATUS_ID,
                     {0, 0x83},
                     "Got Status\nSTATUS: STATUS_TRACKING_CHANNEL\n"},
        ResponseCase{"StatusUnassigned",
                     MESG_CHANNEL_STATUS_ID,
                     {0, 0x04},
                     "Got Status\nSTATUS: STATUS_UNASSIGNED_CHANNEL\n"},
        ResponseCase{"StatusSearching",
                     MESG_CHANNEL_STATUS_ID,
                     {0, 0x02},
                     "Got Status\nSTATUS: STATUS_SEARCHING_CHANNEL\n"},
        ResponseCase{"CapabilitiesNone",
                     MESG_CAPABILITIES_ID,
                     {8, 3, 0xC0, 0, 0},
                     "CAPABILITIES:\n   Max ANT Channels: 8\n   Max ANT Networks: 3\nStandard Options:\n"
                     "Advanced Options:\nAdvanced 2 Options 1:\n"},
        ResponseCase{
            "CapabilitiesAll",
            MESG_CAPABILITIES_ID,
            {1, 1, 0xFF, 0xFF, 0xFF},
            "CAPABILITIES:\n   Max ANT Channels: 1\n   Max ANT Networks: 1\nStandard Options:\n" +
                allStandard +
                "Advanced Options:\nCAPABILITIES_OVERUN_UNDERRUN\nCAPABILITIES_NETWORK_ENABLED\n"
                "CAPABILITIES_AP1_VERSION_2\nCAPABILITIES_SERIAL_NUMBER_ENABLED\n"
                "CAPABILITIES_PER_CHANNEL_TX_POWER_ENABLED\nCAPABILITIES_LOW_PRIORITY_SEARCH_ENABLED\n"
                "CAPABILITIES_SCRIPT_ENABLED\nCAPABILITIES_SEARCH_LIST_ENABLED\n"
                "Advanced 2 Options 1:\nCAPABILITIES_LED_ENABLED\nCAPABILITIES_EXT_MESSAGE_ENABLED\n"
                "CAPABILITIES_SCAN_MODE_ENABLED\nCAPABILITIES_RESERVED\nCAPABILITIES_PROX_SEARCH_ENABLED\n"
                "CAPABILITIES_EXT_ASSIGN_ENABLED\nCAPABILITIES_FREE_1\nCAPABILITIES_FIT1_ENABLED\n"},
        ResponseCase{"CapabilitiesSomeBits",
                     MESG_CAPABILITIES_ID,
                     {4, 2, 0x21, 0x02, 0x80},
                     "CAPABILITIES:\n   Max ANT Channels: 4\n   Max ANT Networks: 2\nStandard Options:\n"
                     "CAPABILITIES_NO_RX_CHANNELS\nCAPABILITIES_NO_BURST_TRANSFER\nAdvanced Options:\n"
                     "CAPABILITIES_NETWORK_ENABLED\nAdvanced 2 Options 1:\nCAPABILITIES_FIT1_ENABLED\n"},
        ResponseCase{"Startup", MESG_STARTUP_MESG_ID, {0x20}, ""},
        ResponseCase{"OtherId", 0x99, {1, 2, 3}, ""}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

TEST(LinkStateAtStart, ParamsBufferHoldsOneToEight) {
  EXPECT_EQ(std::vector<UCHAR>(aucParamsBuffer, aucParamsBuffer + 8),
            (std::vector<UCHAR>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
