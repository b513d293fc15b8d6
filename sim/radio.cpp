#include "radio.h"

#include "random.h"

Radio::Radio(Stick& stick, Ring& ring, const LossSettings& loss, std::uint64_t seed)
    : stick_(stick), ring_(ring), loss_(loss), seed_(seed) {}

namespace {

constexpr std::uint64_t UPLINK_STREAM = 0x55504C494E4B0000ull;

}  // namespace

// The ring's messages and their acknowledgements are drawn by the ring's
// slot, the stick's by their own number: which of the program's messages is
// lost does not depend on the slot it happened to take.
bool Radio::lost(double probability, Draw draw) const {
  if (probability <= 0) return false;
  const bool uplink = draw == Draw::Up || draw == Draw::AckDown;
  const std::uint64_t transfer = std::uint64_t{ring_.transfers()} << 56;
  const std::uint64_t count = uplink ? uplinks_ ^ UPLINK_STREAM : transfer ^ ring_.slotNumber();
  const std::uint64_t key = mix64(seed_) ^ (count << 3) ^ static_cast<std::uint64_t>(draw);
  return drawBelow(mix64(key), probability);
}

void Radio::slot(Ticks t) {
  const std::optional<AirMessage> down = ring_.transmit(t);
  bool acknowledged = false;
  std::optional<AirMessage> up;
  const std::optional<unsigned> channel = down ? stick_.listeningChannel(t, ring_.channel()) : std::nullopt;
  if (channel) {
    if (!lost(loss_.down, Draw::Down)) {
      stick_.receive(*channel, t, *down);
      acknowledged = down->kind != AirKind::Broadcast && !lost(loss_.ackUp, Draw::AckUp);
      up = exchangeReply(*channel);
    }
  }
  ring_.endSlot(acknowledged, up);
}

// A slave sends only right after it has heard its master.
std::optional<AirMessage> Radio::exchangeReply(unsigned channel) {
  std::optional<AirMessage> reply = stick_.takeReply(channel);
  if (!reply) return std::nullopt;
  ++uplinks_;
  const bool arrived = !lost(loss_.up, Draw::Up);
  if (reply->kind == AirKind::Acknowledged)
    stick_.replyDelivered(channel, arrived && !lost(loss_.ackDown, Draw::AckDown));
  if (!arrived) return std::nullopt;
  return reply;
}
