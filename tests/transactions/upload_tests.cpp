// The firmware upload against the simulated ring's bootloader: an image read
// from a HEX file, its jump rewritten, cut into packets outside the
// bootloader range, given erase packets and sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "demo.h"
#include "ring_session.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// What the last upload run through uploadFirmware handed back.
UploadResult handedBack;

// Two chunks: program addresses 0x000 to 0x00F and 0x040 to 0x047 in chunk 0
// (the second inside the bootloader range), 0x8000 to 0x8007 in chunk 0x10000.
const char* const TWO_CHUNK_IMAGE =
    ":020000040000FA\n"
    ":10000000000204000000000011223300445566000C\n"
    ":1000100077889900AABBCC00DDEEFF00010203005D\n"
    ":10008000FFEEDD00CCBBAA00998877006655440078\n"
    ":020000040001F9\n"
    ":1000000021436500876509000BADF000C0FFEE00F5\n"
    ":00000001FF\n";

constexpr unsigned BOOTLOADER_START = 0x040;
constexpr unsigned BOOTLOADER_END = 0x2FF;
constexpr unsigned BOOTLOADER_ADDRESS = 0x180;

using ProgramMemory = std::map<unsigned, unsigned>;

// What the bootloader's memory must hold after the store went through it:
// every page of an erase packet erased, then every write packet's slots.
ProgramMemory expectedMemory() {
  ProgramMemory memory;
  for (const BTPacket& packet : store)
    if (packet.isErase())
      for (unsigned a = packet.getAddress(); a < packet.getAddress() + 256; a += 2) memory[a] = 0xFFFFFF;
  for (BTPacket packet : store) {
    if (packet.isErase()) continue;
    for (unsigned k = 0; k < 32; ++k) {
      const unsigned char* slot = packet[k];
      memory[packet.getAddress() + 2 * k] = slot[0] | slot[1] << 8 | slot[2] << 16;
    }
  }
  return memory;
}

struct BootloaderDump {
  unsigned rejected = 0;
  ProgramMemory memory;
};

BootloaderDump readBootloaderDump(const std::vector<std::string>& lines) {
  BootloaderDump dump;
  for (const std::string& line : lines) {
    unsigned address = 0, instruction = 0;
    if (std::sscanf(line.c_str(), "rejected packets: %u", &dump.rejected) == 1) continue;
    if (std::sscanf(line.c_str(), "%x %x", &address, &instruction) == 2) dump.memory[address] = instruction;
  }
  return dump;
}

class UploadTest : public RingSession {
 protected:
  // At the ring's real timing.
  void start(const std::string& settings) { RingSession::start(settings + " speed=1"); }

  // On a lossy radio, with the seed given. An upload that stays in state 1 or
  // 8 for 5 s is ended (state 1: run again on a fresh stick with the next
  // seed; state 8: endTokenUnconfirmed tells); the upload itself ends both
  // waits sooner, so a test that sees them ended has found a hang.
  std::string runOnLossyRadio(const std::string& settings, unsigned seed) {
    for (unsigned attempt = 0; attempt < 5; ++attempt) {
      start(settings + " seed=" + std::to_string(seed + attempt));
      std::atomic<bool> done{false}, commandLost{false};
      endTokenUnconfirmed = false;
      std::thread watchdog([&] {
        auto since = std::chrono::steady_clock::now();
        UCHAR last = 0;
        while (!done) {
          const UCHAR state = currentState.load();
          if (state != last) since = std::chrono::steady_clock::now();
          last = state;
          if (std::chrono::steady_clock::now() - since > std::chrono::seconds(5)) {
            UCHAR expected = state;
            if ((state == 1 || state == 8) && currentState.compare_exchange_strong(expected, 9))
              (state == 1 ? commandLost : endTokenUnconfirmed) = true;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      const std::string output = run(OP_FIRMWARE_UPLOAD, [] { handedBack = uploadFirmware(); });
      done = true;
      watchdog.join();
      if (!commandLost) return output;
      closeStick();
    }
    ADD_FAILURE() << "the command \"u\" was lost in each of 5 uploads";
    return "";
  }

  void SetUp() override {
    RingSession::SetUp();
    std::ofstream(path("image.hex")) << TWO_CHUNK_IMAGE;
  }
  std::atomic<bool> endTokenUnconfirmed{false};

  void buildStore() {
    ASSERT_EQ(hf.loadFile(path("image.hex")), 0);
    hf.setBootLoaderAddress(BOOTLOADER_ADDRESS);
    hf.createPackets(store, BOOTLOADER_START, BOOTLOADER_END);
    hf.createErasePackets(store);
  }

  // The bootloader's memory as the simulated ring leaves it when the stick is closed.
  BootloaderDump bootloaderDump() {
    closeStick();
    return readBootloaderDump(fileLinesOf("memory.txt"));
  }
};

TEST_F(UploadTest, ImageOutsideTheBootloaderRangeReachesProgramMemorySlow) {
  ASSERT_NO_FATAL_FAILURE(buildStore());
  ASSERT_EQ(store.size(), 4u);  // pages 0x8000 and 0x0000, then the packets at 0x8000 and 0x0000
  ASSERT_NO_FATAL_FAILURE(start("memory=" + path("memory.txt")));
  const std::string output = run(OP_FIRMWARE_UPLOAD, UploadFirmware);

  std::string expected =
      "curr packet (erase) = 0\n"
      "Current state = UPLOAD_WAITING_BROADCAST\n"
      "Current state = UPLOAD_WAITING_COMMAND_ACK\n"
      "Current state = UPLOAD_WAITING_BROADCAST_BOOTLOADER\n"
      "Current state = UPLOAD_WAITING_START_TOKEN_ACK\n"
      "Current state = UPLOAD_WAITING_PIC_ID\n"
      "Received: 0x71\n";
  for (int i = 0; i < 7; ++i) expected += "Received: 0x00\n";
  expected += "pic id received correctly!\nCurrent state = UPLOAD_WAITING_PAGE_TOKEN\n";
  const char* const packetLines[] = {"curr packet (erase) = 1\n", "curr packet (write) = 2\n",
                                     "curr packet (write) = 3\n"};
  for (int packet = 0; packet < 4; ++packet) {
    expected += "#\nCurrent state = UPLOAD_WAITING_SECTION_ACK\n";
    if (packet < 3)
      expected += std::string(packetLines[packet]) + "Current state = UPLOAD_WAITING_PAGE_TOKEN\n";
  }
  expected +=
      "Current state = UPLOAD_END_TOKEN\n"
      "Current state = UPLOAD_WAITING_END_TOKEN_ACK\n"
      "Current state = UPLOAD_END_STATE\n";
  EXPECT_EQ(output, expected);
  EXPECT_EQ(currentState.load(), 9);
  EXPECT_EQ(upload_transfer_err, 0);

  const BootloaderDump dump = bootloaderDump();
  EXPECT_EQ(dump.rejected, 0u);
  EXPECT_EQ(dump.memory, expectedMemory());
  EXPECT_EQ(dump.memory.at(0x000), 0x040180u);  // the jump to the bootloader
  EXPECT_EQ(dump.memory.at(0x002), 0x000000u);
  EXPECT_EQ(dump.memory.at(0x8002), 0x096587u);
  EXPECT_EQ(dump.memory.at(0x040), 0xFFFFFFu);  // inside the bootloader range: erased, not written
}

TEST_F(UploadTest, WrongPicIdEndsTheUploadBeforeAnyPacket) {
  ASSERT_NO_FATAL_FAILURE(buildStore());
  ASSERT_NO_FATAL_FAILURE(start("picid=0x70 memory=" + path("memory.txt")));
  const std::string output = run(OP_FIRMWARE_UPLOAD, UploadFirmware);
  EXPECT_THAT(output, HasSubstr("Received: 0x70\nReceived: 0x00\n"));
  EXPECT_THAT(output, testing::EndsWith("wrong pic id!\nCurrent state = UPLOAD_END_STATE\n"));
  EXPECT_THAT(output, Not(HasSubstr("UPLOAD_WAITING_PAGE_TOKEN")));
  EXPECT_EQ(currentState.load(), 9);
  EXPECT_EQ(upload_transfer_err, 1);
  EXPECT_TRUE(bootloaderDump().memory.empty());
}

TEST_F(UploadTest, UnexpectedPageTokenIsReportedAndThePacketStillGoesSlow) {
  ASSERT_NO_FATAL_FAILURE(buildStore());
  ASSERT_NO_FATAL_FAILURE(start("pagetoken=0x4C memory=" + path("memory.txt")));
  const std::string output = run(OP_FIRMWARE_UPLOAD, [] { handedBack = uploadFirmware(); });
  EXPECT_EQ(std::count(output.begin(), output.end(), '!'), 4 + 1);  // four packets, and "correctly!"
  EXPECT_EQ(handedBack.unexpectedPageTokens, (std::map<UCHAR, ULONG>{{0x4C, 4}}));
  EXPECT_EQ(handedBack.outcome, 0);
  EXPECT_THAT(output, Not(HasSubstr("#\n")));
  EXPECT_EQ(bootloaderDump().memory, expectedMemory());
}

TEST_F(UploadTest, MessagesLostOnTheWayAreSentAgain) {
  ASSERT_NO_FATAL_FAILURE(buildStore());
  ASSERT_NO_FATAL_FAILURE(start("lossup=0.2 seed=3 memory=" + path("memory.txt")));
  run(OP_FIRMWARE_UPLOAD, UploadFirmware);
  const BootloaderDump dump = bootloaderDump();
  EXPECT_EQ(dump.rejected, 0u);
  EXPECT_EQ(dump.memory, expectedMemory());
}

// The memory that the first `packets` packets of the store leave.
ProgramMemory expectedMemoryOfFirst(std::size_t packets) {
  PacketStore all = store;
  store.resize(packets, BTPacket(0, false));
  const ProgramMemory memory = expectedMemory();
  store = all;
  return memory;
}

struct Radio {
  const char* settings;
  unsigned seed;
};

std::ostream& operator<<(std::ostream& out, const Radio& r) {
  return out << r.settings << " seed=" << r.seed;
}

// Radios on which the upload must program the image with no packet rejected.
class CleanUploadTest : public UploadTest, public testing::WithParamInterface<Radio> {};

TEST_P(CleanUploadTest, ProgramsTheImageWithNoPacketRejectedSlow) {
  ASSERT_NO_FATAL_FAILURE(buildStore());
  const std::string output =
      runOnLossyRadio(std::string(GetParam().settings) + " memory=" + path("memory.txt"), GetParam().seed);
  EXPECT_FALSE(endTokenUnconfirmed);
  EXPECT_EQ(upload_transfer_err, 0) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '#'), 4);
  const BootloaderDump dump = bootloaderDump();
  EXPECT_EQ(dump.rejected, 0u);
  EXPECT_EQ(dump.memory, expectedMemory());
}

// Lost on the way up, a message goes out again; the stick's acknowledgement
// of the PIC id or of a page token lost on the way up makes the ring send it
// again, which is no request for another packet.
INSTANTIATE_TEST_SUITE_P(Radios, CleanUploadTest,
                         testing::Values(Radio{"lossup=0.2", 4}, Radio{"acklossup=0.3", 4},
                                         Radio{"acklossup=0.3", 8},
                                         Radio{"lossup=0.02 lossdown=0.02 acklossup=0.02", 11}));

// The exchange carries no sequence number: a section whose acknowledgement
// was lost on the way back goes out again and may reach the bootloader twice.
// The upload then stops as a failure, and the packets it says the ring holds
// are there; or it went through cleanly.
class AcknowledgementLostDownUploadTest : public UploadTest, public testing::WithParamInterface<Radio> {};

TEST_P(AcknowledgementLostDownUploadTest, StopsAsAFailureOrProgramsTheImageSlow) {
  ASSERT_NO_FATAL_FAILURE(buildStore());
  const std::string output =
      runOnLossyRadio(std::string(GetParam().settings) + " memory=" + path("memory.txt"), GetParam().seed);
  const BootloaderDump dump = bootloaderDump();
  EXPECT_EQ(currentState.load(), 9);
  if (handedBack.outcome == 0 || handedBack.outcome == UPLOAD_END_UNCONFIRMED) {
    EXPECT_EQ(dump.rejected, 0u);
    EXPECT_EQ(dump.memory, expectedMemory());
    EXPECT_EQ(handedBack.packetsDone, 4u);
    return;
  }
  EXPECT_EQ(handedBack.outcome, UPLOAD_STOPPED);
  std::smatch held;
  ASSERT_TRUE(
      std::regex_search(output, held, std::regex(R"(The ring now holds the first (\d+) packets as sent; )")))
      << output;
  // Page 0 is erased by the second packet and its jump written by the fourth.
  const std::size_t heldPackets = std::stoul(held[1]);
  EXPECT_EQ(handedBack.packetsDone, heldPackets);
  EXPECT_EQ(handedBack.packetsStarted, heldPackets + 1);
  EXPECT_EQ(handedBack.pageZeroErased, heldPackets >= 1);
  EXPECT_THAT(output,
              HasSubstr(heldPackets >= 1
                            ? "Page 0 is erased and its jump to the bootloader not yet written: keep the "
                              "ring powered and within reach and run the same upload again now, while "
                              "its bootloader still runs.\nCurrent state = UPLOAD_END_STATE\n"
                            : "The jump at address 0 is in place: run the upload again.\n"
                              "Current state = UPLOAD_END_STATE\n"));
  EXPECT_THAT(output, Not(HasSubstr("UPLOAD_END_TOKEN")));
  ProgramMemory before = dump.memory;
  for (const auto& [address, instruction] : expectedMemoryOfFirst(heldPackets)) {
    EXPECT_EQ(before[address], instruction) << std::hex << address;
  }
}

INSTANTIATE_TEST_SUITE_P(Radios, AcknowledgementLostDownUploadTest,
                         testing::Values(Radio{"acklossdown=0.3", 5}, Radio{"acklossdown=0.1", 7},
                                         Radio{"loss=0.02", 12}));

TEST_F(UploadTest, EmptyStoreSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(start("memory=" + path("memory.txt")));
  const std::string output = run(OP_FIRMWARE_UPLOAD, UploadFirmware);
  EXPECT_EQ(output, "No firmware packets to upload: load a HEX file and build its packets first.\n");
  EXPECT_EQ(currentState.load(), 0);
  EXPECT_EQ(upload_transfer_err, 1);
}

}  // namespace
