#include "ring_session.h"

#include <cstdlib>

#include "demo.h"
#include "libant.h"
#include "support/link_state.h"

namespace {

void setSimSettings(const std::string& settings) {
#ifdef _WIN32
  _putenv_s("ANTSIM", settings.c_str());
#else
  setenv("ANTSIM", settings.c_str(), 1);
#endif
}

}  // namespace

void RingSession::SetUp() {
  resetLinkState();
  previousDir = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
}

void RingSession::closeStick() {
  if (opened) ANT_Close();
  opened = false;
}

void RingSession::TearDown() {
  closeStick();
  std::filesystem::current_path(previousDir);
  resetLinkState();
}

void RingSession::start(const std::string& settings) {
  setSimSettings("speed=50 " + settings);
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
