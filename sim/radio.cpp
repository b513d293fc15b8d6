#include "radio.h"

#include "random.h"

Radio::Radio(Stick& stick, Ring& ring, const LossSettings& loss, std::uint64_t seed)
    : stick_(stick), ring_(ring), loss_(loss), seed_(seed) {}

bool Radio::lost(double probability, Draw draw) const {
  if (probability <= 0) return false;
  const std::uint64_t stream = mix64(seed_ + mix64(ring_.modeChanges()));
  const std::uint64_t key = stream ^ (ring_.slotNumber() << 3) ^ static_cast<std::uint64_t>(draw);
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
  const bool arrived = !lost(loss_.up, Draw::Up);
  if (reply->kind == AirKind::Acknowledged)
    stick_.replyDelivered(channel, arrived && !lost(loss_.ackDown, Draw::AckDown));
  if (!arrived) return std::nullopt;
  return reply;
}
