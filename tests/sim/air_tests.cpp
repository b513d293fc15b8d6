// The radio between stick and ring, in radio time: when the stick hears the
// ring, one message per period, replies in the next slot, losses.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_driver.h"

namespace {

constexpr Ticks SEARCH_TIMEOUT = 12 * TICKS_PER_SECOND * 5 / 2;

unsigned countData(const std::vector<StickMessage>& said, UCHAR id) {
  return static_cast<unsigned>(
      std::count_if(said.begin(), said.end(), [id](const StickMessage& m) { return m.id == id; }));
}

unsigned countEvents(const std::vector<StickMessage>& said, UCHAR code) {
  return static_cast<unsigned>(
      std::count_if(said.begin(), said.end(), [code](const StickMessage& m) { return isEvent(m, code); }));
}

class OneMessagePerPeriod : public testing::TestWithParam<int> {};

TEST_P(OneMessagePerPeriod, OnceTheRingIsFound) {
  SimDriver driver;
  const int mode = GetParam();
  if (mode == 1) {
    // Wake the ring so that it goes over to its transfer network.
    driver.configure(2);
    driver.until(MESG_BROADCAST_DATA_ID);
    driver.sendAcknowledged(command('h'));
    driver.slot();
  }
  driver.configure(mode);
  driver.until(MESG_BROADCAST_DATA_ID);
  const USHORT period = driver.setup(mode).period;
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(driver.run(period - 1).empty());
    const std::vector<StickMessage> said = driver.run(1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].id, MESG_BROADCAST_DATA_ID);
    EXPECT_EQ(said[0].data[0], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Networks, OneMessagePerPeriod, testing::Values(1, 2));

struct Mismatch {
  const char* name;
  void (*change)(SimDriver::Setup&);
};

std::ostream& operator<<(std::ostream& out, const Mismatch& m) { return out << m.name; }

class AChannelThatDoesNotMatch : public testing::TestWithParam<Mismatch> {};

TEST_P(AChannelThatDoesNotMatch, NeverHearsTheRingAndTimesOut) {
  SimDriver driver;
  SimDriver::Setup setup = driver.setup(2);
  GetParam().change(setup);
  driver.configure(setup);
  const std::vector<StickMessage> searching = driver.run(SEARCH_TIMEOUT - 1);
  EXPECT_EQ(countData(searching, MESG_BROADCAST_DATA_ID), 0u);
  EXPECT_EQ(countEvents(searching, EVENT_RX_SEARCH_TIMEOUT), 0u);
  const std::vector<StickMessage> end = driver.run(1);
  ASSERT_EQ(end.size(), 2u);
  EXPECT_TRUE(isEvent(end[0], EVENT_RX_SEARCH_TIMEOUT));
  EXPECT_TRUE(isEvent(end[1], EVENT_CHANNEL_CLOSED));
  EXPECT_EQ(driver.sim.stick().status(0), ChannelStatus::Assigned);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AChannelThatDoesNotMatch,
    testing::Values(
        Mismatch{"NetworkKey", [](SimDriver::Setup& s) { s.key[3] ^= 0x01; }},
        Mismatch{"Frequency", [](SimDriver::Setup& s) { s.rfFrequency = 0x42; }},
        Mismatch{"DeviceType", [](SimDriver::Setup& s) { s.deviceType = RING_TRANSFER_DEVICE_TYPE; }},
        Mismatch{"Period", [](SimDriver::Setup& s) { s.period = RING_TRANSFER_PERIOD; }},
        Mismatch{"DeviceNumber", [](SimDriver::Setup& s) { s.deviceNumber = RING_DEVICE_NUMBER + 1; }},
        Mismatch{"TransmissionType", [](SimDriver::Setup& s) { s.transmissionType = 7; }}),
    [](const testing::TestParamInfo<Mismatch>& info) { return std::string(info.param.name); });

TEST(Air, TheRingsOwnChannelIdMatchesToo) {
  SimDriver driver;
  SimDriver::Setup setup = driver.setup(2);
  setup.deviceNumber = RING_DEVICE_NUMBER;
  setup.transmissionType = RING_TRANSMISSION_TYPE;
  driver.configure(setup);
  driver.until(MESG_BROADCAST_DATA_ID, 2);
}

TEST(Air, ATrackingChannelThatLosesTheRingSearchesAgainThenCloses) {
  SimDriver driver("transferwait=600000");
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('h'));  // the ring leaves the wake-up network
  EXPECT_EQ(countEvents(driver.slot(), EVENT_TRANSFER_TX_COMPLETED), 1u);
  // At about 4 messages a second, two seconds of missed messages: 7 failures, then back to search.
  for (int i = 0; i < 7; ++i) {
    const std::vector<StickMessage> said = driver.run(RING_WAKE_UP_PERIOD);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(isEvent(said[0], EVENT_RX_FAIL));
  }
  const std::vector<StickMessage> lost = driver.run(RING_WAKE_UP_PERIOD);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_TRUE(isEvent(lost[0], EVENT_RX_FAIL_GO_TO_SEARCH));
  EXPECT_EQ(driver.sim.stick().status(0), ChannelStatus::Searching);
  EXPECT_TRUE(driver.run(SEARCH_TIMEOUT - 1).empty());
  const std::vector<StickMessage> end = driver.run(1);
  ASSERT_EQ(end.size(), 2u);
  EXPECT_TRUE(isEvent(end[0], EVENT_RX_SEARCH_TIMEOUT));
  EXPECT_TRUE(isEvent(end[1], EVENT_CHANNEL_CLOSED));
}

TEST(Air, AnAcknowledgedMessageGoesInTheNextSlot) {
  SimDriver driver;
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('x'));
  EXPECT_TRUE(driver.run(RING_WAKE_UP_PERIOD - 1).empty());
  const std::vector<StickMessage> said = driver.run(1);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].id, MESG_BROADCAST_DATA_ID);
  EXPECT_TRUE(isEvent(said[1], EVENT_TRANSFER_TX_COMPLETED));
  EXPECT_EQ(countEvents(driver.slots(5), EVENT_TRANSFER_TX_COMPLETED), 0u);
}

TEST(Air, ANewerMessageReplacesOneWaitingForItsSlot) {
  SimDriver driver;
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('h'));
  driver.sendAcknowledged(command('x'));  // replaces "h": the ring stays on the wake-up network
  EXPECT_EQ(countEvents(driver.slot(), EVENT_TRANSFER_TX_COMPLETED), 1u);
  EXPECT_EQ(countData(driver.slots(3), MESG_BROADCAST_DATA_ID), 3u);

  driver.sendAcknowledged(command('x'));
  driver.sendAcknowledged(command('h'));  // replaces "x": the ring leaves
  EXPECT_EQ(countEvents(driver.slot(), EVENT_TRANSFER_TX_COMPLETED), 1u);
  EXPECT_EQ(countEvents(driver.run(3 * RING_WAKE_UP_PERIOD), EVENT_RX_FAIL), 3u);
}

TEST(Air, ASlaveChannelGetsNoTransmitEvents) {
  SimDriver driver;
  driver.configure(2);
  EXPECT_EQ(countEvents(driver.slots(20), EVENT_TX), 0u);
}

TEST(Air, AMasterChannelTransmitsEveryPeriodAndIsNotHeardByTheRing) {
  SimDriver driver;
  driver.send(StickMessage(MESG_ASSIGN_CHANNEL_ID, {0, CHANNEL_TYPE_MASTER, 0}));
  driver.send(StickMessage(MESG_OPEN_CHANNEL_ID, {0}));
  driver.run(0);
  for (int i = 0; i < 5; ++i) {
    const std::vector<StickMessage> said = driver.run(8192);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(isEvent(said[0], EVENT_TX));
  }
  driver.sendAcknowledged(command('h'));
  const std::vector<StickMessage> said = driver.run(8192);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(isEvent(said[0], EVENT_TRANSFER_TX_FAILED));
}

// What the ring does after "h" shows whether it got the command.
bool ringTookTheCommand(SimDriver& driver) {
  return driver.sim.ring().channel().period == RING_TRANSFER_PERIOD;
}

struct LossCase {
  const char* settings;
  UCHAR event;
  bool delivered;
};

class ALostMessage : public testing::TestWithParam<LossCase> {};

TEST_P(ALostMessage, IsReportedToTheSender) {
  SimDriver driver(GetParam().settings);
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('h'));
  const std::vector<StickMessage> said = driver.slot();
  EXPECT_EQ(countEvents(said, GetParam().event), 1u);
  EXPECT_EQ(ringTookTheCommand(driver), GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(Directions, ALostMessage,
                         testing::Values(LossCase{"", EVENT_TRANSFER_TX_COMPLETED, true},
                                         LossCase{"lossup=1", EVENT_TRANSFER_TX_FAILED, false},
                                         LossCase{"acklossdown=1", EVENT_TRANSFER_TX_FAILED, true}));

TEST(Air, RingMessagesLostOnTheWayAreReceiveFailures) {
  SimDriver driver("lossdown=0.3 seed=11");
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  const std::vector<StickMessage> said = driver.slots(2000);
  const unsigned failures = countEvents(said, EVENT_RX_FAIL);
  EXPECT_EQ(failures + countData(said, MESG_BROADCAST_DATA_ID), 2000u);
  EXPECT_GT(failures, 500u);
  EXPECT_LT(failures, 700u);
}

TEST(Air, TheSameSeedLosesTheSameSlots) {
  auto pattern = [](const std::string& settings) {
    SimDriver driver(settings);
    driver.configure(2);
    std::string received;
    for (const StickMessage& m : driver.slots(300)) received += m.id == MESG_BROADCAST_DATA_ID ? 'B' : '-';
    return received;
  };
  EXPECT_EQ(pattern("lossdown=0.5 seed=3"), pattern("lossdown=0.5 seed=3"));
  EXPECT_NE(pattern("lossdown=0.5 seed=3"), pattern("lossdown=0.5 seed=4"));
}

TEST(Air, AResetClosesTheChannelWithoutEvents) {
  SimDriver driver;
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.send(StickMessage(MESG_SYSTEM_RESET_ID, {0}));
  const std::vector<StickMessage> said = driver.run(10 * RING_WAKE_UP_PERIOD);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].id, MESG_STARTUP_MESG_ID);
  EXPECT_EQ(driver.sim.stick().status(0), ChannelStatus::Unassigned);
}

}  // namespace

namespace {

// The firmware upload sends a section again and, once the first copy is
// acknowledged, the next section right after: the next one takes its place.
TEST(Air, ANewerMessageReplacesOneStillOnItsWayToTheStick) {
  SimDriver driver;
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sim.submit(dataCommand(MESG_ACKNOWLEDGED_DATA_ID, 0, command('h')), driver.now + 100);
  driver.sim.submit(dataCommand(MESG_ACKNOWLEDGED_DATA_ID, 0, command('x')), driver.now + 200);
  EXPECT_EQ(countEvents(driver.slots(3), EVENT_TRANSFER_TX_COMPLETED), 1u);
  EXPECT_EQ(driver.sim.ring().channel().period, RING_WAKE_UP_PERIOD);
}

}  // namespace
