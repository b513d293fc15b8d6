// Stand-ins for the ANT library's registration calls that keep the receive
// buffers the program registers, so that a fuzz target can fill a buffer and
// call the callback as the library would.
#pragma once

#include "antdefines.h"

namespace harness {

// Points the binding at the stand-ins, registers both callbacks and sends
// standard output to /dev/null. Called once, before the first input.
void captureCallbacks();
UCHAR* channelBuffer();
UCHAR* responseBuffer();

// Ends the run with a message when an invariant does not hold; libFuzzer
// keeps the input that did it.
void check(bool holds, const char* what);

}  // namespace harness
