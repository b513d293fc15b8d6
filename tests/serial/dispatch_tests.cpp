// Which callback each message of the stick reaches, with which channel and
// code, and what the callback's buffer holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch.h"

using antserial::Delivery;
using antserial::Receiver;
using antserial::SerialMessage;
using Bytes = std::vector<UCHAR>;

namespace {

// One message and the delivery expected for it. For a ChannelEvent, code is the event; for a
// Response, it is the id of the message itself. With Receiver::None, channel and code are only
// fillers.
struct DeliveryCase {
  const char* name;
  SerialMessage message;
  Receiver receiver;
  UCHAR channel;
  UCHAR code;
};

// GoogleTest prints the parameter of a failing case through this operator, which it finds because
// it shares a namespace with DeliveryCase.
std::ostream& operator<<(std::ostream& out, const DeliveryCase& c) { return out << c.name; }

// Eight different values, so that a payload shifted or reordered by even one byte fails the
// comparison. It has to stand above DELIVERY_CASES, whose initializers copy it when the program
// starts.
const Bytes PAYLOAD = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Strings byte groups together in order: {{0x00}, PAYLOAD} gives nine bytes, a channel byte and
// then the payload.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The cases fix how id, length and first bytes choose the result. For id 0x40, a second byte of
// 0x01 means an event whose code is the third byte; another value there means a response. The
// channel is the low five bits of the first byte in data and events, so 0x61 and 0xE1 both mean
// channel 1. A broadcast of nine bytes is plain, while one with a flag byte and more after the
// payload gets the FLAG code. Extended data needs 13 bytes, four of channel id before the payload,
// so nine are too few.
const DeliveryCase DELIVERY_CASES[] = {
    {"event", {0x40, {0x00, 0x01, 0x05}}, Receiver::ChannelEvent, 0, EVENT_TRANSFER_TX_COMPLETED},
    {"event_on_channel_3", {0x40, {0x03, 0x01, 0x07}}, Receiver::ChannelEvent, 3, EVENT_CHANNEL_CLOSED},
    {"burst_failure_with_sequence_bits",
     {0x40, {0x61, 0x01, 0x04}},
     Receiver::ChannelEvent,
     1,
     EVENT_TRANSFER_RX_FAILED},
    {"response", {0x40, {0x00, 0x46, 0x00}}, Receiver::Response, 0, MESG_RESPONSE_EVENT_ID},
    {"response_on_channel_2", {0x40, {0x02, 0x4B, 0x15}}, Receiver::Response, 2, MESG_RESPONSE_EVENT_ID},
    {"broadcast", {0x4E, join({{0x00}, PAYLOAD})}, Receiver::ChannelEvent, 0, EVENT_RX_BROADCAST},
    {"acknowledged", {0x4F, join({{0x01}, PAYLOAD})}, Receiver::ChannelEvent, 1, EVENT_RX_ACKNOWLEDGED},
    {"burst_packet", {0x50, join({{0xA0}, PAYLOAD})}, Receiver::ChannelEvent, 0, EVENT_RX_BURST_PACKET},
    {"last_burst_packet_on_channel_1",
     {0x50, join({{0xE1}, PAYLOAD})},
     Receiver::ChannelEvent,
     1,
     EVENT_RX_BURST_PACKET},
    {"flagged_broadcast",
     {0x4E, join({{0x00}, PAYLOAD, {0x80, 0x51, 0x2A, 0x78, 0x01}})},
     Receiver::ChannelEvent,
     0,
     EVENT_RX_FLAG_BROADCAST},
    {"flagged_acknowledged",
     {0x4F, join({{0x00}, PAYLOAD, {0x80, 0x2A, 0x51, 0x81, 0x01}})},
     Receiver::ChannelEvent,
     0,
     EVENT_RX_FLAG_ACKNOWLEDGED},
    {"flagged_burst_packet",
     {0x50, join({{0x40}, PAYLOAD, {0x80, 0x51, 0x2A, 0x78, 0x01}})},
     Receiver::ChannelEvent,
     0,
     EVENT_RX_FLAG_BURST_PACKET},
    // Channel id, signal strength and time stamp: the twenty bytes the buffer holds.
    {"flagged_with_every_field",
     {0x4E, join({{0x00}, PAYLOAD, {0xE0, 0x51, 0x2A, 0x78, 0x01, 0x20, 0xC5, 0xA7, 0x79, 0x01, 0x10}})},
     Receiver::ChannelEvent,
     0,
     EVENT_RX_FLAG_BROADCAST},
    {"extended_broadcast",
     {0x5D, join({{0x00, 0x51, 0x2A, 0x78, 0x01}, PAYLOAD})},
     Receiver::ChannelEvent,
     0,
     EVENT_RX_EXT_BROADCAST},
    {"extended_acknowledged",
     {0x5E, join({{0x00, 0x2A, 0x51, 0x81, 0x01}, PAYLOAD})},
     Receiver::ChannelEvent,
     0,
     EVENT_RX_EXT_ACKNOWLEDGED},
    {"extended_burst_packet",
     {0x5F, join({{0x20, 0x51, 0x2A, 0x78, 0x01}, PAYLOAD})},
     Receiver::ChannelEvent,
     0,
     EVENT_RX_EXT_BURST_PACKET},
    {"version", {0x3E, {'A', 'J', 'K', '1', '.', '0', '4', 0x00}}, Receiver::Response, 0, MESG_VERSION_ID},
    {"channel_id", {0x51, {0x01, 0x51, 0x2A, 0x78, 0x01}}, Receiver::Response, 1, MESG_CHANNEL_ID_ID},
    {"channel_status", {0x52, {0x02, 0x03}}, Receiver::Response, 2, MESG_CHANNEL_STATUS_ID},
    // Byte 0 is the number of channels here, not a channel.
    {"capabilities",
     {0x54, {0x08, 0x03, 0x00, 0xBA, 0x36, 0x00}},
     Receiver::Response,
     0,
     MESG_CAPABILITIES_ID},
    {"startup", {0x6F, {0x20}}, Receiver::Response, 0, MESG_STARTUP_MESG_ID},
    {"id_the_library_does_not_know", {0xAE, {0x00, 0x02}}, Receiver::Response, 0, 0xAE},
    {"event_too_short", {0x40, {0x00, 0x01}}, Receiver::None, 0, 0},
    {"data_too_short", {0x4E, {0x00, 0x11, 0x22}}, Receiver::None, 0, 0},
    {"extended_data_too_short", {0x5D, join({{0x00}, PAYLOAD})}, Receiver::None, 0, 0},
};

class DeliveryTest : public testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryTest, ReachesItsCallbackWithTheMessageInTheBuffer) {
  const DeliveryCase& c = GetParam();
  const Delivery delivery = antserial::deliveryOf(c.message);
  EXPECT_EQ(delivery.receiver, c.receiver);
  // A message that reaches no callback promises nothing about the other fields, so they are left
  // unchecked.
  if (c.receiver == Receiver::None) return;
  EXPECT_EQ(delivery.channel, c.channel);
  EXPECT_EQ(delivery.code, c.code);
  Bytes expected = c.message.data;
  // The buffer has a fixed size, and resize fills the rest of the expected bytes with zeros. The
  // two bytes of channel_status are thus followed by zeros to the end, which also proves that no
  // stale bytes are delivered. The first byte is compared as received, with its sequence bits
  // still set.
  expected.resize(ANT_CALLBACK_BUFFER_SIZE);
  EXPECT_EQ(Bytes(delivery.buffer.begin(), delivery.buffer.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, DeliveryTest, testing::ValuesIn(DELIVERY_CASES),
                         [](const testing::TestParamInfo<DeliveryCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique within the suite.
                           return std::string(info.param.name);
                         });

// The buffer layouts the callbacks read, at their byte positions.
TEST(DeliveryTest, FlaggedFormCarriesFlagAndChannelIdInBytes9To13) {
  const Delivery d = antserial::deliveryOf({0x4F, join({{0x00}, PAYLOAD, {0x80, 0x2A, 0x51, 0x81, 0x01}})});
  EXPECT_EQ(Bytes(d.buffer.begin() + 1, d.buffer.begin() + 9), PAYLOAD);
  EXPECT_EQ(d.buffer[9], 0x80);
  // The low byte comes first: 0x2A and 0x51 make 0x512A. The shift binds tighter than the or, so
  // no parentheses are needed.
  EXPECT_EQ(d.buffer[10] | d.buffer[11] << 8, 0x512A);
  EXPECT_EQ(d.buffer[12], 0x81);
  EXPECT_EQ(d.buffer[13], 0x01);
}

TEST(DeliveryTest, ExtendedFormCarriesChannelIdInBytes1To4AndPayloadFromByte5) {
  const Delivery d = antserial::deliveryOf({0x5D, join({{0x00, 0x51, 0x2A, 0x78, 0x01}, PAYLOAD})});
  // The same two-byte order as in the flagged form, but starting at byte 1: 0x51 and 0x2A make
  // 0x2A51.
  EXPECT_EQ(d.buffer[1] | d.buffer[2] << 8, 0x2A51);
  EXPECT_EQ(d.buffer[3], 0x78);
  EXPECT_EQ(d.buffer[4], 0x01);
  EXPECT_EQ(Bytes(d.buffer.begin() + 5, d.buffer.begin() + 13), PAYLOAD);
}

TEST(DeliveryTest, MessageLongerThanTheBufferIsCutToIt) {
  // One channel byte, eight of payload and eleven of flagged fields already fill the buffer's
  // twenty bytes.
  Bytes data = join({{0x00}, PAYLOAD, {0xE0, 0x51, 0x2A, 0x78, 0x01, 0x20, 0xC5, 0xA7, 0x79, 0x01, 0x10}});
  // These three bytes make the message 23 long; the marker value occurs nowhere else in it, so a
  // wrong cut would stand out.
  data.insert(data.end(), {0xEE, 0xEE, 0xEE});
  const Delivery d = antserial::deliveryOf({0x4E, data});
  // Excess length does not make a message undeliverable, unlike one that is too short.
  EXPECT_EQ(d.receiver, Receiver::ChannelEvent);
  EXPECT_EQ(Bytes(d.buffer.begin(), d.buffer.end()),
            Bytes(data.begin(), data.begin() + ANT_CALLBACK_BUFFER_SIZE));
}

}  // namespace
