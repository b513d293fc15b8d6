// A parameters answer that is already in when the delivery of "P" is seen
// is taken at once, without asking again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo.h"
#include "fake_stick.h"

using testing::ElementsAre;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

TEST(GetParameters, PromptAnswerIsPrintedWithoutARetry) {
  resetLinkState();
  FakeStick stick;
  stick.runRing([](FakeStick& s) {
    if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return;
    s.acknowledged({0x28, 0xB4, 0x64, 0x8C, 0xAB, 0x00, 0x00, 0x00});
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
            "HR min = 40\nHR max = 180\nHR low 2 middle = 100\nHR middle 2 high = 140\nFlags = 0x00ab\n"
            "Current state = GET_PARAMETERS_END_STATE\n");
  EXPECT_THAT(stick.acknowledgedSent(), ElementsAre(Message{'P', 0, 0, 0, 0, 0, 0, 0}));
  stick.stopRing();
  resetLinkState();
}

}  // namespace
