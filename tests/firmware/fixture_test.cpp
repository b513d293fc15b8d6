// Intel HEX files, read by the image and by srec_cat under the same rules
// (the build writes srec_cat's reading as one binary per chunk): the small
// files of this folder, and real firmware files when the build found them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "HexFile.h"
#include "firmware_files.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct FileCase {
  const char* name;
  std::set<unsigned int> basesWithData;
  unsigned int programAddress;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

template <typename Case>
std::string testName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name;
}

// Loads dir/name.hex and compares every chunk with srec_cat's reading.
void expectSrecCatReading(const std::string& dir, const FileCase& c) {
  HexFile image;
  testing::internal::CaptureStderr();
  ASSERT_EQ(image.loadFile(dir + "/" + c.name + ".hex"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  std::set<unsigned int> basesWithData;
  for (unsigned int upper = 0; upper < 4; ++upper) {
    const unsigned int base = upper * 0x10000;
    const Bytes reference = readBinaryFile(std::string(FIRMWARE_REFERENCE_DIR "/") + c.name + "." +
                                           std::to_string(upper) + ".bin");
    const auto chunk = image.find(base);
    const Bytes loaded = chunk == image.end() ? Bytes() : chunkBytes(*chunk->second);
    EXPECT_EQ(loaded.size(), reference.size()) << "chunk " << base;
    EXPECT_TRUE(loaded == reference) << "chunk " << base << " differs from srec_cat's reading";
    if (!loaded.empty()) basesWithData.insert(base);
  }
  for (const auto& entry : image) EXPECT_LT(entry.first, 0x40000u);
  EXPECT_EQ(basesWithData, c.basesWithData);
  EXPECT_EQ(image.getProgramAddress(), c.programAddress);
}

const FileCase ownFiles[] = {
    {"goto-and-config", {0x00000}, 0x000E00},
    {"two-chunks", {0x00000, 0x10000}, 0x000200},
    {"data-before-upper-address", {}, 0},
};

class OwnFiles : public testing::TestWithParam<FileCase> {};

TEST_P(OwnFiles, ChunksEqualSrecCatReading) { expectSrecCatReading(FIRMWARE_DATA_DIR, GetParam()); }

INSTANTIATE_TEST_SUITE_P(HexFiles, OwnFiles, testing::ValuesIn(ownFiles), testName<FileCase>);

const FileCase realFiles[] = {
    {"pic24f-user-blink", {0x00000}, 0x000C00},
    {"pic24f-bootloader", {0x00000}, 0x000200},
    {"pic24fj256-user-demo", {0x00000, 0x10000}, 0x008110},
    // Its only type 04 record names upper address 0x000A and comes last.
    {"dspic33ep-bootloader", {}, 0},
};

class RealFiles : public testing::TestWithParam<FileCase> {};

TEST_P(RealFiles, ChunksEqualSrecCatReading) {
  if (!FIRMWARE_REAL_FILES) GTEST_SKIP() << "no real HEX files in " FIRMWARE_FIXTURE_DIR " when configured";
  expectSrecCatReading(FIRMWARE_FIXTURE_DIR, GetParam());
}

INSTANTIATE_TEST_SUITE_P(HexFiles, RealFiles, testing::ValuesIn(realFiles), testName<FileCase>);

// What the small files hold, byte for byte: each chunk's length and the
// bytes written from given offsets; every other byte is the fill 0xFF.
struct Block {
  unsigned int offset;
  Bytes bytes;
};

struct ExpectedChunk {
  unsigned int base;
  unsigned int length;
  std::vector<Block> blocks;
};

struct ContentCase {
  const char* name;
  std::vector<ExpectedChunk> chunks;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

Bytes filledChunk(const ExpectedChunk& expected) {
  Bytes bytes(expected.length, 0xFF);
  for (const Block& block : expected.blocks) {
    for (unsigned int k = 0; k < block.bytes.size(); ++k) bytes.at(block.offset + k) = block.bytes[k];
  }
  return bytes;
}

const ContentCase contentCases[] = {
    {"goto-and-config",
     {{0x00000,
       0x1C18,
       {{0x0000, {0x00, 0x0E, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x0400,
         {0x40, 0x23, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x1F, 0x78, 0x00, 0x00, 0x00, 0x06, 0x00}},
        {0x1C00, {0x0F, 0x00, 0x20, 0x00, 0x00, 0x00, 0xA8, 0x00, 0x02, 0x00, 0x37, 0x00,
                  0xFE, 0xFF, 0x37, 0x00, 0x00, 0x40, 0xDA, 0x00, 0x00, 0x00, 0xFE, 0x00}}}}}},
    {"two-chunks",
     {{0x00000,
       0x0410,
       {{0x0000, {0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x0400,
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}}}},
      {0x10000, 0x0018, {{0x0000, {0xA0, 0xA1, 0xA2, 0x00, 0xA4, 0xA5, 0xA6, 0x00,
                                   0xA8, 0xA9, 0xAA, 0x00, 0xAC, 0xAD, 0xAE, 0x00,
                                   0xB0, 0xB1, 0xB2, 0x00, 0xB4, 0xB5, 0xB6, 0x00}}}}}},
    {"data-before-upper-address", {}},
};

class OwnFileContents : public testing::TestWithParam<ContentCase> {};

TEST_P(OwnFileContents, LoadsTheWrittenBytes) {
  const ContentCase& c = GetParam();
  HexFile image;
  ASSERT_EQ(image.loadFile(std::string(FIRMWARE_DATA_DIR "/") + c.name + ".hex"), 0);
  std::vector<unsigned int> bases;
  for (const auto& entry : image) {
    if (entry.second->length() > 0) bases.push_back(entry.first);
  }
  std::vector<unsigned int> expectedBases;
  for (const ExpectedChunk& expected : c.chunks) {
    expectedBases.push_back(expected.base);
    const auto chunk = image.find(expected.base);
    ASSERT_NE(chunk, image.end()) << "chunk " << expected.base;
    EXPECT_EQ(chunk->second->getAddress(), expected.base);
    EXPECT_EQ(chunkBytes(*chunk->second), filledChunk(expected)) << "chunk " << expected.base;
  }
  EXPECT_EQ(bases, expectedBases);
}

INSTANTIATE_TEST_SUITE_P(HexFiles, OwnFileContents, testing::ValuesIn(contentCases), testName<ContentCase>);

}  // namespace
