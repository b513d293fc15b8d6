// The history sequence against the simulated ring: repeated sections across
// the wraps of the sequence number and a ring that offers more sections than
// the store holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo.h"
#include "ring_session.h"

using testing::HasSubstr;
using testing::Not;

namespace {

class HistorySequenceTest : public RingSession {
 protected:
  // Runs the history sequence on the ring's radio; the ring's own history is dumped beside.
  std::string download(const std::string& settings) {
    start(settings + " dump=" + path("ring-history.txt"));
    return run(OP_HISTORY_COMMAND, runHistorySequence);
  }

  // The store holds the ring's first 2339 sections, byte for byte.
  void expectTheRingsHistory() {
    const std::vector<std::string> ring = fileLinesOf("ring-history.txt");
    ASSERT_GE(ring.size(), HISTORY_BYTES);
    std::vector<std::string> stored;
    for (const auto& byte : historyData) stored.push_back(std::to_string(byte.load()));
    EXPECT_EQ(stored, std::vector<std::string>(ring.begin(), ring.begin() + HISTORY_BYTES));
  }
};

// With acknowledgements lost the ring sends sections again, also the last
// one before a wrap (255, 511, ...) right after it.
TEST_F(HistorySequenceTest, SectionsSentAgainAtTheWrapsAreRepeats) {
  const std::string output = download("acklossup=0.3 seed=25");
  EXPECT_THAT(output, HasSubstr("\n100% (finish)\n"));
  EXPECT_THAT(output, Not(HasSubstr("Transfer error! Try again...")));
  EXPECT_EQ(history_transfer_err.load(), 0);
  EXPECT_EQ(numHistorySections.load(), HISTORY_SECTIONS);
  EXPECT_GT(histPacketLost.load(), 0u);
  expectTheRingsHistory();
}

// The download ends at 2339 sections; the ring goes on sending, and none of
// what follows is taken for a gap.
TEST_F(HistorySequenceTest, RingOfferingMoreSectionsThanTheStoreGivesACompleteDownload) {
  const std::string output = download("sections=2400");
  EXPECT_THAT(output, HasSubstr("\n100% (finish)\n"));
  EXPECT_THAT(output, HasSubstr("History successfully transfered in "));
  EXPECT_THAT(output, Not(HasSubstr("Transfer error! Try again...")));
  EXPECT_EQ(history_transfer_err.load(), 0);
  EXPECT_EQ(numHistorySections.load(), HISTORY_SECTIONS);
  expectTheRingsHistory();
}

HistoryResult handedBack;

// What the download hands back is what it stored: the ring's sections as
// received on a lossy radio, and the file's text made from them.
TEST_F(HistorySequenceTest, TheDownloadHandsBackTheStoreItWroteToItsFile) {
  start("acklossup=0.1 lossdown=0.05 seed=31 dump=" + path("ring-history.txt"));
  const std::string output = run(OP_HISTORY_COMMAND, [] { handedBack = downloadHistory(); });
  EXPECT_THAT(output, HasSubstr("Data stored to file history.csv (100%)"));
  EXPECT_TRUE(handedBack.file.stored);
  EXPECT_FALSE(handedBack.failed);
  EXPECT_FALSE(handedBack.refused);
  EXPECT_EQ(handedBack.fileError, "");
  EXPECT_EQ(handedBack.file.content.sections, 2339u);
  const std::vector<std::string> ring = fileLinesOf("ring-history.txt");
  ASSERT_GE(ring.size(), HISTORY_BYTES);
  std::vector<std::string> received;
  for (const UCHAR byte : handedBack.file.content.data) received.push_back(std::to_string(byte));
  EXPECT_EQ(received, std::vector<std::string>(ring.begin(), ring.begin() + HISTORY_BYTES));
  std::ifstream file(path("history.csv"));  // in text mode, as it was written
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text, history_layout::fileText(handedBack.file.content));
}

}  // namespace
