// What the library says to the stick when it takes it and when it lets it
// go, so that every run finds the stick in the same state.
#pragma once

#include <cstdint>
#include <string>

#include "link.h"

namespace antserial {

// Flushes the stick's receive state, resets it and waits for its startup
// message, or else for its answer to a capabilities request. False, with
// error telling what to try, when the stick does not answer.
bool wakeStick(Link& link, std::string& error);

// Closes the channels whose bits are set (bit n for channel n), waiting a
// little for each to close, then resets the stick.
void putStickToRest(Link& link, std::uint32_t openChannels);

}  // namespace antserial
