#include "dispatch.h"

#include <algorithm>

#include "messageids.h"

namespace antserial {

namespace {

// Channel byte and payload of a plain data message; a flag byte may follow.
constexpr std::size_t PLAIN_DATA_BYTES = 9;
// Channel byte, device number, device type, transmission type and payload.
constexpr std::size_t EXTENDED_DATA_BYTES = 13;
// Channel byte, id of the message answered and the code.
constexpr std::size_t RESPONSE_BYTES = 3;

struct DataForm {
  UCHAR messageId;
  std::size_t leastBytes;
  UCHAR plainEvent;    // the data alone
  UCHAR flaggedEvent;  // the data and a flag byte
};

const DataForm DATA_FORMS[] = {
    {MESG_BROADCAST_DATA_ID, PLAIN_DATA_BYTES, EVENT_RX_BROADCAST, EVENT_RX_FLAG_BROADCAST},
    {MESG_ACKNOWLEDGED_DATA_ID, PLAIN_DATA_BYTES, EVENT_RX_ACKNOWLEDGED, EVENT_RX_FLAG_ACKNOWLEDGED},
    {MESG_BURST_DATA_ID, PLAIN_DATA_BYTES, EVENT_RX_BURST_PACKET, EVENT_RX_FLAG_BURST_PACKET},
    {MESG_EXT_BROADCAST_DATA_ID, EXTENDED_DATA_BYTES, EVENT_RX_EXT_BROADCAST, EVENT_RX_EXT_BROADCAST},
    {MESG_EXT_ACKNOWLEDGED_DATA_ID, EXTENDED_DATA_BYTES, EVENT_RX_EXT_ACKNOWLEDGED,
     EVENT_RX_EXT_ACKNOWLEDGED},
    {MESG_EXT_BURST_DATA_ID, EXTENDED_DATA_BYTES, EVENT_RX_EXT_BURST_PACKET, EVENT_RX_EXT_BURST_PACKET},
};

const DataForm* dataForm(UCHAR messageId) {
  for (const DataForm& form : DATA_FORMS)
    if (form.messageId == messageId) return &form;
  return nullptr;
}

// Messages whose byte 0 is a channel number.
bool namesChannel(UCHAR messageId) {
  return messageId == MESG_RESPONSE_EVENT_ID || messageId == MESG_CHANNEL_ID_ID ||
         messageId == MESG_CHANNEL_STATUS_ID;
}

Delivery to(Receiver receiver, UCHAR channel, UCHAR code, const SerialMessage& message) {
  Delivery delivery{receiver, channel, code, {}};
  const std::size_t count = std::min(message.data.size(), delivery.buffer.size());
  std::copy(message.data.begin(), message.data.begin() + static_cast<std::ptrdiff_t>(count),
            delivery.buffer.begin());
  return delivery;
}

}  // namespace

Delivery deliveryOf(const SerialMessage& message) {
  const std::vector<UCHAR>& data = message.data;
  if (message.id == MESG_RESPONSE_EVENT_ID) {
    if (data.size() < RESPONSE_BYTES) return {};
    if (data[1] == MESG_EVENT_ID)
      return to(Receiver::ChannelEvent, data[0] & CHANNEL_NUMBER_MASK, data[2], message);
    return to(Receiver::Response, data[0], message.id, message);
  }
  if (const DataForm* form = dataForm(message.id)) {
    if (data.size() < form->leastBytes) return {};
    const UCHAR event = data.size() > form->leastBytes ? form->flaggedEvent : form->plainEvent;
    return to(Receiver::ChannelEvent, data[0] & CHANNEL_NUMBER_MASK, event, message);
  }
  const UCHAR channel = namesChannel(message.id) && !data.empty() ? data[0] : UCHAR{0};
  return to(Receiver::Response, channel, message.id, message);
}

}  // namespace antserial
