// The state lines: the name each transaction's table gives a value, and the
// line printed on entering that state.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "demo.h"
#include "demo_internal.h"
#include "support/link_state.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Runs one check over a list of rows, each pairing a state table and a value with the name
// expected for it. The test looks the name up, then enters the state and compares both the
// captured output and the global currentState with the row.
struct StateCase {
  const char* label;
  const StateTable* table;  // null: a transaction that prints no state lines
  UCHAR value;
  const char* name;  // null: no name, and no line
};

// GoogleTest finds this by argument-dependent lookup and shows the label in failures instead of
// the struct's raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }

class StateLine : public testing::TestWithParam<StateCase> {
 protected:
  // Entering a state changes a global, so it is reset on both sides of each case.
  void SetUp() override { resetLinkState(); }
  void TearDown() override { resetLinkState(); }
};

TEST_P(StateLine, EnteringTheStatePrintsItsName) {
  const StateCase& c = GetParam();
  if (c.table != nullptr) {
    // EXPECT_STREQ takes two null pointers as equal, so a row without a name requires nameOf to
    // return null.
    EXPECT_STREQ(c.table->nameOf(c.value), c.name);
  }
  const internal::Transaction transaction{c.table, internal::Pacing::Unpaced};
  CaptureStdout();
  internal::enterState(transaction, c.value);
  EXPECT_EQ(GetCapturedStdout(), c.name == nullptr ? "" : "Current state = " + std::string(c.name) + "\n");
  // The value is stored even when no line is printed: uploadStates with 10 prints nothing, yet
  // currentState becomes 10.
  EXPECT_EQ(currentState.load(), c.value);
}

// Labels become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Tables, StateLine,
    testing::Values(
        StateCase{"HistoryEnd", &historyStates, 4, "HISTORY_END_STATE"},
        StateCase{"HistoryBurstPacket", &historyStates, 2, "HISTORY_WAITING_BURST_PACKET"},
        StateCase{"OnlineStart", &onlineStates, 0, "GET_ONLINE_WAITING_BROADCAST"},
        StateCase{"StopOnlineEnd", &stopOnlineStates, 3, "STOP_ONLINE_END_STATE"},
        StateCase{"StopOnlineUnused", &stopOnlineStates, 2, nullptr},
        StateCase{"SetParametersDataAck", &setParametersStates, 2, "SET_PARAMETERS_WAITING_DATA_ACK"},
        StateCase{"GetParametersPacket", &getParametersStates, 2, "GET_PARAMETERS_WAITING_DATA_PACKET"},
        StateCase{"UploadEndToken", &uploadStates, 7, "UPLOAD_END_TOKEN"},
        StateCase{"UploadEnd", &uploadStates, 9, "UPLOAD_END_STATE"},
        StateCase{"UploadPastTheEnd", &uploadStates, 10, nullptr},
        StateCase{"HistoryCommandDelivery", &historyCommandStates, 1, "COMMAND_WAITING_DELIVERY"},
        StateCase{"WithoutStateLines", nullptr, 1, nullptr}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.label); });

}  // namespace
