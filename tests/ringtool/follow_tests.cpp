// Ending the online stream from outside, as Ctrl-C does it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "demo.h"
#include "ringtool.h"

using namespace std::chrono_literals;

namespace {

bool becomesEndState() {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (currentState != 3) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FollowStopTest, CtrlCHoldsTheEndStateUntilTheStreamHasEnded) {
  currentState = 0;
  {
    ringtool::FollowStop stop;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(currentState, 0) << "no stop was asked for";
    std::raise(SIGINT);
    EXPECT_TRUE(becomesEndState());
    currentState = 1;  // the handshake moving on after the stop
    EXPECT_TRUE(becomesEndState()) << "a stop taken back by the transaction";
  }
  currentState = 2;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(currentState, 2) << "written after the stream had ended";
  EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL) << "Ctrl-C left with its handler";
}

}  // namespace
