// Which callback a message of the stick goes to, with what arguments, and
// what the buffer registered with that callback holds for the call.
#pragma once

#include <array>

#include "antdefines.h"
#include "framing.h"

namespace antserial {

enum class Receiver { None, Response, ChannelEvent };

struct Delivery {
  Receiver receiver = Receiver::None;
  UCHAR channel = 0;
  UCHAR code = 0;  // the event code for a channel event, the message id for a response
  // The message's data, cut to the buffer's size, zero behind it.
  std::array<UCHAR, ANT_CALLBACK_BUFFER_SIZE> buffer{};
};

// Channel events and received data go to the channel's event callback; every
// other message to the response callback under its own id. A message too
// short for its kind goes nowhere.
Delivery deliveryOf(const SerialMessage& message);

}  // namespace antserial
