#include "ring_session.h"

#include "demo.h"
#include "libant.h"
#include "support/link_state.h"

void RingSession::SetUp() { resetLinkState(); }

void RingSession::closeStick() {
  if (opened) ANT_Close();
  opened = false;
}

void RingSession::TearDown() {
  closeStick();
  resetLinkState();
}

void RingSession::start(const std::string& settings) {
  testsupport::setSimSettings("speed=50 " + settings);
  ASSERT_TRUE(ANT_Load());
  ASSERT_TRUE(ANT_Init(0, 57600));
  opened = true;
  registerCallbacks();
  configureModule(2);
}

std::string RingSession::run(UCHAR selector, void (*transaction)()) {
  globalState = selector;
  currentState = 0;
  testing::internal::CaptureStdout();
  transaction();
  return testing::internal::GetCapturedStdout();
}

std::vector<std::string> RingSession::fileLinesOf(const std::string& name) const {
  return testsupport::readLines(dir.file(name));
}
