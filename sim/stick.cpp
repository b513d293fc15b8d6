#include "stick.h"

#include <algorithm>
#include <utility>

#include "random.h"

namespace {

constexpr Ticks SEARCH_TIMEOUT_UNIT = TICKS_PER_SECOND * 5 / 2;
constexpr UCHAR SEARCH_FOR_EVER = 255;
constexpr UCHAR HIGHEST_RF_FREQUENCY = 124;
constexpr UCHAR CAPABILITIES_NETWORK_ENABLED = 0x02;
// After a reset the stick starts up for 50 to 350 ms before it sends the startup message.
constexpr unsigned RESET_SHORTEST_MS = 50;
constexpr unsigned RESET_LONGEST_MS = 350;
constexpr std::uint64_t RESET_STREAM = 0x5245534554000000ull;
// A burst packet not followed by the next one within this time ends the burst
// as failed: the sender's tries of one packet fit in it.
constexpr Ticks BURST_RECEIVE_TIMEOUT = (BURST_RETRIES + 2) * BURST_PACKET_TICKS;
constexpr UCHAR BURST_SEQUENCE_BITS = 0x60;
constexpr UCHAR BURST_LAST_PACKET = 0x80;
constexpr UCHAR CHANNEL_NUMBER_BITS = 0x1F;

// A slave goes back to searching after four missed messages when the channel
// runs at 2 Hz or slower, otherwise after two seconds of missed messages.
unsigned missesToSearch(USHORT period) {
  if (period >= TICKS_PER_SECOND / 2) return 4;
  return std::max(1u, static_cast<unsigned>(2 * TICKS_PER_SECOND / period));
}

bool isOpen(ChannelStatus status) {
  return status == ChannelStatus::Searching || status == ChannelStatus::Tracking;
}

UCHAR dataMessageId(AirKind kind) {
  switch (kind) {
    case AirKind::Acknowledged:
      return MESG_ACKNOWLEDGED_DATA_ID;
    case AirKind::Burst:
      return MESG_BURST_DATA_ID;
    case AirKind::Broadcast:
      break;
  }
  return MESG_BROADCAST_DATA_ID;
}

}  // namespace

Stick::Stick(const SimSettings& settings)
    : networks_(settings.networks),
      startupReason_(settings.startupReason),
      ackReplace_(settings.ackReplace),
      seed_(settings.seed) {}

void Stick::command(const StickMessage& message, Ticks t) {
  if (resetEnd_ != NEVER) return;  // starting up: the command is lost
  switch (message.id) {
    case MESG_SYSTEM_RESET_ID:
      reset(t);
      break;
    case MESG_NETWORK_KEY_ID:
      setNetworkKey(message);
      break;
    case MESG_ASSIGN_CHANNEL_ID:
      assignChannel(message);
      break;
    case MESG_UNASSIGN_CHANNEL_ID:
      unassignChannel(message);
      break;
    case MESG_CHANNEL_ID_ID:
    case MESG_CHANNEL_MESG_PERIOD_ID:
    case MESG_CHANNEL_SEARCH_TIMEOUT_ID:
    case MESG_CHANNEL_RADIO_FREQ_ID:
    case MESG_CHANNEL_RADIO_TX_POWER_ID:
    case MESG_SET_LP_SEARCH_TIMEOUT_ID:
    case MESG_SET_SERIAL_NUM_CHANNEL_ID_ID:
    case MESG_AUTO_FREQ_CONFIG_ID:
    case MESG_PROX_SEARCH_CONFIG_ID:
      configureChannel(message);
      break;
    case MESG_RADIO_TX_POWER_ID:
    case MESG_ENABLE_LED_FLASH_ID:
    case MESG_XTAL_ENABLE_ID:
      respond(0, message.id, RESPONSE_NO_ERROR);
      break;
    case MESG_OPEN_CHANNEL_ID:
      openChannel(message, t);
      break;
    case MESG_CLOSE_CHANNEL_ID:
      closeChannel(message);
      break;
    case MESG_REQUEST_ID:
      request(message);
      break;
    case MESG_BROADCAST_DATA_ID:
      sendData(message, AirKind::Broadcast);
      break;
    case MESG_ACKNOWLEDGED_DATA_ID:
      sendData(message, AirKind::Acknowledged);
      break;
    case MESG_BURST_DATA_ID:
    case MESG_EXT_ACKNOWLEDGED_DATA_ID:
    case MESG_EXT_BURST_DATA_ID:
      refuseTransfer(message);
      break;
    default:
      // Burst and extended data, lists, scan, test and sleep modes: not in this stick.
      respond(message.data[0], message.id, INVALID_MESSAGE);
      break;
  }
}

void Stick::respond(UCHAR channel, UCHAR messageId, UCHAR code) {
  output_.push_back(StickMessage(MESG_RESPONSE_EVENT_ID, {channel, messageId, code}));
}

void Stick::event(UCHAR channel, UCHAR code) { respond(channel, MESG_EVENT_ID, code); }

Stick::Channel* Stick::configurable(const StickMessage& message) {
  const UCHAR number = message.data[0];
  if (number >= CHANNELS) {
    respond(number, message.id, INVALID_MESSAGE);
    return nullptr;
  }
  Channel& channel = channels_[number];
  if (channel.status == ChannelStatus::Unassigned) {
    respond(number, message.id, CHANNEL_IN_WRONG_STATE);
    return nullptr;
  }
  return &channel;
}

// The channels close at once, without events; the startup message comes once
// the stick has started again.
void Stick::reset(Ticks t) {
  channels_ = {};
  keys_ = {};
  resetEnd_ = t + resetDelay();
}

Ticks Stick::resetDelay() {
  const unsigned spread = RESET_LONGEST_MS - RESET_SHORTEST_MS + 1;
  const auto ms = RESET_SHORTEST_MS + mix64(seed_ ^ RESET_STREAM ^ resets_++) % spread;
  return static_cast<Ticks>(ms) * TICKS_PER_SECOND / 1000;
}

void Stick::setNetworkKey(const StickMessage& message) {
  const UCHAR network = message.data[0];
  if (network >= networks_) {
    respond(network, message.id, INVALID_NETWORK_NUMBER);
    return;
  }
  std::copy(&message.data[1], &message.data[1] + keys_[network].size(), keys_[network].begin());
  respond(network, message.id, RESPONSE_NO_ERROR);
}

void Stick::assignChannel(const StickMessage& message) {
  const UCHAR number = message.data[0];
  const UCHAR type = message.data[1];
  const UCHAR network = message.data[2];
  UCHAR code = RESPONSE_NO_ERROR;
  if (number >= CHANNELS) {
    code = INVALID_MESSAGE;
  } else if (channels_[number].status != ChannelStatus::Unassigned) {
    code = CHANNEL_IN_WRONG_STATE;
  } else if (network >= networks_) {
    code = INVALID_NETWORK_NUMBER;
  } else if (type != CHANNEL_TYPE_SLAVE && type != CHANNEL_TYPE_MASTER) {
    code = INVALID_PARAMETER_PROVIDED;
  } else {
    channels_[number] = Channel{};
    channels_[number].status = ChannelStatus::Assigned;
    channels_[number].type = type;
    channels_[number].network = network;
  }
  respond(number, message.id, code);
}

void Stick::unassignChannel(const StickMessage& message) {
  const UCHAR number = message.data[0];
  UCHAR code = RESPONSE_NO_ERROR;
  if (number >= CHANNELS) {
    code = INVALID_MESSAGE;
  } else if (channels_[number].status != ChannelStatus::Assigned) {
    code = CHANNEL_IN_WRONG_STATE;
  } else {
    channels_[number].status = ChannelStatus::Unassigned;
  }
  respond(number, message.id, code);
}

void Stick::configureChannel(const StickMessage& message) {
  Channel* channel = configurable(message);
  if (channel == nullptr) return;
  const UCHAR* data = message.data.data();
  switch (message.id) {
    case MESG_CHANNEL_ID_ID:
      channel->deviceNumber = static_cast<USHORT>(data[1] | data[2] << 8);
      channel->deviceType = data[3];
      channel->transmissionType = data[4];
      break;
    case MESG_CHANNEL_MESG_PERIOD_ID: {
      const USHORT period = static_cast<USHORT>(data[1] | data[2] << 8);
      if (period == 0) {
        respond(data[0], message.id, INVALID_PARAMETER_PROVIDED);
        return;
      }
      channel->period = period;
      break;
    }
    case MESG_CHANNEL_SEARCH_TIMEOUT_ID:
      channel->searchTimeout = data[1];
      break;
    case MESG_CHANNEL_RADIO_FREQ_ID:
      if (data[1] > HIGHEST_RF_FREQUENCY) {
        respond(data[0], message.id, INVALID_PARAMETER_PROVIDED);
        return;
      }
      channel->rfFrequency = data[1];
      break;
    default:
      break;  // taken, but without effect on the simulated air
  }
  respond(data[0], message.id, RESPONSE_NO_ERROR);
}

void Stick::openChannel(const StickMessage& message, Ticks t) {
  Channel* channel = configurable(message);
  if (channel == nullptr) return;
  if (channel->status != ChannelStatus::Assigned) {
    respond(message.data[0], message.id, CHANNEL_IN_WRONG_STATE);
    return;
  }
  if (channel->type == CHANNEL_TYPE_MASTER) {
    channel->status = ChannelStatus::Tracking;
    channel->nextSlot = t + channel->period;
  } else {
    startSearch(*channel, t);
  }
  respond(message.data[0], message.id, RESPONSE_NO_ERROR);
}

void Stick::closeChannel(const StickMessage& message) {
  Channel* channel = configurable(message);
  if (channel == nullptr) return;
  if (!isOpen(channel->status)) {
    respond(message.data[0], message.id, CHANNEL_IN_WRONG_STATE);
    return;
  }
  respond(message.data[0], message.id, RESPONSE_NO_ERROR);
  close(message.data[0]);
}

void Stick::sendData(const StickMessage& message, AirKind kind) {
  const UCHAR number = message.data[0];
  if (number >= CHANNELS) {
    respond(number, message.id, INVALID_MESSAGE);
    return;
  }
  Channel& channel = channels_[number];
  if (!isOpen(channel.status)) {
    respond(number, message.id, CHANNEL_NOT_OPENED);
    return;
  }
  // One transmit buffer per channel: broadcast data replaces what waits for
  // the slot, but an acknowledged message is kept until its outcome is known.
  if (!ackReplace_ && acknowledgedWaits(number)) {
    respond(number, message.id, TRANSFER_IN_PROGRESS);
    return;
  }
  AirMessage pending{kind};
  std::copy(&message.data[1], &message.data[1] + pending.payload.size(), pending.payload.begin());
  channel.pending = pending;
}

// This stick sends no bursts and no extended data, but refuses them as it
// refuses any other transfer while an acknowledged message waits.
void Stick::refuseTransfer(const StickMessage& message) {
  const UCHAR number = message.data[0] & CHANNEL_NUMBER_BITS;
  const bool busy = number < CHANNELS && !ackReplace_ && acknowledgedWaits(number);
  respond(number, message.id, busy ? TRANSFER_IN_PROGRESS : INVALID_MESSAGE);
}

bool Stick::acknowledgedWaits(unsigned number) const {
  const std::optional<AirMessage>& pending = channels_[number].pending;
  return pending && pending->kind == AirKind::Acknowledged;
}

void Stick::request(const StickMessage& message) {
  const UCHAR number = message.data[0];
  const UCHAR requested = message.data[1];
  if (requested == MESG_CAPABILITIES_ID) {
    output_.push_back(StickMessage(MESG_CAPABILITIES_ID, {CHANNELS, static_cast<UCHAR>(networks_), 0x00,
                                                          CAPABILITIES_NETWORK_ENABLED, 0x00, 0x00}));
    return;
  }
  if (requested == MESG_VERSION_ID) {
    StickMessage version(MESG_VERSION_ID, {});
    for (const char* c = VERSION; *c != '\0'; ++c) version.append(static_cast<UCHAR>(*c));
    version.append(0);
    output_.push_back(version);
    return;
  }
  if (number >= CHANNELS || (requested != MESG_CHANNEL_STATUS_ID && requested != MESG_CHANNEL_ID_ID)) {
    respond(number, message.id, INVALID_MESSAGE);
    return;
  }
  const Channel& channel = channels_[number];
  if (requested == MESG_CHANNEL_STATUS_ID) {
    const UCHAR status =
        static_cast<UCHAR>(static_cast<UCHAR>(channel.status) | channel.network << 2 | (channel.type & 0xF0));
    output_.push_back(StickMessage(MESG_CHANNEL_STATUS_ID, {number, status}));
  } else {
    output_.push_back(StickMessage(
        MESG_CHANNEL_ID_ID,
        {number, static_cast<UCHAR>(channel.deviceNumber & 0xFF),
         static_cast<UCHAR>(channel.deviceNumber >> 8), channel.deviceType, channel.transmissionType}));
  }
}

void Stick::startSearch(Channel& channel, Ticks t) {
  channel.status = ChannelStatus::Searching;
  channel.misses = 0;
  channel.nextSlot = NEVER;
  channel.searchDeadline =
      channel.searchTimeout == SEARCH_FOR_EVER ? NEVER : t + channel.searchTimeout * SEARCH_TIMEOUT_UNIT;
}

void Stick::close(unsigned number) {
  Channel& channel = channels_[number];
  channel.status = ChannelStatus::Assigned;
  channel.pending.reset();
  channel.nextSlot = NEVER;
  channel.searchDeadline = NEVER;
  channel.burstDeadline = NEVER;
  event(static_cast<UCHAR>(number), EVENT_CHANNEL_CLOSED);
}

bool Stick::matches(const Channel& channel, const AirChannel& air) const {
  return keys_[channel.network] == air.key && channel.rfFrequency == air.rfFrequency &&
         channel.period == air.period &&
         (channel.deviceNumber == 0 || channel.deviceNumber == air.deviceNumber) &&
         (channel.deviceType == 0 || channel.deviceType == air.deviceType) &&
         (channel.transmissionType == 0 || channel.transmissionType == air.transmissionType);
}

std::optional<unsigned> Stick::listeningChannel(Ticks t, const AirChannel& air) const {
  for (unsigned number = 0; number < CHANNELS; ++number) {
    const Channel& channel = channels_[number];
    if (channel.type != CHANNEL_TYPE_SLAVE) continue;
    const bool expecting = channel.status == ChannelStatus::Searching ||
                           (channel.status == ChannelStatus::Tracking &&
                            (channel.nextSlot == t || channel.burstDeadline != NEVER));
    if (expecting && matches(channel, air)) return number;
  }
  return std::nullopt;
}

void Stick::receive(unsigned number, Ticks t, const AirMessage& message) {
  if (message.kind == AirKind::Burst) {
    receiveBurst(number, t, message);
    return;
  }
  Channel& channel = channels_[number];
  if (channel.burstDeadline != NEVER) burstFailed(number);
  track(channel, t);
  StickMessage data(dataMessageId(message.kind), {static_cast<UCHAR>(number)});
  for (UCHAR byte : message.payload) data.append(byte);
  output_.push_back(data);
}

// The channel's slots follow from a message heard at t.
void Stick::track(Channel& channel, Ticks t) {
  channel.status = ChannelStatus::Tracking;
  channel.nextSlot = t + channel.period;
  channel.searchDeadline = NEVER;
  channel.misses = 0;
}

// A burst starts in the channel's slot with sequence 0; its packets follow
// back to back. A packet sent again because its acknowledgement was lost
// bears the sequence bits of the one before and is not passed on, nor is a
// packet of a burst that has failed already.
void Stick::receiveBurst(unsigned number, Ticks t, const AirMessage& message) {
  Channel& channel = channels_[number];
  const UCHAR sequence = message.burstSequence & BURST_SEQUENCE_BITS;
  const bool inBurst = channel.burstDeadline != NEVER;
  if (inBurst && sequence == channel.burstSequence) return;
  if (sequence == 0) {
    track(channel, t);
  } else if (!inBurst) {
    return;
  }
  channel.burstSequence = sequence;
  channel.burstDeadline = message.burstSequence & BURST_LAST_PACKET ? NEVER : t + BURST_RECEIVE_TIMEOUT;
  StickMessage data(MESG_BURST_DATA_ID, {static_cast<UCHAR>(number | message.burstSequence)});
  for (UCHAR byte : message.payload) data.append(byte);
  output_.push_back(data);
}

void Stick::burstFailed(unsigned number) {
  channels_[number].burstDeadline = NEVER;
  event(static_cast<UCHAR>(number), EVENT_TRANSFER_RX_FAILED);
}

std::optional<AirMessage> Stick::takeReply(unsigned number) {
  return std::exchange(channels_[number].pending, {});
}

void Stick::replyDelivered(unsigned number, bool acknowledged) {
  event(static_cast<UCHAR>(number), acknowledged ? EVENT_TRANSFER_TX_COMPLETED : EVENT_TRANSFER_TX_FAILED);
}

Ticks Stick::nextTimer() const {
  Ticks next = resetEnd_;
  for (const Channel& channel : channels_) {
    if (channel.status == ChannelStatus::Tracking)
      next = std::min({next, channel.nextSlot, channel.burstDeadline});
    if (channel.status == ChannelStatus::Searching) next = std::min(next, channel.searchDeadline);
  }
  return next;
}

void Stick::runTimers(Ticks t) {
  if (resetEnd_ <= t) {
    resetEnd_ = NEVER;
    output_.push_back(StickMessage(MESG_STARTUP_MESG_ID, {startupReason_}));
  }
  for (unsigned number = 0; number < CHANNELS; ++number) channelTimers(number, t);
}

void Stick::channelTimers(unsigned number, Ticks t) {
  Channel& channel = channels_[number];
  if (channel.status == ChannelStatus::Searching && channel.searchDeadline <= t) {
    event(static_cast<UCHAR>(number), EVENT_RX_SEARCH_TIMEOUT);
    close(number);
    return;
  }
  if (channel.status != ChannelStatus::Tracking) return;
  if (channel.burstDeadline <= t) burstFailed(number);
  if (channel.nextSlot > t) return;
  if (channel.type == CHANNEL_TYPE_MASTER) {
    masterSlot(number);
  } else if (channel.burstDeadline != NEVER) {
    channel.nextSlot += channel.period;  // the burst takes the channel's slots
  } else {
    missed(number, t);
  }
}

void Stick::missed(unsigned number, Ticks t) {
  Channel& channel = channels_[number];
  channel.nextSlot += channel.period;
  if (++channel.misses < missesToSearch(channel.period)) {
    event(static_cast<UCHAR>(number), EVENT_RX_FAIL);
    return;
  }
  event(static_cast<UCHAR>(number), EVENT_RX_FAIL_GO_TO_SEARCH);
  startSearch(channel, t);
}

// A master sends its data in every period: acknowledged data that no slave
// acknowledges fails, anything else ends in EVENT_TX.
void Stick::masterSlot(unsigned number) {
  Channel& channel = channels_[number];
  channel.nextSlot += channel.period;
  const bool acknowledged = channel.pending && channel.pending->kind == AirKind::Acknowledged;
  channel.pending.reset();
  event(static_cast<UCHAR>(number), acknowledged ? EVENT_TRANSFER_TX_FAILED : EVENT_TX);
}
