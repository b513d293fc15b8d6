// The history sequence against the simulated ring: repeated sections across
// the wraps of the sequence number and a ring that offers more sections than
// the store holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
