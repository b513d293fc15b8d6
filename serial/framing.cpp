#include "framing.h"

#include <algorithm>
#include <cassert>

namespace antserial {

UCHAR checksum(const UCHAR* bytes, std::size_t count) {
  UCHAR sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum ^= bytes[i];
  return sum;
}

std::vector<UCHAR> encodeMessage(const SerialMessage& message) {
  assert(message.data.size() <= 0xFF);
  const std::size_t length = message.data.size();
  std::vector<UCHAR> bytes(length + FRAMING_BYTES);
  bytes[0] = MESG_TX_SYNC;
  bytes[1] = static_cast<UCHAR>(length);
  bytes[2] = message.id;
  std::copy(message.data.begin(), message.data.end(), bytes.begin() + 3);
  bytes[length + 3] = checksum(bytes.data(), length + 3);
  return bytes;
}

std::vector<SerialMessage> MessageReader::take(const UCHAR* bytes, std::size_t count) {
  pending_.insert(pending_.end(), bytes, bytes + count);
  std::vector<SerialMessage> messages;
  std::size_t start = 0;
  while (start < pending_.size()) {
    if (pending_[start] != MESG_TX_SYNC) {
      ++start;
      ++dropped_;
      continue;
    }
    if (pending_.size() - start < 2) break;
    const std::size_t length = pending_[start + 1];
    const std::size_t frame = length + FRAMING_BYTES;
    const bool possible = length > 0 && length <= LONGEST_DATA;
    if (possible && pending_.size() - start < frame) break;
    const UCHAR* first = &pending_[start];
    if (!possible || checksum(first, frame - 1) != first[frame - 1]) {
      ++start;  // not a message: look for the next sync byte behind this one
      ++dropped_;
      continue;
    }
    messages.push_back({first[2], std::vector<UCHAR>(first + 3, first + 3 + length)});
    start += frame;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  return messages;
}

}  // namespace antserial
