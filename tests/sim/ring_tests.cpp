// The ring's side of every exchange, driven in radio time.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_driver.h"

namespace {

// Wakes the ring with "h" on the wake-up network, moves the channel to the
// transfer network and waits for the ring's first broadcast there.
void reachTransferNetwork(SimDriver& driver) {
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('h'));
  driver.slot();
  driver.configure(1);
  driver.until(MESG_BROADCAST_DATA_ID);
}

std::vector<Payload> acknowledgedPayloads(const std::vector<StickMessage>& said) {
  std::vector<Payload> payloads;
  for (const StickMessage& m : said) {
    if (m.id == MESG_ACKNOWLEDGED_DATA_ID) payloads.push_back(payloadOf(m));
  }
  return payloads;
}

// The sections as they come, after "h" on the transfer network.
std::vector<Payload> download(SimDriver& driver, unsigned slots) {
  reachTransferNetwork(driver);
  driver.sendAcknowledged(command('h'));
  return acknowledgedPayloads(driver.slots(slots));
}

Payload section(const Ring& ring, unsigned index) {
  Payload payload{static_cast<UCHAR>(index % 256)};
  std::copy_n(ring.history().begin() + 7 * index, 7, payload.begin() + 1);
  return payload;
}

std::vector<unsigned> sequenceNumbers(const std::vector<Payload>& sections) {
  std::vector<unsigned> numbers;
  for (const Payload& p : sections) numbers.push_back(p[0]);
  return numbers;
}

TEST(Ring, SendsItsHistoryNumberedModulo256OneSectionPerPeriod) {
  SimDriver driver("sections=300 seed=5");
  const std::vector<Payload> sections = download(driver, 310);
  ASSERT_EQ(sections.size(), 300u);
  for (unsigned i = 0; i < sections.size(); ++i) EXPECT_EQ(sections[i], section(driver.sim.ring(), i)) << i;
  EXPECT_EQ(driver.sim.ring().history().size(), 300u * 7);
  EXPECT_EQ(driver.sim.ring().stats().sectionsSent, 300u);
  EXPECT_EQ(driver.sim.ring().stats().sectionsResent, 0u);
}

TEST(Ring, TheHistoryFollowsFromTheSeed) {
  const Ring a(ringConfigFrom("seed=1")), b(ringConfigFrom("seed=1")), c(ringConfigFrom("seed=2"));
  EXPECT_EQ(a.history().size(), 16373u);
  EXPECT_EQ(a.history(), b.history());
  EXPECT_NE(a.history(), c.history());
}

TEST(Ring, AShiftedHistoryHoldsTheSameRecordsThatMuchLater) {
  // Sending order: the newest byte first; 6 bytes per record.
  const Ring now(ringConfigFrom("seed=3")), later(ringConfigFrom("seed=3 historyshift=100")),
      laterStill(ringConfigFrom("seed=3 historyshift=250"));
  ASSERT_EQ(later.history().size(), 16373u);
  EXPECT_TRUE(std::equal(now.history().begin(), now.history().end() - 600, later.history().begin() + 600));
  EXPECT_TRUE(
      std::equal(later.history().begin(), later.history().end() - 900, laterStill.history().begin() + 900));
  EXPECT_FALSE(std::equal(later.history().begin(), later.history().begin() + 600, now.history().begin()));
  // Moved on past all it holds: none of the unshifted bytes are left.
  // The night moves on the same way; the 5 bytes before its oldest record stay 0.
  const Ring night(ringConfigFrom("history=night")),
      laterNight(ringConfigFrom("history=night historyshift=100"));
  EXPECT_TRUE(
      std::equal(night.history().begin(), night.history().end() - 605, laterNight.history().begin() + 600));
  EXPECT_FALSE(
      std::equal(laterNight.history().begin(), laterNight.history().begin() + 600, night.history().begin()));
  // 16800 bytes on: the 16373 it holds are all recorded after the unshifted ones.
  const Ring muchLater(ringConfigFrom("seed=3 historyshift=2800"));
  EXPECT_TRUE(std::equal(muchLater.history().begin() + 15300, muchLater.history().end(),
                         laterStill.history().begin()));
}

TEST(Ring, SendsSectionsEveryNthPeriodWithBroadcastsBetween) {
  SimDriver driver("sections=10 historyperiods=3");
  reachTransferNetwork(driver);
  driver.sendAcknowledged(command('h'));
  driver.slot();
  std::string kinds;
  for (const StickMessage& m : driver.slots(9)) kinds += m.id == MESG_ACKNOWLEDGED_DATA_ID ? 'S' : 'b';
  EXPECT_EQ(kinds, "bbSbbSbbS");
}

TEST(Ring, LostAcknowledgementsShowAsRepeatedSections) {
  SimDriver driver("sections=200 acklossup=0.3 lossdown=0.2 seed=9");
  const std::vector<Payload> sections = download(driver, 1000);
  std::vector<Payload> distinct;
  for (const Payload& p : sections) {
    if (distinct.empty() || distinct.back() != p) distinct.push_back(p);
  }
  ASSERT_EQ(distinct.size(), 200u);
  for (unsigned i = 0; i < distinct.size(); ++i) EXPECT_EQ(distinct[i], section(driver.sim.ring(), i));
  EXPECT_GT(sections.size(), distinct.size());
  EXPECT_GT(driver.sim.ring().stats().sectionsResent, 0u);
}

TEST(Ring, AGapLeavesOneSectionOut) {
  SimDriver driver("sections=10 gap=4");
  EXPECT_EQ(sequenceNumbers(download(driver, 20)), (std::vector<unsigned>{0, 1, 2, 3, 5, 6, 7, 8, 9}));
}

TEST(Ring, FallsSilentAfterTheGivenSection) {
  SimDriver driver("sections=100 silentafter=10");
  EXPECT_EQ(download(driver, 20).size(), 10u);
  const std::vector<StickMessage> after = driver.slots(200);
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const StickMessage& m) {
    return m.id == MESG_BROADCAST_DATA_ID || m.id == MESG_ACKNOWLEDGED_DATA_ID;
  }));
}

TEST(Ring, ASilentRingIsNeverHeard) {
  SimDriver driver("silent=1");
  driver.configure(2);
  const std::vector<StickMessage> said = driver.run(20 * TICKS_PER_SECOND);
  EXPECT_TRUE(std::none_of(said.begin(), said.end(),
                           [](const StickMessage& m) { return m.id == MESG_BROADCAST_DATA_ID; }));
}

TEST(Ring, GoesBackToTheWakeUpNetworkWhenNoHistoryCommandComes) {
  SimDriver driver("transferwait=2000");
  reachTransferNetwork(driver);
  driver.run(3 * TICKS_PER_SECOND);
  EXPECT_EQ(driver.sim.ring().channel().period, RING_WAKE_UP_PERIOD);
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID, 3);
}

TEST(Ring, WithBurstModeAnswersWithNumberedBurstPackets) {
  SimDriver driver("burst=5");
  reachTransferNetwork(driver);
  driver.sendAcknowledged(command('h'));
  driver.slot();
  std::vector<UCHAR> sequence;
  for (const StickMessage& m : driver.slots(8)) {
    if (m.id == MESG_BURST_DATA_ID) sequence.push_back(m.data[0]);
  }
  EXPECT_EQ(sequence, (std::vector<UCHAR>{0x00, 0x20, 0x40, 0x60, 0xA0}));
}

struct BurstPacket {
  Ticks time;
  StickMessage message;
};

// The burst packets that reach the program, and whether the stick reported a failed burst.
struct BurstSeen {
  std::vector<BurstPacket> packets;
  std::vector<Ticks> broadcastsAfter;
  unsigned receiveFailures = 0;
  unsigned missedMessages = 0;
};

BurstSeen watchBurst(SimDriver& driver, unsigned slots) {
  reachTransferNetwork(driver);
  driver.sendAcknowledged(command('h'));
  BurstSeen seen;
  for (unsigned i = 0; i < slots; ++i) {
    for (const StickMessage& m : driver.slot()) {
      if (m.id == MESG_BURST_DATA_ID) seen.packets.push_back({driver.now, m});
      if (m.id == MESG_BROADCAST_DATA_ID && !seen.packets.empty()) seen.broadcastsAfter.push_back(driver.now);
      seen.receiveFailures += isEvent(m, EVENT_TRANSFER_RX_FAILED);
      seen.missedMessages += isEvent(m, EVENT_RX_FAIL);
    }
  }
  return seen;
}

// Packet i holds history bytes 8i to 8i + 7 and the sequence bits 0, 1, 2, 3, 1, 2, 3, ...
void expectBurstPacketsInOrder(const Ring& ring, const std::vector<BurstPacket>& packets, unsigned total) {
  for (unsigned i = 0; i < packets.size(); ++i) {
    const UCHAR sequence = i == 0 ? 0 : static_cast<UCHAR>(((i - 1) % 3 + 1) << 5);
    EXPECT_EQ(packets[i].message.data[0], i + 1 == total ? sequence | 0x80 : sequence) << i;
    EXPECT_TRUE(std::equal(ring.history().begin() + 8 * i, ring.history().begin() + 8 * i + 8,
                           packets[i].message.data.begin() + 1))
        << i;
  }
}

TEST(Ring, SendsBurstPacketsBackToBackThenGoesOnInTheChannelsSlots) {
  SimDriver driver("burst=20");
  const BurstSeen seen = watchBurst(driver, 40);
  ASSERT_EQ(seen.packets.size(), 20u);
  expectBurstPacketsInOrder(driver.sim.ring(), seen.packets, 20);
  for (unsigned i = 1; i < seen.packets.size(); ++i)
    EXPECT_EQ(seen.packets[i].time - seen.packets[i - 1].time, 98) << i;  // about 3 ms
  // 20 packets take 19 x 98 ticks, less than 3 periods: the broadcasts go on in the 3rd slot after the first
  // packet.
  ASSERT_FALSE(seen.broadcastsAfter.empty());
  EXPECT_EQ(seen.broadcastsAfter[0] - seen.packets[0].time, 3 * RING_TRANSFER_PERIOD);
  EXPECT_EQ(seen.receiveFailures, 0u);
  EXPECT_EQ(seen.missedMessages, 0u);
}

// A lost packet goes out again; one whose acknowledgement was lost comes
// again and is not passed on a second time.
TEST(Ring, ResendsALostBurstPacketAndPassesEachOnOnce) {
  SimDriver driver("burst=300 lossdown=0.1 acklossup=0.1 seed=2");
  const BurstSeen seen = watchBurst(driver, 1000);
  ASSERT_EQ(seen.packets.size(), 300u);
  expectBurstPacketsInOrder(driver.sim.ring(), seen.packets, 300);
  EXPECT_EQ(seen.receiveFailures, 0u);
  // Packets sent again took burst slots of their own.
  EXPECT_GT(seen.packets.back().time - seen.packets.front().time,
            299 * BURST_PACKET_TICKS + 20 * BURST_PACKET_TICKS);
}

// A packet lost on each of its six tries ends the burst: the stick reports a
// failed burst and the ring is back on its channel's slots.
TEST(Ring, APacketLostOnEveryTryEndsTheBurstWithAFailure) {
  SimDriver driver("burst=2000 lossdown=0.5 seed=2");
  const BurstSeen seen = watchBurst(driver, 3000);
  EXPECT_EQ(seen.receiveFailures, 1u);
  ASSERT_GT(seen.packets.size(), 0u);
  ASSERT_LT(seen.packets.size(), 2000u);
  expectBurstPacketsInOrder(driver.sim.ring(), seen.packets, 2000);
  ASSERT_FALSE(seen.broadcastsAfter.empty());
  EXPECT_EQ((seen.broadcastsAfter[0] - seen.packets[0].time) % RING_TRANSFER_PERIOD, 0);
}

TEST(Ring, StreamsOnlineDataEverySecondPeriodUntilStopped) {
  SimDriver driver;
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('s'));
  driver.slot();
  std::string kinds;
  for (const StickMessage& m : driver.slots(8)) {
    if (m.id == MESG_ACKNOWLEDGED_DATA_ID) {
      kinds += 'D';
      const Payload p = payloadOf(m);
      EXPECT_GE(p[2], 50);  // heart rates
      EXPECT_GE(p[5], 50);
    } else if (m.id == MESG_BROADCAST_DATA_ID) {
      kinds += 'b';
    }
  }
  EXPECT_EQ(kinds, "bDbDbDbD");
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('S'));
  driver.slots(2);
  EXPECT_TRUE(acknowledgedPayloads(driver.slots(10)).empty());
}

// As after "S", and the count starts again with the next "s".
TEST(Ring, StopsItsOnlineDataAfterTheSetMessages) {
  SimDriver driver("onlinestopafter=3");
  driver.configure(2);
  for (int run = 0; run < 2; ++run) {
    driver.until(MESG_BROADCAST_DATA_ID);
    driver.sendAcknowledged(command('s'));
    driver.slot();
    EXPECT_EQ(acknowledgedPayloads(driver.slots(20)).size(), 3u) << run;
  }
}

TEST(Ring, KeepsTheParametersItIsGivenAndAnswersAfterTheSetPeriods) {
  SimDriver driver("paramperiods=3");
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('p'));
  driver.slot();
  const Payload parameters{1, 2, 3, 4, 5, 6, 7, 8};
  driver.sendAcknowledged(parameters);
  driver.slot();
  EXPECT_EQ(driver.sim.ring().parameters(), parameters);
  driver.sendAcknowledged(command('P'));
  driver.slot();
  EXPECT_TRUE(acknowledgedPayloads(driver.slots(2)).empty());
  EXPECT_EQ(acknowledgedPayloads(driver.slot()), std::vector<Payload>{parameters});
  EXPECT_TRUE(acknowledgedPayloads(driver.slots(5)).empty());
}

TEST(Ring, ResendsTheParametersUntilAcknowledged) {
  SimDriver driver("acklossup=1");
  driver.configure(2);
  driver.until(MESG_BROADCAST_DATA_ID);
  driver.sendAcknowledged(command('P'));
  driver.slot();
  EXPECT_EQ(acknowledgedPayloads(driver.slots(4)).size(), 4u);
}

}  // namespace
