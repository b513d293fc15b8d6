// The channel event handler fed arbitrary events and 20-byte buffers under
// any operation selector and transaction state.
//
// Input: globalState, currentState, the sections already stored (16 bits,
// little-endian, taken modulo 2340), the expected section number; then
// events of 21 bytes each: the event code and the buffer the library fills.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "callback_harness.h"
#include "demo.h"
#include "support/link_state.h"

namespace {

constexpr size_t HeaderSize = 5;
constexpr size_t EventSize = 1 + ANT_CALLBACK_BUFFER_SIZE;

void startFrom(const std::uint8_t* header) {
  resetLinkState();
  globalState = header[0];
  currentState = header[1];
  numHistorySections = (header[2] | header[3] << 8) % (HISTORY_SECTIONS + 1);
  currentHistSection = header[4];
}

void checkCounters() {
  harness::check(numHistorySections <= HISTORY_SECTIONS, "numHistorySections above 2339");
  harness::check(currentHistSection < 256, "currentHistSection above 255");
}

// The store was all zeros: nothing may have been written past the sections counted.
void checkNothingPastTheCount() {
  for (unsigned i = numHistorySections * HISTORY_SECTION_BYTES; i < HISTORY_BYTES; ++i)
    harness::check(historyData[i] == 0, "historyData written past the sections counted");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness::captureCallbacks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < HeaderSize) return 0;
  startFrom(data);
  for (size_t at = HeaderSize; at + EventSize <= size; at += EventSize) {
    std::memcpy(harness::channelBuffer(), data + at + 1, ANT_CALLBACK_BUFFER_SIZE);
    harness::check(Test_ChannelCallback(0, data[at]) == TRUE, "Test_ChannelCallback returned FALSE");
    checkCounters();
  }
  checkNothingPastTheCount();
  return 0;
}
