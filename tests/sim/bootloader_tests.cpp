// The ring's bootloader: the exchange on the air, and the packets applied to
// the program memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "sim_driver.h"
#include "support/process.h"

namespace {

using Packet = std::array<UCHAR, BOOT_PACKET_SIZE>;

Packet makePacket(std::uint32_t address, UCHAR commandByte,
                  const std::vector<std::uint32_t>& instructions = {}) {
  Packet packet;
  packet.fill(0xFF);
  packet[0] = address & 0xFF;
  packet[1] = (address >> 8) & 0xFF;
  packet[2] = (address >> 16) & 0xFF;
  packet[3] = commandByte;
  for (std::size_t k = 0; k < instructions.size(); ++k) {
    for (int b = 0; b < 3; ++b) packet[4 + 3 * k + b] = (instructions[k] >> (8 * b)) & 0xFF;
  }
  unsigned sum = 0;
  for (unsigned i = 0; i < 100; ++i) sum += packet[i];
  packet[100] = static_cast<UCHAR>((256 - sum % 256) % 256);
  return packet;
}

// The 13 sections of a packet; the last holds bytes 96 to 100 and three zeros.
std::vector<Payload> sectionsOf(const Packet& packet) {
  std::vector<Payload> sections;
  for (unsigned offset = 0; offset < 104; offset += 8) {
    Payload section{};
    for (unsigned i = 0; i < 8 && offset + i < packet.size(); ++i) section[i] = packet[offset + i];
    sections.push_back(section);
  }
  return sections;
}

bool anyAcknowledged(const std::vector<StickMessage>& said) {
  return std::any_of(said.begin(), said.end(),
                     [](const StickMessage& m) { return m.id == MESG_ACKNOWLEDGED_DATA_ID; });
}

void give(Bootloader& bootloader, const Packet& packet) {
  for (const Payload& section : sectionsOf(packet)) bootloader.receive(section);
}

// A bootloader that has sent its PIC id and page token and waits for a packet.
Bootloader collecting() {
  Bootloader bootloader(0x71, 0x4B, 100, 7);
  bootloader.start();
  bootloader.receive(Payload{BOOT_START_TOKEN});
  bootloader.acknowledged(0);
  bootloader.acknowledged(100);
  return bootloader;
}

TEST(Bootloader, ErasesAPageThenWritesInstructions) {
  Bootloader bootloader = collecting();
  give(bootloader, makePacket(0x000400, BOOT_ERASE));
  give(bootloader, makePacket(0x000440, BOOT_WRITE, {0x123456, 0xABCDEF}));
  EXPECT_EQ(bootloader.appliedPackets(), 2u);
  EXPECT_EQ(bootloader.rejectedPackets(), 0u);
  const ProgramMemory& memory = bootloader.memory();
  EXPECT_EQ(memory.read(0x000440), 0x123456u);
  EXPECT_EQ(memory.read(0x000442), 0xABCDEFu);
  EXPECT_EQ(memory.read(0x000444), 0xFFFFFFu);  // slot left at FF FF FF
  EXPECT_EQ(memory.read(0x000400), 0xFFFFFFu);
  EXPECT_EQ(memory.read(0x0004FE), 0xFFFFFFu);
  EXPECT_EQ(memory.touched().size(), 128u);  // one page of 128 instructions
}

TEST(Bootloader, WritingWithoutEraseOnlyClearsBits) {
  Bootloader bootloader = collecting();
  const std::uint32_t old = bootloader.memory().read(0x000800);
  give(bootloader, makePacket(0x000800, BOOT_WRITE, {0x0F0F0F}));
  EXPECT_EQ(bootloader.memory().read(0x000800), old & 0x0F0F0F);
}

TEST(Bootloader, RejectsAPacketWithABadChecksumOrCommand) {
  Bootloader bootloader = collecting();
  Packet bad = makePacket(0x000400, BOOT_ERASE);
  bad[50] ^= 0x01;
  give(bootloader, bad);
  give(bootloader, makePacket(0x000400, 0x33));
  EXPECT_EQ(bootloader.rejectedPackets(), 2u);
  EXPECT_EQ(bootloader.appliedPackets(), 0u);
  EXPECT_TRUE(bootloader.memory().touched().empty());
  EXPECT_TRUE(bootloader.active());
}

// The stick's acknowledgement of a page token lost on the way up: the ring
// sends the token again until the program's first section comes, and takes
// that section as the packet's first, for the first page token as for later ones.
class BootloaderWithAPageTokenUnacknowledged : public testing::TestWithParam<unsigned> {};

TEST_P(BootloaderWithAPageTokenUnacknowledged, TakesTheFirstSectionAsItsAnswer) {
  Bootloader bootloader(0x71, 0x4B, 100, 7);
  bootloader.start();
  bootloader.receive(Payload{BOOT_START_TOKEN});
  bootloader.acknowledged(0);  // the PIC id
  EXPECT_FALSE(bootloader.message(99));
  for (unsigned packet = 0; packet < GetParam(); ++packet) {
    ASSERT_EQ(bootloader.message(100 + packet), (Payload{0x4B}));
    give(bootloader, makePacket(0x000400 + 0x40 * packet, BOOT_WRITE, {packet}));
  }
  const Ticks t = 100 + GetParam();
  EXPECT_EQ(bootloader.message(t), (Payload{0x4B}));
  EXPECT_EQ(bootloader.message(t + 1), (Payload{0x4B}));  // sent again: no acknowledgement came
  const std::vector<Payload> sections = sectionsOf(makePacket(0x000800, BOOT_ERASE));
  bootloader.receive(sections[0]);
  EXPECT_FALSE(bootloader.message(t + 2));
  for (std::size_t i = 1; i < sections.size(); ++i) bootloader.receive(sections[i]);
  EXPECT_EQ(bootloader.appliedPackets(), GetParam() + 1);
  EXPECT_EQ(bootloader.rejectedPackets(), 0u);
  EXPECT_EQ(bootloader.memory().read(0x000800), 0xFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(PacketsBefore, BootloaderWithAPageTokenUnacknowledged, testing::Values(0u, 1u, 2u));

TEST(Bootloader, TheEndTokenEndsItAndTheMemoryFileShowsWhatWasDone) {
  Bootloader bootloader = collecting();
  give(bootloader, makePacket(0x000400, BOOT_WRITE, {0x000001}));
  Packet bad = makePacket(0x000400, BOOT_ERASE);
  bad[100] ^= 0x80;
  give(bootloader, bad);
  bootloader.receive(BOOT_END_TOKEN);
  EXPECT_FALSE(bootloader.active());
  testsupport::TempDir dir;
  ASSERT_TRUE(bootloader.writeMemoryFile(dir.file("memory.txt")));
  const std::vector<std::string> lines = testsupport::readLines(dir.file("memory.txt"));
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines[0], "rejected packets: 1");
  char expected[16];
  std::snprintf(expected, sizeof expected, "000400 %06X", bootloader.memory().read(0x400));
  EXPECT_EQ(lines[1], expected);
  EXPECT_EQ(lines[32].substr(0, 6), "00043E");
}

// The exchange as the program runs it, on the air.
class BootloaderOnTheAir : public testing::Test {
 protected:
  void startBootloader(const std::string& settings = "") {
    driver = std::make_unique<SimDriver>(settings);
    driver->configure(2);
    driver->until(MESG_BROADCAST_DATA_ID);
    driver->sendAcknowledged(command('u'));
    driver->slot();
    driver->configure(1);
    const std::vector<StickMessage> said = driver->until(MESG_BROADCAST_DATA_ID);
    EXPECT_EQ(said.back().data[1], 0x02);  // the bootloader's broadcast
  }

  // Sends the message and runs slots until the ring's next acknowledged message.
  Payload exchange(const Payload& message) {
    driver->sendAcknowledged(message);
    return payloadOf(driver->until(MESG_ACKNOWLEDGED_DATA_ID).back());
  }

  std::unique_ptr<SimDriver> driver;
};

TEST_F(BootloaderOnTheAir, AnswersTheStartTokenWithThePicIdThenAsksForPackets) {
  startBootloader("pagedelay=500");
  driver->sendAcknowledged(Payload{BOOT_START_TOKEN});
  driver->slot();
  const std::vector<StickMessage> picId = driver->slot();
  ASSERT_FALSE(picId.empty());
  EXPECT_EQ(payloadOf(picId[0]), (Payload{0x71}));
  // A start token again is ignored; the page token comes 500 ms after the PIC id.
  driver->sendAcknowledged(Payload{BOOT_START_TOKEN});
  const Ticks picIdTime = driver->now;
  const std::vector<StickMessage> wait = driver->until(MESG_ACKNOWLEDGED_DATA_ID);
  EXPECT_EQ(payloadOf(wait.back()), (Payload{0x4B}));
  EXPECT_GE(driver->now - picIdTime, TICKS_PER_SECOND / 2);
  EXPECT_LT(driver->now - picIdTime, TICKS_PER_SECOND / 2 + RING_TRANSFER_PERIOD);

  const std::vector<Payload> sections = sectionsOf(makePacket(0x000200, BOOT_ERASE));
  for (std::size_t i = 0; i + 1 < sections.size(); ++i) {
    driver->sendAcknowledged(sections[i]);
    EXPECT_FALSE(anyAcknowledged(driver->slots(2)));
  }
  EXPECT_EQ(exchange(sections.back()), (Payload{0x4B}));
  driver->sendAcknowledged(BOOT_END_TOKEN);
  driver->slots(2);
  EXPECT_EQ(driver->sim.ring().channel().period, RING_WAKE_UP_PERIOD);
  EXPECT_EQ(driver->sim.ring().bootloader().appliedPackets(), 1u);
  EXPECT_EQ(driver->sim.ring().bootloader().memory().read(0x0002FE), 0xFFFFFFu);
}

TEST_F(BootloaderOnTheAir, SendsTheConfiguredPicIdAndPageToken) {
  startBootloader("picid=0x70 pagetoken=0x4C pagedelay=0");
  EXPECT_EQ(exchange(Payload{BOOT_START_TOKEN}), (Payload{0x70}));
  EXPECT_EQ(payloadOf(driver->until(MESG_ACKNOWLEDGED_DATA_ID).back()), (Payload{0x4C}));
}

}  // namespace

namespace {

TEST_F(BootloaderOnTheAir, StaysOnTheTransferNetworkWhileThePageTokenIsDue) {
  startBootloader("transferwait=100 pagedelay=500");
  EXPECT_EQ(exchange(Payload{BOOT_START_TOKEN}), (Payload{0x71}));
  EXPECT_EQ(payloadOf(driver->until(MESG_ACKNOWLEDGED_DATA_ID).back()), (Payload{0x4B}));
  EXPECT_EQ(driver->sim.ring().channel().period, RING_TRANSFER_PERIOD);
}

}  // namespace
