#include "HexFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "firmware_files.h"

static_assert(!std::is_copy_constructible_v<MemoryChunk> && !std::is_copy_assignable_v<MemoryChunk>);
static_assert(!std::is_copy_constructible_v<HexFile> && !std::is_copy_assignable_v<HexFile>);

namespace {

using Bytes = std::vector<unsigned char>;

// A chunk as expected after a load: its length, and the bytes from `offset`
// on; every other byte below the length is the fill 0xFF.
struct ExpectedChunk {
  unsigned int base;
  unsigned int length;
  unsigned int offset;
  Bytes bytes;
};

struct ReaderCase {
  const char* name;
  const char* hex;
  const char* warnings;
  std::vector<ExpectedChunk> chunks;
};

Bytes counting(unsigned int n) {
  Bytes bytes;
  for (unsigned int i = 0; i < n; ++i) bytes.push_back(i);
  return bytes;
}

const ReaderCase readerCases[] = {
    {"data_in_chunk_0", ":020000040000FA\n:040000001122330096\n", "", {{0, 4, 0, {0x11, 0x22, 0x33, 0x00}}}},
    {"data_before_first_type_04_dropped", ":040000001122330096\n", "", {}},
    {"data_before_type_04_dropped_then_loaded",
     ":04002000AABBCCDDCE\n:020000040000FA\n:040000001122330096\n",
     "",
     {{0, 4, 0, {0x11, 0x22, 0x33, 0x00}}}},
    {"upper_address_above_3_drops_until_selected_again",
     ":020000040000FA\n:020000040030CA\n:040000001122330096\n:020000040001F9\n:0400100044556600ED\n",
     "",
     {{0, 0, 0, {}}, {0x10000, 0x14, 0x10, {0x44, 0x55, 0x66, 0x00}}}},
    {"upper_address_3_is_the_last_chunk",
     ":020000040003F7\n:02000000ABCD86\n",
     "",
     {{0x30000, 2, 0, {0xAB, 0xCD}}}},
    {"upper_address_4_makes_no_chunk", ":020000040004F6\n:02000000ABCD86\n", "", {}},
    {"end_of_file_record_does_not_end_reading",
     ":020000040000FA\n:00000001FF\n:040000001122330096\n",
     "",
     {{0, 4, 0, {0x11, 0x22, 0x33, 0x00}}}},
    {"types_02_03_05_ignored",
     ":020000040001F9\n:020000021000EC\n:0400000300003800C1\n:04000005000000CD2A\n:02000000ABCD86\n",
     "",
     {{0x10000, 2, 0, {0xAB, 0xCD}}}},
    {"lower_case_digits",
     ":020000040000fa\n:04002000aabbccddce\n",
     "",
     {{0, 0x24, 0x20, {0xAA, 0xBB, 0xCC, 0xDD}}}},
    {"wrong_checksum_used_silently",
     ":020000040000FA\n:040000001122330000\n",
     "",
     {{0, 4, 0, {0x11, 0x22, 0x33, 0x00}}}},
    {"wrong_length_on_line_2",
     ":020000040000FA\n:050000001122330095\n",
     "wrong data length on line 2, ignored\n",
     {{0, 0, 0, {}}}},
    {"warnings_end_their_lines_and_count_tokens",
     ":020000040000FA :050000001122330095\n\n   :050000001122330095\n:040000001122330096\n",
     "wrong data length on line 2, ignored\nwrong data length on line 3, ignored\n",
     {{0, 4, 0, {0x11, 0x22, 0x33, 0x00}}}},
    {"record_past_offset_FFFF_stays_in_its_chunk",
     ":020000040000FA\n:10FFF800000102030405060708090A0B0C0D0E0F81\n",
     "",
     {{0, 0x10008, 0xFFF8, counting(16)}}},
    {"longest_record_26_bytes",
     ":020000040000FA\n:1A000000000102030405060708090A0B0C0D0E0F10111213141516171819A1\n",
     "",
     {{0, 26, 0, counting(26)}}},
    {"windows_line_ends",
     ":020000040000FA\r\n:040000001122330096\r\n",
     "",
     {{0, 4, 0, {0x11, 0x22, 0x33, 0x00}}}},
    {"empty_file", "", "", {}},
    {"white_space_only", " \n\t\r\n", "", {}},
    // Malformed records: reported, skipped whole.
    {"token_shorter_than_11",
     ":020000040000FA\n:0000001\n",
     "malformed record on line 2, ignored\n",
     {{0, 0, 0, {}}}},
    {"bad_digit_in_byte_count",
     ":020000040000FA\n:0G0000001122330096\n",
     "malformed record on line 2, ignored\n",
     {{0, 0, 0, {}}}},
    {"bad_digit_in_load_offset",
     ":020000040000FA\n:04000x001122330096\n",
     "malformed record on line 2, ignored\n",
     {{0, 0, 0, {}}}},
    {"bad_digit_in_record_type",
     ":020000040000FA\n:0400000-1122330096\n",
     "malformed record on line 2, ignored\n",
     {{0, 0, 0, {}}}},
    {"bad_digit_in_data_writes_nothing",
     ":020000040000FA\n:040000001122Z30096\n",
     "malformed record on line 2, ignored\n",
     {{0, 0, 0, {}}}},
    {"bad_digit_in_checksum",
     ":020000040000FA\n:0400000011223300g6\n",
     "malformed record on line 2, ignored\n",
     {{0, 0, 0, {}}}},
    {"bad_type_04_keeps_the_current_chunk",
     ":020000040001F9\n:02000004000XFA\n:02000000ABCD86\n",
     "malformed record on line 2, ignored\n",
     {{0x10000, 2, 0, {0xAB, 0xCD}}}},
    {"record_longer_than_64_reported_once",
     ":020000040000FA\n:1B000000000102030405060708090A0B0C0D0E0F101112131415161718191A86\n:"
     "050000001122330095\n"
     ":040000001122330096\n",
     "wrong data length on line 2, ignored\nwrong data length on line 3, ignored\n",
     {{0, 4, 0, {0x11, 0x22, 0x33, 0x00}}}},
    // Its first 64 characters alone would pass the length test.
    {"record_longer_than_64_skipped_whole",
     ":020000040000FA\n:1A000000000102030405060708090A0B0C0D0E0F101112131415161718191A86\n",
     "wrong data length on line 2, ignored\n",
     {{0, 0, 0, {}}}},
    {"very_long_token_reported_once",
     ":020000040000FA\n"
     ":10000000000102030405060708090A0B0C0D0E0F78000102030405060708090A0B0C0D0E0F78000102030405060708090A0B0C"
     "0D"
     "0E0F78000102030405060708090A0B0C0D0E0F78\n",
     "wrong data length on line 2, ignored\n",
     {{0, 0, 0, {}}}},
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, LoadsImageAndReports) {
  const ReaderCase& c = GetParam();
  const std::string path = writeScratchFile(std::string(c.name) + ".hex", c.hex);
  HexFile image;
  testing::internal::CaptureStderr();
  const int result = image.loadFile(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
  EXPECT_EQ(result, 0);

  ASSERT_EQ(image.size(), c.chunks.size());
  auto chunk = image.begin();
  for (const ExpectedChunk& expected : c.chunks) {
    EXPECT_EQ(chunk->first, expected.base);
    EXPECT_EQ(chunk->second->getAddress(), expected.base);
    Bytes bytes(expected.length, 0xFF);
    std::copy(expected.bytes.begin(), expected.bytes.end(), bytes.begin() + expected.offset);
    EXPECT_EQ(chunkBytes(*chunk->second), bytes) << "chunk " << expected.base;
    ++chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Records, ReaderTest, testing::ValuesIn(readerCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

std::string dumpOf(HexFile& image) {
  const std::string path = scratchPath("dump.txt");
  EXPECT_EQ(image.writeFile(path), 0);
  return readTextFile(path);
}

std::string header(const MemoryChunk* chunk, const char* text) {
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(chunk));
  return text + std::string(pointer);
}

TEST(HexFileLoad, SecondLoadOfSameFileChangesNothing) {
  const std::string path = writeScratchFile(
      "twice.hex", ":020000040000FA\n:040000001122330096\n:020000040001F9\n:0400100044556600ED\n");
  HexFile once, twice;
  ASSERT_EQ(once.loadFile(path), 0);
  ASSERT_EQ(twice.loadFile(path), 0);
  ASSERT_EQ(twice.loadFile(path), 0);
  ASSERT_EQ(twice.size(), once.size());
  for (const auto& entry : once) {
    ASSERT_EQ(twice.count(entry.first), 1u);
    EXPECT_EQ(chunkBytes(*twice.at(entry.first)), chunkBytes(*entry.second));
  }
}

TEST(HexFileLoad, LoadAddsToImageAndLaterBytesWin) {
  HexFile image;
  ASSERT_EQ(image.loadFile(writeScratchFile("first.hex", ":020000040000FA\n:040000001122330096\n")), 0);
  ASSERT_EQ(image.loadFile(writeScratchFile("second.hex",
                                            ":020000040001F9\n:02000000ABCD86\n"
                                            ":020000040000FA\n:02000200ABCD84\n")),
            0);
  ASSERT_EQ(image.size(), 2u);
  EXPECT_EQ(chunkBytes(*image.at(0)), (Bytes{0x11, 0x22, 0xAB, 0xCD}));
  EXPECT_EQ(chunkBytes(*image.at(0x10000)), (Bytes{0xAB, 0xCD}));
}

TEST(HexFileLoad, NoChunkIsCurrentAtStartOfLoad) {
  HexFile image;
  ASSERT_EQ(image.loadFile(writeScratchFile("select.hex", ":020000040001F9\n")), 0);
  ASSERT_EQ(image.loadFile(writeScratchFile("data.hex", ":02000000ABCD86\n")), 0);
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image.at(0x10000)->length(), 0u);
}

TEST(HexFileLoad, FileThatCannotBeOpened) {
  HexFile image;
  ASSERT_EQ(image.loadFile(writeScratchFile("keep.hex", ":020000040000FA\n:02000000ABCD86\n")), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(image.loadFile(scratchPath("no-such-dir/missing.hex")), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(chunkBytes(*image.at(0)), (Bytes{0xAB, 0xCD}));
}

TEST(HexFileDump, EmptyImageGivesEmptyFile) {
  HexFile image;
  EXPECT_EQ(dumpOf(image), "");
}

TEST(HexFileDump, ChunksInBaseOrderSixteenBytesALine) {
  TestImage image;
  image.put(0x10000, 0, {0xAB});
  image.getChunk(0x20000);
  Bytes twenty;
  for (unsigned int i = 0; i < 20; ++i) twenty.push_back(i * 0x11);
  image.put(0, 0, twenty);
  image.put(0, 2, {0xFF});

  EXPECT_EQ(dumpOf(image), header(image.at(0), "Base address: 0 (length: 20 bytes) ") +
                               "\n00 11 FF 33 44 55 66 77 88 99 AA BB CC DD EE FF "
                               "\n10 21 32 43 \n" +
                               header(image.at(0x10000), "Base address: 65536 (length: 1 bytes) ") +
                               "\nAB \n" +
                               header(image.at(0x20000), "Base address: 131072 (length: 0 bytes) ") + "\n");
}

TEST(HexFileDump, FileThatCannotBeOpened) {
  TestImage image;
  image.put(0, 0, {1});
  testing::internal::CaptureStderr();
  EXPECT_EQ(image.writeFile(scratchPath("no-such-dir/dump.txt")), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(HexFileJump, ReadsJumpOfLoadedFileAndRewritesIt) {
  HexFile image;
  ASSERT_EQ(image.loadFile(writeScratchFile("jump.hex", ":020000040000FA\n:080000000002040000000000F2\n")),
            0);
  EXPECT_EQ(image.getProgramAddress(), 0x000200u);

  EXPECT_EQ(image.setBootLoaderAddress(0x1C00), 0);
  EXPECT_EQ(chunkBytes(*image.at(0)), (Bytes{0x00, 0x1C, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(image.getProgramAddress(), 0x1C00u);
}

TEST(HexFileJump, WritesAddressBytesUnchanged) {
  TestImage image;
  image.put(0, 0, Bytes(12, 0x55));
  image.setBootLoaderAddress(0x12ABCDEF);
  EXPECT_EQ(chunkBytes(*image.at(0)),
            (Bytes{0xEF, 0xCD, 0x04, 0x00, 0xAB, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55, 0x55}));
  EXPECT_EQ(image.getProgramAddress(), 0xABCDEFu);
}

TEST(HexFileJump, MakesChunk0OnEmptyImage) {
  HexFile image;
  image.setBootLoaderAddress(0x20001);
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image.at(0)->length(), 8u);
  EXPECT_EQ(image.getProgramAddress(), 0x20001u);
}

TEST(HexFileJump, NoJumpGivesZero) {
  HexFile empty;
  EXPECT_EQ(empty.getProgramAddress(), 0u);
  EXPECT_TRUE(empty.empty()) << "reading the jump makes no chunk";

  TestImage other;
  other.put(0x10000, 0, {0x00, 0x02, 0x04, 0x00, 0x01});
  EXPECT_EQ(other.getProgramAddress(), 0u);

  TestImage shortChunk;
  shortChunk.put(0, 0, {0x00, 0x02, 0x04, 0x00});
  EXPECT_EQ(shortChunk.getProgramAddress(), 0u);

  TestImage fiveBytes;
  fiveBytes.put(0, 0, {0x00, 0x02, 0x04, 0x00, 0x01});
  EXPECT_EQ(fiveBytes.getProgramAddress(), 0x10200u);

  for (unsigned int opcode : {0x00u, 0x05u, 0x84u, 0xFFu}) {
    TestImage image;
    image.setBootLoaderAddress(0x1C00);
    (*image.getChunk(0))[2] = opcode;
    EXPECT_EQ(image.getProgramAddress(), 0u) << "opcode " << opcode;
  }
}

TEST(MemoryChunkTest, NewChunkIsEmptyAndFilled) {
  MemoryChunk chunk(0x30000);
  EXPECT_EQ(chunk.getAddress(), 0x30000u);
  EXPECT_EQ(chunk.length(), 0u);

  chunk[MemoryChunk::ChunkSize - 1] = 0x12;
  EXPECT_EQ(chunk.length(), MemoryChunk::ChunkSize);
  Bytes expected(MemoryChunk::ChunkSize, 0xFF);
  expected.back() = 0x12;
  EXPECT_EQ(chunkBytes(chunk), expected);
}

TEST(MemoryChunkTest, LengthFollowsHighestWrittenOffset) {
  MemoryChunk chunk(0);
  chunk[9] = 1;
  EXPECT_EQ(chunk.length(), 10u);
  chunk[3] = 2;
  EXPECT_EQ(chunk.length(), 10u);
  const MemoryChunk& reader = chunk;
  EXPECT_EQ(reader[3], 2);
  EXPECT_EQ(reader[4], 0xFF);
  EXPECT_EQ(reader.length(), 10u);
}

#ifndef NDEBUG
TEST(MemoryChunkDeathTest, AccessorsAssertTheirBounds) {
  MemoryChunk chunk(0);
  chunk[3] = 0;
  const MemoryChunk& reader = chunk;
  EXPECT_DEATH(static_cast<void>(reader[4]), "i<len");
  EXPECT_DEATH(chunk[MemoryChunk::ChunkSize] = 0, "i<ChunkSize");
}
#endif

}  // namespace
