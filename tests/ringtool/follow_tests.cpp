// Ending the online stream from outside, as Ctrl-C does it.
#include <gtest/gtest.h>

#include <csignal>

#include "demo.h"
#include "ringtool.h"

namespace {

TEST(FollowStopTest, CtrlCRaisesTheStopRequest) {
  stopRequested = true;
  {
    ringtool::FollowStop stop;
    EXPECT_FALSE(stopRequested) << "a stop request left from before";
    std::raise(SIGINT);
    EXPECT_TRUE(stopRequested);
  }
  EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL) << "Ctrl-C left with its handler";
  stopRequested = false;
}

}  // namespace
