// Real firmware files, read by the image and by srec_cat under the same rules
// (the build writes srec_cat's reading as one binary per chunk).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "HexFile.h"
#include "firmware_files.h"

namespace {

struct FixtureCase {
  const char* name;
  std::set<unsigned int> basesWithData;
  unsigned int programAddress;
};

const FixtureCase fixtureCases[] = {
    {"pic24f-user-blink", {0x00000}, 0x000C00},
    {"pic24f-bootloader", {0x00000}, 0x000200},
    {"pic24fj256-user-demo", {0x00000, 0x10000}, 0x008110},
    // Its only type 04 record names upper address 0x000A and comes last.
    {"dspic33ep-bootloader", {}, 0},
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class FixtureTest : public testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, ChunksEqualSrecCatReading) {
  const FixtureCase& c = GetParam();
  HexFile image;
  testing::internal::CaptureStderr();
  ASSERT_EQ(image.loadFile(std::string(FIRMWARE_FIXTURE_DIR "/") + c.name + ".hex"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  std::set<unsigned int> basesWithData;
  for (unsigned int upper = 0; upper < 4; ++upper) {
    const unsigned int base = upper * 0x10000;
    const std::vector<unsigned char> reference = readBinaryFile(
        std::string(FIRMWARE_REFERENCE_DIR "/") + c.name + "." + std::to_string(upper) + ".bin");
    const auto chunk = image.find(base);
    const std::vector<unsigned char> loaded =
        chunk == image.end() ? std::vector<unsigned char>() : chunkBytes(*chunk->second);
    EXPECT_EQ(loaded.size(), reference.size()) << "chunk " << base;
    EXPECT_TRUE(loaded == reference) << "chunk " << base << " differs from srec_cat's reading";
    if (!loaded.empty()) basesWithData.insert(base);
  }
  for (const auto& entry : image) EXPECT_LT(entry.first, 0x40000u);
  EXPECT_EQ(basesWithData, c.basesWithData);
  EXPECT_EQ(image.getProgramAddress(), c.programAddress);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, testing::ValuesIn(fixtureCases),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
