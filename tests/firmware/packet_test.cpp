#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "HexFile.h"
#include "PacketStore.h"
#include "firmware_files.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const BTPacket& packet) { return Bytes(packet.data, packet.data + BTPacket::Size); }

unsigned int sumOf(const BTPacket& packet) {
  return std::accumulate(packet.data, packet.data + BTPacket::Size, 0u) % 256;
}

std::vector<unsigned long> addressesOf(const PacketStore& store) {
  std::vector<unsigned long> addresses;
  for (const BTPacket& packet : store) addresses.push_back(packet.getAddress());
  return addresses;
}

std::vector<bool> kindsOf(const PacketStore& store) {
  std::vector<bool> erase;
  for (const BTPacket& packet : store) erase.push_back(packet.isErase());
  return erase;
}

std::string dumpLine(const BTPacket& packet) {
  const std::string path = scratchPath("packet.txt");
  FILE* fp = std::fopen(path.c_str(), "w");
  EXPECT_EQ(packet.writeToFile(fp), 0);
  std::fclose(fp);
  return readTextFile(path);
}

// Byte i of the pattern is i modulo 251, so that no two nearby bytes agree.
Bytes pattern(unsigned int n) {
  Bytes bytes;
  for (unsigned int i = 0; i < n; ++i) bytes.push_back(i % 251);
  return bytes;
}

std::vector<unsigned long> range(unsigned long first, unsigned long last, unsigned long step) {
  std::vector<unsigned long> values;
  for (unsigned long v = first; v <= last; v += step) values.push_back(v);
  return values;
}

template <typename T>
std::vector<T> reversed(std::vector<T> v) {
  return std::vector<T>(v.rbegin(), v.rend());
}

TEST(BTPacket, NewPacketIsFilledWithAddressAndCommand) {
  const BTPacket write(0x12345678, false);
  Bytes expected(BTPacket::Size, 0xFF);
  expected[0] = 0x78;
  expected[1] = 0x56;
  expected[2] = 0x34;
  expected[3] = 0x60;
  EXPECT_EQ(bytesOf(write), expected);
  EXPECT_EQ(write.getAddress(), 0x345678ul);
  EXPECT_FALSE(write.isErase());

  const BTPacket erase(0x100, true);
  EXPECT_EQ(erase.data[3], 0xFE);
  EXPECT_TRUE(erase.isErase());
  EXPECT_EQ(erase.getAddress(), 0x100ul);
}

TEST(BTPacket, SlotsFollowTheHeader) {
  BTPacket packet(0, false);
  EXPECT_EQ(packet[0], packet.data + 4);
  EXPECT_EQ(packet[31], packet.data + 97);
}

TEST(BTPacket, ErasePacketForPage100) {
  BTPacket packet(0x000100, true);
  packet.setCheckSum();
  Bytes expected(BTPacket::Size, 0xFF);
  expected[0] = 0x00;
  expected[1] = 0x01;
  expected[2] = 0x00;
  expected[3] = 0xFE;
  expected[100] = 0x61;
  EXPECT_EQ(bytesOf(packet), expected);

  std::string line = "000100  FE  ";
  for (int i = 0; i < 96; ++i) line += "FF ";
  line += "| 61\n";
  EXPECT_EQ(dumpLine(packet), line);
  EXPECT_EQ(line.size(), 305u);
}

TEST(BTPacket, CheckSumOfZeroSumIsZero) {
  BTPacket packet(0, false);
  std::fill(packet.data + 4, packet.data + 100, 0x00);
  packet.data[4] = 0xA0;
  packet.setCheckSum();
  EXPECT_EQ(packet.data[100], 0x00);
}

TEST(CreatePackets, ShortChunkGivesOnePartlyFilledPacket) {
  TestImage image;
  image.put(0, 0, {0x11, 0x22, 0x33, 0x00, 0x44});
  PacketStore store;
  EXPECT_EQ(image.createPackets(store, 0x400, 0x7FF), 32u);
  ASSERT_EQ(store.size(), 1u);

  Bytes expected(BTPacket::Size, 0xFF);
  const Bytes head = {0x00, 0x00, 0x00, 0x60, 0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF};
  std::copy(head.begin(), head.end(), expected.begin());
  expected[100] = 0x52;
  EXPECT_EQ(bytesOf(store.front()), expected);

  std::string line = "000000  60  11 22 33 44 ";
  for (int i = 0; i < 92; ++i) line += "FF ";
  line += "| 52\n";
  EXPECT_EQ(dumpLine(store.front()), line);
  EXPECT_EQ(image.at(0)->length(), 5u) << "building packets leaves the image as it was";
}

TEST(CreatePackets, SlotsTakeThreeOfEveryFourBytes) {
  TestImage image;
  const Bytes bytes = pattern(256);
  image.put(0, 0, bytes);
  PacketStore store;
  image.createPackets(store, 0x400, 0x7FF);
  ASSERT_EQ(addressesOf(store), (std::vector<unsigned long>{0x40, 0x00}));
  const BTPacket& second = store.front();
  for (unsigned int k = 0; k < 32; ++k) {
    for (unsigned int b = 0; b < 3; ++b) EXPECT_EQ(second.data[4 + 3 * k + b], bytes[128 + 4 * k + b]);
  }
}

TEST(CreatePackets, BootloaderRangeDropsItsPacketsAndErasePagesFollow) {
  TestImage image;
  image.put(0, 0, pattern(4096));
  PacketStore store;
  EXPECT_EQ(image.createPackets(store, 0x400, 0x7FF), 512u);
  EXPECT_EQ(addressesOf(store), reversed(range(0x000, 0x3C0, 0x40)));

  EXPECT_EQ(image.createErasePackets(store), 0);
  std::vector<unsigned long> expected = {0x300, 0x200, 0x100, 0x000};
  const std::vector<unsigned long> writes = reversed(range(0x000, 0x3C0, 0x40));
  expected.insert(expected.end(), writes.begin(), writes.end());
  EXPECT_EQ(addressesOf(store), expected);
  std::vector<bool> kinds(4, true);
  kinds.resize(expected.size(), false);
  EXPECT_EQ(kindsOf(store), kinds);
}

struct RangeCase {
  const char* name;
  unsigned int bootloaderStart, bootloaderEnd;
  std::vector<unsigned long> kept;  // lowest first
};

const RangeCase rangeCases[] = {
    {"both_ends_dropped", 0x040, 0x0C0, {0x000, 0x100, 0x140, 0x180, 0x1C0}},
    {"packet_starting_below_kept_whole", 0x050, 0x0BF, {0x000, 0x040, 0x0C0, 0x100, 0x140, 0x180, 0x1C0}},
    {"range_beyond_image", 0x1000, 0x1FFF, range(0x000, 0x1C0, 0x40)},
    {"everything_in_range", 0x000, 0x1C0, {}},
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class BootloaderRange : public testing::TestWithParam<RangeCase> {};

TEST_P(BootloaderRange, KeepsPacketsStartingOutsideIt) {
  const RangeCase& c = GetParam();
  TestImage image;
  const Bytes bytes = pattern(1024);
  image.put(0, 0, bytes);
  PacketStore store;
  EXPECT_EQ(image.createPackets(store, c.bootloaderStart, c.bootloaderEnd), 32 * c.kept.size());
  EXPECT_EQ(addressesOf(store), reversed(c.kept));
  for (const BTPacket& packet : store) {
    for (unsigned int k = 0; k < 32; ++k) {
      EXPECT_EQ(packet.data[4 + 3 * k], bytes[2 * packet.getAddress() + 4 * k]) << "whole packet";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, BootloaderRange, testing::ValuesIn(rangeCases),
                         [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(CreatePackets, ChunksGiveHighestAddressFirstAheadOfEarlierPackets) {
  TestImage image;
  const Bytes bytes = pattern(0x100);
  image.put(0, 0xFF80, bytes);  // runs 0x80 bytes past offset 0xFFFF
  image.put(0x10000, 0, Bytes(bytes.begin() + 0x80, bytes.end()));
  PacketStore store;
  store.push_front(BTPacket(0x123456, false));
  // Chunk 0 from offset 0 holds 0xFF80 bytes of fill before its data.
  EXPECT_EQ(image.createPackets(store, 0x7FFF00, 0x7FFFFF), 32u * (0x10080 / 128 + 1));
  std::vector<unsigned long> expected = {0x8000};
  const std::vector<unsigned long> chunk0 = reversed(range(0x0000, 0x8000, 0x40));
  expected.insert(expected.end(), chunk0.begin(), chunk0.end());
  expected.push_back(0x123456);
  EXPECT_EQ(addressesOf(store), expected);
  EXPECT_EQ(bytesOf(*store.begin()), bytesOf(*std::next(store.begin())))
      << "both chunks hold the same bytes for program address 0x8000";
}

TEST(CreatePackets, EmptyImageAndStoreAddNothing) {
  HexFile image;
  PacketStore store;
  EXPECT_EQ(image.createPackets(store, 0, 0), 0u);
  EXPECT_EQ(image.createErasePackets(store), 0);
  EXPECT_TRUE(store.empty());
}

TEST(CreateErasePackets, SecondCallAddsASecondSet) {
  TestImage image;
  image.put(0, 0, pattern(0x400));  // program addresses 0x000 to 0x1FF
  PacketStore store;
  image.createPackets(store, 0x1000, 0x1FFF);
  image.createErasePackets(store);
  image.createErasePackets(store);
  std::vector<unsigned long> expected = {0x100, 0x000, 0x100, 0x000};
  const std::vector<unsigned long> writes = reversed(range(0x000, 0x1C0, 0x40));
  expected.insert(expected.end(), writes.begin(), writes.end());
  EXPECT_EQ(addressesOf(store), expected);
}

TEST(CreateErasePackets, PagesOfBothKindsAndHighAddresses) {
  PacketStore store;
  store.push_front(BTPacket(0x1234C0, false));
  store.push_front(BTPacket(0x123480, true));
  store.push_front(BTPacket(0x0002FF, false));
  HexFile().createErasePackets(store);
  EXPECT_EQ(addressesOf(store), (std::vector<unsigned long>{0x123400, 0x000200, 0x2FF, 0x123480, 0x1234C0}));
}

TEST(CreatePackets, EveryPacketSumsToZero) {
  TestImage image;
  image.put(0, 0, pattern(0x10010));
  image.put(0x20000, 0x100, pattern(0x333));
  image.put(0x30000, 0xFFF0, pattern(0x25));
  PacketStore store;
  image.createPackets(store, 0x200, 0x3FF);
  image.createErasePackets(store);
  ASSERT_GT(store.size(), 1000u);
  for (const BTPacket& packet : store) ASSERT_EQ(sumOf(packet), 0u) << "packet " << packet.getAddress();
}

TEST(PacketStore, DumpsPacketsFrontToBack) {
  TestImage image;
  image.put(0, 0, pattern(0x100));
  PacketStore store;
  image.createPackets(store, 0x1000, 0x1FFF);
  image.createErasePackets(store);
  ASSERT_EQ(store.size(), 3u);

  std::string expected;
  for (const BTPacket& packet : store) expected += dumpLine(packet);
  const std::string path = scratchPath("store.txt");
  EXPECT_EQ(store.writeToFile(path), 0);
  EXPECT_EQ(readTextFile(path), expected);
  EXPECT_EQ(expected.substr(0, 12), "000000  FE  ");
  EXPECT_EQ(expected.substr(305, 12), "000040  60  ");
  EXPECT_EQ(expected.substr(610, 12), "000000  60  ");
}

TEST(PacketStore, FileThatCannotBeOpened) {
  PacketStore store;
  store.push_front(BTPacket(0, true));
  const std::string path = scratchPath("no-such-dir/store.txt");
  testing::internal::CaptureStderr();
  EXPECT_EQ(store.writeToFile(path), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("PacketStore::writeToFile: ") + std::strerror(ENOENT) + "\n");
}

}  // namespace
