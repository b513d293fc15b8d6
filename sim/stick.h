// The ANT USB stick: channels and networks as a stick keeps them, answering
// ANT commands with ANT messages. The front that feeds it commands (the
// library's entry points, or a serial link) and the radio that feeds it what
// is on the air are outside.
#pragma once

#include <array>
#include <deque>
#include <optional>

#include "air.h"
#include "message.h"

constexpr UCHAR CHANNEL_TYPE_SLAVE = 0x00;
constexpr UCHAR CHANNEL_TYPE_MASTER = 0x10;

enum class ChannelStatus : UCHAR { Unassigned = 0, Assigned = 1, Searching = 2, Tracking = 3 };

class Stick {
 public:
  static constexpr unsigned CHANNELS = 8;
  static constexpr unsigned MAX_NETWORKS = 8;
  static constexpr const char* VERSION = "SIM1.00";

  // The stick model, reset delays and the number of networks as the settings say.
  explicit Stick(const SimSettings& settings = {});

  // A command from the host, arriving at the stick at time t.
  void command(const StickMessage& message, Ticks t);
  // Messages for the host, oldest first.
  std::deque<StickMessage>& output() { return output_; }

  // The radio's side. A channel listens at t when it is an open slave channel
  // whose settings match air and that is searching or expects a message at t.
  std::optional<unsigned> listeningChannel(Ticks t, const AirChannel& air) const;
  void receive(unsigned channel, Ticks t, const AirMessage& message);
  // The message the channel sends back in the slot it just received in.
  std::optional<AirMessage> takeReply(unsigned channel);
  void replyDelivered(unsigned channel, bool acknowledged);
  // The stick's own timers: the end of a reset, missed messages, search
  // time-outs, bursts that stopped, master slots.
  Ticks nextTimer() const;
  void runTimers(Ticks t);

  ChannelStatus status(unsigned channel) const { return channels_[channel].status; }

 private:
  struct Channel {
    ChannelStatus status = ChannelStatus::Unassigned;
    UCHAR type = CHANNEL_TYPE_SLAVE;
    UCHAR network = 0;
    USHORT deviceNumber = 0;
    UCHAR deviceType = 0;
    UCHAR transmissionType = 0;
    USHORT period = 8192;
    UCHAR rfFrequency = 66;
    UCHAR searchTimeout = 10;  // units of 2.5 s; 255 searches for ever
    std::optional<AirMessage> pending;
    Ticks nextSlot = NEVER;        // tracking or transmitting
    Ticks searchDeadline = NEVER;  // searching
    unsigned misses = 0;
    Ticks burstDeadline = NEVER;  // receiving a burst: the next packet is due before this
    UCHAR burstSequence = 0;      // sequence bits of the burst's last packet
  };

  void respond(UCHAR channel, UCHAR messageId, UCHAR code);
  void event(UCHAR channel, UCHAR code);
  // The channel named by byte 0 when it is in a state in which the command is
  // taken; otherwise the error is answered and null returned.
  Channel* configurable(const StickMessage& message);
  void reset(Ticks t);
  Ticks resetDelay();
  void setNetworkKey(const StickMessage& message);
  void assignChannel(const StickMessage& message);
  void unassignChannel(const StickMessage& message);
  void configureChannel(const StickMessage& message);
  void openChannel(const StickMessage& message, Ticks t);
  void closeChannel(const StickMessage& message);
  void sendData(const StickMessage& message, AirKind kind);
  void refuseTransfer(const StickMessage& message);
  bool acknowledgedWaits(unsigned channel) const;
  void request(const StickMessage& message);
  void startSearch(Channel& channel, Ticks t);
  void close(unsigned channel);
  void track(Channel& channel, Ticks t);
  void receiveBurst(unsigned channel, Ticks t, const AirMessage& message);
  void burstFailed(unsigned channel);
  void channelTimers(unsigned channel, Ticks t);
  void missed(unsigned channel, Ticks t);
  void masterSlot(unsigned channel);
  bool matches(const Channel& channel, const AirChannel& air) const;

  const unsigned networks_;
  const UCHAR startupReason_;
  const bool ackReplace_;
  const std::uint64_t seed_;
  unsigned resets_ = 0;
  Ticks resetEnd_ = NEVER;  // starting up after a reset: commands are lost until then
  std::array<Channel, CHANNELS> channels_;
  std::array<NetworkKey, MAX_NETWORKS> keys_{};
  std::deque<StickMessage> output_;
};
