// What the reader records about a file beside loading it: each kind of
// finding with its first line and the number of records of that kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HexFile.h"
#include "firmware_files.h"

namespace {

struct FindingCase {
  const char* name;
  const char* hex;
  std::vector<std::string> findings;
};

const FindingCase findingCases[] = {
    {"clean_file", ":020000040000FA\n:040000001122330096\n:00000001FF\n", {}},
    {"lower_case_clean_file", ":020000040000fa\n:04002000aabbccddce\n:00000001ff\n", {}},
    {"empty_file", "", {"no end-of-file record: the file holds no records"}},
    {"no_end_record", ":020000040000FA\n:040000001122330096\n", {"no end-of-file record after line 2"}},
    {"wrong_checksum", ":020000040000FA\n:040000001122330000\n:00000001FF\n", {"line 2: wrong checksum"}},
    {"wrong_checksums_counted",
     ":020000040000FA\n:040000001122330000\n:040004001122330001\n:00000001FE\n",
     {"line 2: wrong checksum (3 records from this line on)"}},
    {"data_before_first_type_04",
     ":040000001122330096\n:040004001122330092\n:020000040000FA\n:040000001122330096\n:00000001FF\n",
     {"line 1: data record before the first extended linear address record, dropped (2 records from this "
      "line on)"}},
    {"records_after_end_record",
     ":020000040000FA\n:00000001FF\n:040000001122330096\n",
     {"line 3: record after the end-of-file record"}},
    {"end_record_twice",
     ":020000040000FA\n:00000001FF\n:00000001FF\n",
     {"line 3: record after the end-of-file record"}},
    {"text_file",
     "Firmware for the ring\nversion 2\n",
     {"line 1: malformed record, ignored (6 records from this line on)",
      "no end-of-file record after line 6"}},
    {"wrong_length",
     ":020000040000FA\n:050000001122330095\n:00000001FF\n",
     {"line 2: wrong data length, ignored"}},
    {"every_kind_in_the_order_of_its_first_line",
     ":040000001122330000\n:020000040000FA\n:050000001122330095\n:00000001FF\n:0G\n",
     {"line 1: wrong checksum",
      "line 1: data record before the first extended linear address record, dropped",
      "line 3: wrong data length, ignored", "line 5: record after the end-of-file record",
      "line 5: malformed record, ignored"}},
};

void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

class FindingTest : public testing::TestWithParam<FindingCase> {};

TEST_P(FindingTest, RecordsEachKindWithItsFirstLine) {
  const FindingCase& c = GetParam();
  HexFile image;
  testing::internal::CaptureStderr();
  ASSERT_EQ(image.loadFile(writeScratchFile(std::string("findings-") + c.name + ".hex", c.hex)), 0);
  testing::internal::GetCapturedStderr();
  std::vector<std::string> texts;
  for (const HexFinding& finding : image.findings()) texts.push_back(finding.text());
  EXPECT_EQ(texts, c.findings);
}

INSTANTIATE_TEST_SUITE_P(Files, FindingTest, testing::ValuesIn(findingCases),
                         [](const testing::TestParamInfo<FindingCase>& info) { return info.param.name; });

TEST(FindingTest, EachLoadHasItsOwnFindings) {
  HexFile image;
  ASSERT_EQ(image.loadFile(writeScratchFile("findings-first.hex", ":020000040000FA\n")), 0);
  ASSERT_EQ(image.findings().size(), 1u);
  ASSERT_EQ(image.loadFile(writeScratchFile("findings-second.hex", ":020000040000FA\n:00000001FF\n")), 0);
  EXPECT_TRUE(image.findings().empty());
}

TEST(FindingTest, FolderCannotBeRead) {
  const std::string folder = scratchPath("findings-folder.hex");
  std::filesystem::create_directories(folder);
  HexFile image;
  EXPECT_EQ(image.loadFile(folder), -1);
  EXPECT_TRUE(image.empty());
}

}  // namespace
