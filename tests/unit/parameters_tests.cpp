// A parameters answer that is already in when the delivery of "P" is seen
// is taken at once, without asking again; a message that came before the
// reading's own request is no answer to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "demo.h"
#include "fake_stick.h"

using testing::ElementsAre;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The ring answers in the slot after its acknowledgement of "P"; a busy
// machine sees both before it looks at the delivery.
TEST(GetParameters, PromptAnswerIsPrintedWithoutARetry) {
  resetLinkState();
  FakeStick stick;
  stick.deliverBeforeSendReturns([](FakeStick& s) {
    s.acknowledged({0x28, 0xB4, 0x64, 0x8C, 0xAB, 0x00, 0x00, 0x00});
  });
  stick.runRing([](FakeStick& s) { s.broadcastUntilSent(1); });
  globalState = OP_GET_PARAMETERS;
  currentState = 0;
  CaptureStdout();
  GetParameters();
  EXPECT_EQ(GetCapturedStdout(),
            "Current state = GET_PARAMETERS_WAITING_BROADCAST\n"
            "Current state = GET_PARAMETERS_WAITING_COMMAND_ACK\n"
            "Current state = GET_PARAMETERS_WAITING_DATA_PACKET\n"
            "HR min = 40\nHR max = 180\nHR low 2 middle = 100\nHR middle 2 high = 140\nFlags = 0x00ab\n"
            "Current state = GET_PARAMETERS_END_STATE\n");
  EXPECT_THAT(stick.acknowledgedSent(), ElementsAre(Message{'P', 0, 0, 0, 0, 0, 0, 0}));
  stick.stopRing();
  resetLinkState();
}

// The ring answers every "P", also the one that an earlier reading sent
// again: that answer, with the parameters as they were, comes before this
// reading's request is through and must not be taken for its answer.
TEST(GetParameters, AnswerThatCameBeforeTheRequestWasThroughIsNotTaken) {
  resetLinkState();
  FakeStick stick;
  stick.runRing([](FakeStick& s) {
    if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return;
    s.acknowledged({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00});
    s.transmitCompleted();
    // The retry: this time the answer is in before the delivery is seen.
    if (!s.waitForSent(2, std::chrono::seconds(10)) || !FakeStick::waitForState(1)) return;
    s.acknowledged({0x28, 0xB4, 0x64, 0x8C, 0x01, 0x80, 0x00, 0x00});
    s.transmitCompleted();
  });
  globalState = OP_GET_PARAMETERS;
  currentState = 0;
  CaptureStdout();
  GetParameters();
  EXPECT_EQ(GetCapturedStdout(),
            "Current state = GET_PARAMETERS_WAITING_BROADCAST\n"
            "Current state = GET_PARAMETERS_WAITING_COMMAND_ACK\n"
            "Current state = GET_PARAMETERS_WAITING_DATA_PACKET\n"
            "Current state = GET_PARAMETERS_WAITING_COMMAND_ACK\n"
            "Current state = GET_PARAMETERS_WAITING_DATA_PACKET\n"
            "HR min = 40\nHR max = 180\nHR low 2 middle = 100\nHR middle 2 high = 140\nFlags = 0x8001\n"
            "Current state = GET_PARAMETERS_END_STATE\n");
  EXPECT_THAT(stick.acknowledgedSent(),
              ElementsAre(Message{'P', 0, 0, 0, 0, 0, 0, 0}, Message{'P', 0, 0, 0, 0, 0, 0, 0}));
  stick.stopRing();
  resetLinkState();
}

}  // namespace
