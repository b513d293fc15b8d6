#include "callback_harness.h"

#include <cstdio>
#include <cstdlib>

#include "demo.h"
#include "libant.h"

namespace harness {

namespace {

UCHAR* registeredChannelBuffer = nullptr;
UCHAR* registeredResponseBuffer = nullptr;

void assignResponse(RESPONSE_FUNC, UCHAR* buffer) { registeredResponseBuffer = buffer; }

void assignChannelEvent(UCHAR, CHANNEL_EVENT_FUNC, UCHAR* buffer) { registeredChannelBuffer = buffer; }

BOOL sendBroadcast(UCHAR, UCHAR*) { return TRUE; }

BOOL unassign(UCHAR) { return TRUE; }

}  // namespace

void captureCallbacks() {
  ANT_AssignResponseFunction = assignResponse;
  ANT_AssignChannelEventFunction = assignChannelEvent;
  ANT_SendBroadcastData = sendBroadcast;
  ANT_UnAssignChannel = unassign;
  registerCallbacks();
  check(registeredChannelBuffer != nullptr && registeredResponseBuffer != nullptr, "no buffers registered");
  check(std::freopen("/dev/null", "w", stdout) != nullptr, "cannot silence standard output");
}

UCHAR* channelBuffer() { return registeredChannelBuffer; }

UCHAR* responseBuffer() { return registeredResponseBuffer; }

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace harness
