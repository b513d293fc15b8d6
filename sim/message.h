// An ANT serial message without its framing: the message id and its data.
// The stick model takes commands and gives its answers and events in this form.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "antdefines.h"

// Message id of a channel event, carried in byte 1 of MESG_RESPONSE_EVENT_ID.
constexpr UCHAR MESG_EVENT_ID = 0x01;

struct StickMessage {
  UCHAR id = 0;
  std::size_t length = 0;
  std::array<UCHAR, ANT_CALLBACK_BUFFER_SIZE> data{};

  StickMessage() = default;
  StickMessage(UCHAR messageId, std::initializer_list<UCHAR> bytes) : id(messageId) {
    for (UCHAR byte : bytes) data[length++] = byte;
  }
  void append(UCHAR byte) { data[length++] = byte; }
  bool operator==(const StickMessage& other) const {
    return id == other.id && length == other.length &&
           std::equal(data.begin(), data.begin() + length, other.data.begin());
  }
};
