// The radio between stick and ring, in radio time: when the stick hears the
// ring, one message per period, replies in the next slot, losses.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_driver.h"

namespace {

// The search timeout of a real stick: 10 units of 2.5 s.
constexpr Ticks SEARCH_TIMEOUT = 25 * TICKS_PER_SECOND;

unsigned countData(const std::vector<StickMessage>& said, UCHAR id) {
  return static_cast<unsigned>(
      std::count_if(said.begin(), said.end(), [id](const StickMessage& m) { return m.id == id; }));
}

unsigned countEvents(const std::vector<StickMessage>& said, UCHAR code) {
  return static_cast<unsigned>(
      std::count_if(said.begin(), said.end(), [code](const StickMessage& m) { return isEvent(m, code); }));
}

// What the ring does after "h" shows whether it got the command.
bool ringTookTheCommand(SimDriver& driver) {
  return driver.sim.ring().channel().period == RING_TRANSFER_PERIOD;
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

// The first acknowledged message is kept until its outcome; a second one
// meanwhile is refused and never goes on the air.
TEST(Air, ASecondAcknowledgedMessageIsRefusedWhileTheFirstWaits) {
  SimDriver driver;
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('h'));
  driver.sendAcknowledged(command('x'));
  const std::vector<StickMessage> refused = driver.run(1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(isResponse(refused[0], MESG_ACKNOWLEDGED_DATA_ID, TRANSFER_IN_PROGRESS));
  EXPECT_EQ(refused[0].data[0], 0);
  EXPECT_EQ(countEvents(driver.slot(), EVENT_TRANSFER_TX_COMPLETED), 1u);
  EXPECT_TRUE(ringTookTheCommand(driver));  // "h" went, "x" did not
  EXPECT_EQ(countEvents(driver.run(3 * RING_WAKE_UP_PERIOD), EVENT_RX_FAIL), 3u);
}

// The refusal lasts until the outcome of the first, whether it came through or not.
TEST(Air, AfterTheOutcomeTheNextAcknowledgedMessageIsTaken) {
  for (const char* settings : {"", "lossup=1"}) {
    SimDriver driver(settings);
    driver.configure(2);
    driver.until(MESG_BROADCAST_DATA_ID);
    driver.sendAcknowledged(command('x'));
    const std::vector<StickMessage> said = driver.slot();
    EXPECT_EQ(countEvents(said, EVENT_TRANSFER_TX_COMPLETED) + countEvents(said, EVENT_TRANSFER_TX_FAILED),
              1u)
        << settings;
    driver.sendAcknowledged(command('x'));
    EXPECT_TRUE(driver.run(1).empty()) << settings;
  }
}

// Two commands on their way to the stick at once both reach it: the second is refused there.
TEST(Air, ACommandOnItsWayToTheStickIsNotReplacedByTheNext) {
  SimDriver driver;
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sim.submit(dataCommand(MESG_ACKNOWLEDGED_DATA_ID, 0, command('h')), driver.now + 100);
  driver.sim.submit(dataCommand(MESG_ACKNOWLEDGED_DATA_ID, 0, command('x')), driver.now + 200);
  const std::vector<StickMessage> said = driver.slots(3);
  EXPECT_EQ(countEvents(said, EVENT_TRANSFER_TX_COMPLETED), 1u);
  EXPECT_EQ(std::count_if(said.begin(), said.end(),
                          [](const StickMessage& m) {
                            return isResponse(m, MESG_ACKNOWLEDGED_DATA_ID, TRANSFER_IN_PROGRESS);
                          }),
            1);
  EXPECT_TRUE(ringTookTheCommand(driver));
}

// With ackreplace a newer message takes the place of one waiting for its slot, as the older model did.
TEST(Air, WithAckReplaceANewerMessageReplacesOneWaitingForItsSlot) {
  SimDriver driver("ackreplace=1");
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

// Without the pause after the reset every setting is lost: the channel never opens.
TEST(Air, AClientThatConfiguresRightAfterTheResetNeverHearsTheRing) {
  SimDriver driver;
  driver.send(StickMessage(MESG_SYSTEM_RESET_ID, {0}));
  StickMessage keyMessage(MESG_NETWORK_KEY_ID, {0});
  for (UCHAR byte : driver.config.settings.antKey) keyMessage.append(byte);
  driver.send(keyMessage);
  driver.send(StickMessage(MESG_ASSIGN_CHANNEL_ID, {0, 0, 0}));
  driver.send(StickMessage(MESG_CHANNEL_ID_ID, {0, 0, 0, RING_WAKE_UP_DEVICE_TYPE, 0}));
  driver.send(StickMessage(MESG_CHANNEL_RADIO_FREQ_ID, {0, RING_RF_FREQUENCY}));
  driver.send(
      StickMessage(MESG_CHANNEL_MESG_PERIOD_ID, {0, RING_WAKE_UP_PERIOD & 0xFF, RING_WAKE_UP_PERIOD >> 8}));
  driver.send(StickMessage(MESG_OPEN_CHANNEL_ID, {0}));
  const std::vector<StickMessage> said = driver.run(10 * TICKS_PER_SECOND);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], StickMessage(MESG_STARTUP_MESG_ID, {0x20}));
  EXPECT_EQ(driver.sim.stick().status(0), ChannelStatus::Unassigned);
}

// With ackreplace a data message on its way to the stick is replaced by the next one, as the older model did.
TEST(Air, WithAckReplaceANewerMessageReplacesOneStillOnItsWayToTheStick) {
  SimDriver driver("ackreplace=1");
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sim.submit(dataCommand(MESG_ACKNOWLEDGED_DATA_ID, 0, command('h')), driver.now + 100);
  driver.sim.submit(dataCommand(MESG_ACKNOWLEDGED_DATA_ID, 0, command('x')), driver.now + 200);
  EXPECT_EQ(countEvents(driver.slots(3), EVENT_TRANSFER_TX_COMPLETED), 1u);
  EXPECT_EQ(driver.sim.ring().channel().period, RING_WAKE_UP_PERIOD);
}

}  // namespace
