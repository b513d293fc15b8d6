// The stick's serial messages: sync byte, length of the data, message id,
// the data and a checksum, the XOR of every byte before it.
#pragma once

#include <cstddef>
#include <vector>

#include "antdefines.h"

namespace antserial {

constexpr UCHAR MESG_TX_SYNC = 0xA4;
// Sync, length, id and checksum around the data.
constexpr std::size_t FRAMING_BYTES = 4;

struct SerialMessage {
  UCHAR id = 0;
  std::vector<UCHAR> data;

  bool operator==(const SerialMessage& other) const { return id == other.id && data == other.data; }
};

UCHAR checksum(const UCHAR* bytes, std::size_t count);
// The message as it goes over the wire. The data may be at most 255 bytes.
std::vector<UCHAR> encodeMessage(const SerialMessage& message);

// Cuts the incoming byte stream into messages. Bytes before a sync byte and
// frames whose checksum fails are dropped; after a failed frame the search for
// the next sync byte starts right behind the failed one, so a message that
// garbage hid is still found.
class MessageReader {
 public:
  // Takes the next bytes of the stream; returns the messages they complete.
  std::vector<SerialMessage> take(const UCHAR* bytes, std::size_t count);
  // Bytes dropped so far.
  std::size_t dropped() const { return dropped_; }

 private:
  std::vector<UCHAR> pending_;
  std::size_t dropped_ = 0;
};

}  // namespace antserial
