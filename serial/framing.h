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
// The longest data the reader takes: twice the callback buffer, the longest
// data the library hands on (a flagged extended data message has 19 bytes).
// A longer length, or none, is no message.
constexpr std::size_t LONGEST_DATA = 2 * ANT_CALLBACK_BUFFER_SIZE;

struct SerialMessage {
  UCHAR id = 0;
  std::vector<UCHAR> data;

  bool operator==(const SerialMessage& other) const { return id == other.id && data == other.data; }
};

UCHAR checksum(const UCHAR* bytes, std::size_t count);
// The message as it goes over the wire. The data may be at most 255 bytes.
std::vector<UCHAR> encodeMessage(const SerialMessage& message);

// Cuts the incoming byte stream into messages. Bytes before a sync byte,
// frames whose checksum fails and sync bytes followed by a length that no
// message has are dropped; after a false sync byte the search for the next
// one starts right behind it, so a message that garbage hid is still found,
// and a false length never holds back the messages behind it.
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
