// The stick's serial messages from tables of byte strings: checksums, every
// message id the library uses, garbage, split reads and long payloads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "framing.h"

using antserial::MessageReader;
using antserial::SerialMessage;
using Bytes = std::vector<UCHAR>;

namespace antserial {
void PrintTo(const SerialMessage& message, std::ostream* out) {
  *out << "id " << std::hex << unsigned{message.id} << " data";
  for (UCHAR byte : message.data) *out << ' ' << unsigned{byte};
}
}  // namespace antserial

namespace {

struct WireCase {
  const char* name;
  SerialMessage message;
  Bytes wire;
};

std::ostream& operator<<(std::ostream& out, const WireCase& c) { return out << c.name; }

// Checksums worked out by hand (XOR of sync, length, id and data).
const WireCase WIRE_CASES[] = {
    {"reset", {0x4A, {0x00}}, {0xA4, 0x01, 0x4A, 0x00, 0xEF}},
    {"network_key",
     {0x46, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
     {0xA4, 0x09, 0x46, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xE3}},
    {"assign", {0x42, {0x00, 0x00, 0x00}}, {0xA4, 0x03, 0x42, 0x00, 0x00, 0x00, 0xE5}},
    {"channel_id_0x2A51",
     {0x51, {0x00, 0x51, 0x2A, 0x78, 0x01}},
     {0xA4, 0x05, 0x51, 0x00, 0x51, 0x2A, 0x78, 0x01, 0xF2}},
    {"channel_id_0x512A",
     {0x51, {0x00, 0x2A, 0x51, 0x81, 0x01}},
     {0xA4, 0x05, 0x51, 0x00, 0x2A, 0x51, 0x81, 0x01, 0x0B}},
    {"period_682", {0x43, {0x00, 0xAA, 0x02}}, {0xA4, 0x03, 0x43, 0x00, 0xAA, 0x02, 0x4C}},
    {"period_8070", {0x43, {0x00, 0x86, 0x1F}}, {0xA4, 0x03, 0x43, 0x00, 0x86, 0x1F, 0x7D}},
    {"rf_frequency", {0x45, {0x00, 0x39}}, {0xA4, 0x02, 0x45, 0x00, 0x39, 0xDA}},
    {"open", {0x4B, {0x00}}, {0xA4, 0x01, 0x4B, 0x00, 0xEE}},
    {"close", {0x4C, {0x00}}, {0xA4, 0x01, 0x4C, 0x00, 0xE9}},
    {"unassign", {0x41, {0x00}}, {0xA4, 0x01, 0x41, 0x00, 0xE4}},
    {"request", {0x4D, {0x00, 0x54}}, {0xA4, 0x02, 0x4D, 0x00, 0x54, 0xBF}},
    {"broadcast",
     {0x4E, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
     {0xA4, 0x09, 0x4E, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xEB}},
    {"acknowledged",
     {0x4F, {0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
     {0xA4, 0x09, 0x4F, 0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A}},
    {"burst",
     {0x50, {0xA0, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02}},
     {0xA4, 0x09, 0x50, 0xA0, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x5D}},
    {"response_to_network_key", {0x40, {0x00, 0x46, 0x00}}, {0xA4, 0x03, 0x40, 0x00, 0x46, 0x00, 0xA1}},
    {"channel_event", {0x40, {0x00, 0x01, 0x05}}, {0xA4, 0x03, 0x40, 0x00, 0x01, 0x05, 0xE3}},
    {"startup", {0x6F, {0x20}}, {0xA4, 0x01, 0x6F, 0x20, 0xEA}},
    {"version",
     {0x3E, {'A', 'J', 'K', '1', '.', '0', '4', 'R', 'A', 'F', 0x00}},
     {0xA4, 0x0B, 0x3E, 0x41, 0x4A, 0x4B, 0x31, 0x2E, 0x30, 0x34, 0x52, 0x41, 0x46, 0x00, 0x9F}},
    {"status", {0x52, {0x00, 0x03}}, {0xA4, 0x02, 0x52, 0x00, 0x03, 0xF7}},
    {"capabilities",
     {0x54, {0x08, 0x03, 0x00, 0xBA, 0x36, 0x00}},
     {0xA4, 0x06, 0x54, 0x08, 0x03, 0x00, 0xBA, 0x36, 0x00, 0x71}},
    {"thirty_bytes_of_data",
     {0x4E, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
             0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D}},
     {0xA4, 0x1E, 0x4E, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
      0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0xF5}},
    {"serial_error", {0xAE, {0x02, 0xA4, 0x01, 0x4A}}, {0xA4, 0x04, 0xAE, 0x02, 0xA4, 0x01, 0x4A, 0xE3}},
};

Bytes concatenated(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<SerialMessage> readAll(const Bytes& bytes) {
  MessageReader reader;
  return reader.take(bytes.data(), bytes.size());
}

Bytes allWires() {
  Bytes all;
  for (const WireCase& c : WIRE_CASES) all.insert(all.end(), c.wire.begin(), c.wire.end());
  return all;
}

std::vector<SerialMessage> allMessages() {
  std::vector<SerialMessage> all;
  for (const WireCase& c : WIRE_CASES) all.push_back(c.message);
  return all;
}

class WireTest : public testing::TestWithParam<WireCase> {};

TEST_P(WireTest, EncodesToTheBytesOnTheWire) {
  EXPECT_EQ(antserial::encodeMessage(GetParam().message), GetParam().wire);
}

TEST_P(WireTest, ReadsBackFromTheBytesOnTheWire) {
  EXPECT_THAT(readAll(GetParam().wire), testing::ElementsAre(GetParam().message));
}

TEST_P(WireTest, ChecksumIsTheXorOfEveryByteBeforeIt) {
  const Bytes& wire = GetParam().wire;
  EXPECT_EQ(antserial::checksum(wire.data(), wire.size() - 1), wire.back());
  EXPECT_EQ(antserial::checksum(wire.data(), wire.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, WireTest, testing::ValuesIn(WIRE_CASES),
                         [](const testing::TestParamInfo<WireCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MessageReaderTest, StreamReadInPiecesOfEverySizeGivesTheSameMessages) {
  const Bytes stream = allWires();
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    MessageReader reader;
    std::vector<SerialMessage> messages;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t count = std::min(piece, stream.size() - at);
      for (SerialMessage& m : reader.take(stream.data() + at, count)) messages.push_back(m);
    }
    ASSERT_EQ(messages, allMessages()) << "read in pieces of " << piece;
    EXPECT_EQ(reader.dropped(), 0u);
  }
}

TEST(MessageReaderTest, MessageSplitAtEveryPointIsReadOnceWhole) {
  const Bytes wire = WIRE_CASES[1].wire;
  for (std::size_t split = 0; split <= wire.size(); ++split) {
    MessageReader reader;
    const std::vector<SerialMessage> first = reader.take(wire.data(), split);
    const std::vector<SerialMessage> second = reader.take(wire.data() + split, wire.size() - split);
    EXPECT_EQ(first.size() + second.size(), 1u) << "split at " << split;
    EXPECT_THAT(split == wire.size() ? first : second, testing::ElementsAre(WIRE_CASES[1].message));
  }
}

struct GarbageCase {
  const char* name;
  Bytes stream;
  std::vector<SerialMessage> messages;
  std::size_t dropped;
};

std::ostream& operator<<(std::ostream& out, const GarbageCase& c) { return out << c.name; }

const Bytes RESET = {0xA4, 0x01, 0x4A, 0x00, 0xEF};
const Bytes KEY_ANSWER = {0xA4, 0x03, 0x40, 0x00, 0x46, 0x00, 0xA1};
const SerialMessage RESET_MESSAGE{0x4A, {0x00}};
const SerialMessage KEY_ANSWER_MESSAGE{0x40, {0x00, 0x46, 0x00}};

const GarbageCase GARBAGE_CASES[] = {
    {"bytes_before_the_first_sync", concatenated({{0x00, 0xFF, 0x12}, RESET}), {RESET_MESSAGE}, 3},
    {"bytes_between_messages",
     concatenated({RESET, {0x55, 0x00}, KEY_ANSWER}),
     {RESET_MESSAGE, KEY_ANSWER_MESSAGE},
     2},
    {"bad_checksum_dropped",
     concatenated({{0xA4, 0x01, 0x4A, 0x00, 0xEE}, KEY_ANSWER}),
     {KEY_ANSWER_MESSAGE},
     5},
    // The cut message takes the next one's first bytes as its own; the search
    // starts again behind its sync byte and finds the next message whole.
    {"cut_message_hides_the_next_sync",
     concatenated({{0xA4, 0x03, 0x41}, KEY_ANSWER}),
     {KEY_ANSWER_MESSAGE},
     3},
    {"sync_value_inside_data", {0xA4, 0x02, 0x45, 0xA4, 0x39, 0x7E}, {{0x45, {0xA4, 0x39}}}, 0},
    {"stray_sync_at_the_end_waits", concatenated({RESET, {0xA4}}), {RESET_MESSAGE}, 0},
    {"stray_sync_with_its_length_at_the_end_waits", concatenated({RESET, {0xA4, 0x28}}), {RESET_MESSAGE}, 0},
    // No message is that long or empty: the sync byte goes at once, and the
    // messages behind it are not held back.
    {"stray_sync_with_a_long_length", concatenated({{0xA4, 0xF0}, RESET}), {RESET_MESSAGE}, 2},
    {"length_one_beyond_the_longest", concatenated({{0xA4, 0x29, 0x4E}, RESET}), {RESET_MESSAGE}, 3},
    {"stray_sync_before_a_sync",
     concatenated({{0xA4}, RESET, KEY_ANSWER}),
     {RESET_MESSAGE, KEY_ANSWER_MESSAGE},
     1},
    {"zero_length_even_with_a_right_checksum",
     concatenated({{0xA4, 0x00, 0x4A, 0xEE}, KEY_ANSWER}),
     {KEY_ANSWER_MESSAGE},
     4},
    {"bit_flipped_in_a_frame",
     concatenated({{0xA4, 0x03, 0x40, 0x00, 0x46, 0x01, 0xA1}, RESET}),
     {RESET_MESSAGE},
     7},
    // A false length that reaches into the real messages: their frames are found behind it.
    {"false_sync_whose_length_covers_real_frames",
     concatenated({{0x00, 0xA4, 0x06}, RESET, KEY_ANSWER}),
     {RESET_MESSAGE, KEY_ANSWER_MESSAGE},
     3},
};

class GarbageTest : public testing::TestWithParam<GarbageCase> {};

TEST_P(GarbageTest, DropsWhatIsNoMessageAndKeepsTheMessages) {
  MessageReader reader;
  EXPECT_EQ(reader.take(GetParam().stream.data(), GetParam().stream.size()), GetParam().messages);
  EXPECT_EQ(reader.dropped(), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(Streams, GarbageTest, testing::ValuesIn(GARBAGE_CASES),
                         [](const testing::TestParamInfo<GarbageCase>& info) {
                           return std::string(info.param.name);
                         });

// The longest data taken is twice the callback buffer; one byte more is no message.
TEST(MessageReaderTest, LongestDataIsReadAndOneByteMoreIsDropped) {
  SerialMessage longest{0x4E, Bytes(40)};
  std::iota(longest.data.begin(), longest.data.end(), UCHAR{0});
  const Bytes wire = antserial::encodeMessage(longest);
  ASSERT_EQ(wire.size(), 44u);
  EXPECT_EQ(wire[1], 0x28);
  EXPECT_EQ(wire.back(), 0xC2);  // 0 ^ 1 ^ ... ^ 39 is 0, so 0xA4 ^ 0x28 ^ 0x4E
  EXPECT_THAT(readAll(wire), testing::ElementsAre(longest));

  SerialMessage tooLong{0x4E, Bytes(41)};
  MessageReader reader;
  const Bytes tooLongWire = antserial::encodeMessage(tooLong);
  EXPECT_TRUE(reader.take(tooLongWire.data(), tooLongWire.size()).empty());
  EXPECT_EQ(reader.dropped(), tooLongWire.size());
}

// The encoder still writes what the length byte can hold.
TEST(MessageReaderTest, EncoderWritesTheLongestLengthByte) {
  const Bytes wire = antserial::encodeMessage({0x4E, Bytes(255)});
  ASSERT_EQ(wire.size(), 259u);
  EXPECT_EQ(wire[1], 0xFF);
}

// A stray sync byte followed by a large length holds nothing back: the next
// message is delivered as soon as it is in.
TEST(MessageReaderTest, StraySyncWithALargeLengthHoldsNothingBack) {
  MessageReader reader;
  const Bytes stray = {0xA4, 0xF0};
  EXPECT_TRUE(reader.take(stray.data(), stray.size()).empty());
  EXPECT_THAT(reader.take(RESET.data(), RESET.size()), testing::ElementsAre(RESET_MESSAGE));
  EXPECT_EQ(reader.dropped(), 2u);
}

}  // namespace
