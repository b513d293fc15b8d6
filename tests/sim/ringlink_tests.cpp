// ringlink as a process against the simulated stick and ring, standard input fed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

namespace {

constexpr unsigned SECTIONS = 2339;
constexpr unsigned HEADER_LINES = 8;

// A download that kept the ring's first `sections` sections, and the two
// header lines of history.csv that say so.
struct Kept {
  unsigned sections;
  const char* savedLine;
  const char* startLine;
};

constexpr Kept ALL_SECTIONS{SECTIONS, "saved 100% of data (about 909 minutes of HR history)",
                            "starting valid data at 9, most recent value at the end"};
constexpr Kept FIRST_1000_SECTIONS{1000, "saved 42% of data (about 388 minutes of HR history)",
                                   "starting valid data at 9382, most recent value at the end"};
constexpr Kept NO_SECTION{0, "saved 0% of data (about 0 minutes of HR history)",
                          "starting valid data at 16382, most recent value at the end"};

class RingLinkSimulated : public testing::Test {
 protected:
  testsupport::ProcessResult run(const std::string& settings) {
    const std::string antsim = settings + " dump=" + dir.file("ring-history.txt");
    return testsupport::runProcess({RINGLINK_PROGRAM}, dir.path(), "\n\n\n", 90s, {{"ANTSIM", antsim}});
  }

  // history.csv holds the first sections of the ring's history, most recent last, zeros before.
  void expectHistoryFileHolds(const Kept& kept) {
    const unsigned sections = kept.sections;
    const std::vector<std::string> file = testsupport::readLines(dir.file("history.csv"));
    const std::vector<std::string> ring = testsupport::readLines(dir.file("ring-history.txt"));
    ASSERT_EQ(ring.size(), SECTIONS * 7);
    ASSERT_EQ(file.size(), HEADER_LINES + SECTIONS * 7);
    std::vector<std::string> expected(file.begin(), file.begin() + HEADER_LINES);
    expected.insert(expected.end(), (SECTIONS - sections) * 7, "0");
    expected.insert(expected.end(), ring.rend() - sections * 7, ring.rend());
    EXPECT_TRUE(file == expected) << "history.csv differs from the ring's first " << sections << " sections";
    EXPECT_EQ(file[1], kept.savedLine);
    EXPECT_EQ(file[2], kept.startLine);
  }

  testsupport::TempDir dir;
};

TEST_F(RingLinkSimulated, DownloadsTheWholeHistory) {
  const testsupport::ProcessResult result = run("speed=100");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  // Sections that arrive between two passes of the download skip a progress
  // line (with Windows' coarser timers the library hands them over in
  // bunches), and a repeated section prints its line again; the exact lines
  // are checked with the scripted stick.
  const std::vector<std::string> steps{"4%",  "8%",  "12%", "17%", "21%", "25%", "29%", "34%",
                                       "38%", "42%", "47%", "51%", "55%", "59%", "64%", "68%",
                                       "72%", "76%", "81%", "85%", "89%", "94%", "98%"};
  const std::regex progressLine(R"(\n(\d+%)(?=\n))");
  auto next = steps.begin();
  for (std::sregex_iterator m(result.output.begin(), result.output.end(), progressLine), end; m != end; ++m) {
    next = std::find(next, steps.end(), (*m)[1].str());
    ASSERT_NE(next, steps.end()) << "progress line " << (*m)[1] << " out of order or unknown";
  }
  EXPECT_THAT(result.output, HasSubstr("\n100% (finish)\n"));
  EXPECT_THAT(result.output, HasSubstr("Data stored to file history.csv (100%)"));
  EXPECT_THAT(result.output, HasSubstr("History successfully transfered in "));
  expectHistoryFileHolds(ALL_SECTIONS);
}

// A download that ends with every section in history.csv.
void expectCompleteDownload(const testsupport::ProcessResult& result) {
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, HasSubstr("History successfully transfered in "));
  EXPECT_THAT(result.output, Not(HasSubstr("Transfer error!")));
}

// The other stick model: three networks, and 0x00 in its startup message.
TEST_F(RingLinkSimulated, DownloadsTheWholeHistoryThroughTheSmallerStick) {
  expectCompleteDownload(run("speed=100 networks=3 startup=0"));
  expectHistoryFileHolds(ALL_SECTIONS);
}

class RingLinkOnALossyRadio : public RingLinkSimulated, public testing::WithParamInterface<const char*> {};

// The ring's sections lost on the way are sent again.
TEST_P(RingLinkOnALossyRadio, StillGetsTheSameHistory) {
  const testsupport::ProcessResult result = run(std::string("speed=100 seed=3 lossdown=") + GetParam());
  expectCompleteDownload(result);
  expectHistoryFileHolds(ALL_SECTIONS);
}

INSTANTIATE_TEST_SUITE_P(Losses, RingLinkOnALossyRadio, testing::Values("0.1", "0.3"));

class RingLinkOnAFaintlyLossyRadio : public RingLinkSimulated,
                                     public testing::WithParamInterface<unsigned> {};

// About 2 % of every kind of loss: sections and commands lost on the way,
// acknowledgements lost both ways, so that the ring sends sections again.
// With seeds 12 and 19 the acknowledgement of a section 255 is lost, and the
// ring sends it again right after a wrap of the section numbers.
TEST_P(RingLinkOnAFaintlyLossyRadio, GetsTheWholeHistory) {
  const testsupport::ProcessResult result =
      run("speed=100 lossdown=0.02 lossup=0.02 acklossdown=0.02 acklossup=0.02 seed=" +
          std::to_string(GetParam()));
  expectCompleteDownload(result);
  expectHistoryFileHolds(ALL_SECTIONS);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RingLinkOnAFaintlyLossyRadio, testing::Values(1u, 2u, 12u, 19u));

// The ring takes 30 of its periods per section: the download lasts about
// 15 s, longer than the 10 s that the program waits for the next section.
TEST_F(RingLinkSimulated, ASlowRingsDownloadOutlastsTheTimeLimitSlow) {
  const auto start = std::chrono::steady_clock::now();
  const testsupport::ProcessResult result = run("speed=100 historyperiods=30");
  EXPECT_GT(std::chrono::steady_clock::now() - start, 12s);
  expectCompleteDownload(result);
  expectHistoryFileHolds(ALL_SECTIONS);
}

TEST_F(RingLinkSimulated, ReportsAGapAndKeepsTheSectionsBeforeIt) {
  const testsupport::ProcessResult result = run("speed=100 gap=1000");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, HasSubstr("Transfer error! Try again...\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("History successfully transfered")));
  expectHistoryFileHolds(FIRST_1000_SECTIONS);
}

TEST_F(RingLinkSimulated, EndsWithStatusOneWhenTheStickRefusesAConfigurationCall) {
  const testsupport::ProcessResult result = run("speed=100 fail=ANT_SetChannelId");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.output, HasSubstr("Problem with the ANT stick, try unplug and plug it again!\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("Cannot reach ring")));
}

TEST_F(RingLinkSimulated, SilentRingSlow) {
  const testsupport::ProcessResult result = run("speed=100 silent=1");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, HasSubstr("Cannot reach ring...\n"));
  EXPECT_THAT(result.output, HasSubstr("Transfer not completed! Try again...\n"));
  EXPECT_THAT(result.output, HasSubstr("Data stored to file history.csv (0%)"));
  expectHistoryFileHolds(NO_SECTION);
}

// A download that stored no section leaves the file of an earlier one as it
// was, and says so; the console's other lines stay.
TEST_F(RingLinkSimulated, SilentRingKeepsThePreviousHistoryFileSlow) {
  const std::string previous = "01-02-2026 (GG-MM-YYYY) 10:11:12.013 (HH:MM:SS.MMM)\nan earlier download\n";
  std::ofstream(dir.file("history.csv"), std::ios::binary) << previous;
  const testsupport::ProcessResult result = run("speed=100 silent=1");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, HasSubstr("Cannot reach ring...\n"));
  EXPECT_THAT(result.output,
              HasSubstr("\nStarting history transfer (you can remove the finger if you want)...\n"));
  EXPECT_THAT(result.output, HasSubstr("Transfer not completed! Try again...\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("Data stored to file")));
  EXPECT_EQ(result.errors, "ringlink: no history section received: the previous history.csv is kept\n");
  EXPECT_EQ(testsupport::readFile(dir.file("history.csv")), previous);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
      << "more in the folder than history.csv and the ring's history";
}

TEST_F(RingLinkSimulated, RingStoppingHalfwaySlow) {
  const testsupport::ProcessResult result = run("speed=100 silentafter=1000");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, Not(HasSubstr("Cannot reach ring")));
  EXPECT_THAT(result.output, HasSubstr("Transfer not completed! Try again...\n"));
  EXPECT_THAT(result.output, HasSubstr("Data stored to file history.csv (42%)"));
  expectHistoryFileHolds(FIRST_1000_SECTIONS);
}

TEST_F(RingLinkSimulated, WrongNetworkKeysSlow) {
  const testsupport::ProcessResult result = run("speed=100 antkey=A1A2A3A4A5A6A7A8 userkey=B1B2B3B4B5B6B7B8");
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_THAT(result.output, HasSubstr("Cannot reach ring...\n"));
  EXPECT_THAT(result.output, HasSubstr("Transfer not completed! Try again...\n"));
  expectHistoryFileHolds(NO_SECTION);
}

}  // namespace
