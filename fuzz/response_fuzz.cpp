// The response handler fed arbitrary message ids and 20-byte buffers.
//
// Input: messages of 21 bytes each: the message id and the buffer the
// library fills.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "callback_harness.h"
#include "demo.h"

namespace {

constexpr size_t MessageSize = 1 + ANT_CALLBACK_BUFFER_SIZE;

// The public link state; the response handler changes none of it.
using LinkSnapshot = std::array<ULONG, 11>;

LinkSnapshot takeSnapshot() {
  return {globalState,        currentState,       broadcastReceived, ackForCommandReceived,
          ackForDataReceived, ackDataReceived,    burstDataRecv,     burstStarted,
          numHistorySections, currentHistSection, histPacketLost};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness::captureCallbacks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const LinkSnapshot before = takeSnapshot();
  for (size_t at = 0; at + MessageSize <= size; at += MessageSize) {
    std::memcpy(harness::responseBuffer(), data + at + 1, ANT_CALLBACK_BUFFER_SIZE);
    harness::check(Test_ResponseCallback(0, data[at]) == TRUE, "Test_ResponseCallback returned FALSE");
    harness::check(takeSnapshot() == before, "Test_ResponseCallback changed the link state");
  }
  return 0;
}
