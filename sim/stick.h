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
constexpr UCHAR STARTUP_COMMAND_RESET = 0x20;

enum class ChannelStatus : UCHAR { Unassigned = 0, Assigned = 1, Searching = 2, Tracking = 3 };

class Stick {
 public:
  static constexpr unsigned CHANNELS = 8;
  static constexpr unsigned NETWORKS = 8;
  static constexpr const char* VERSION = "SIM1.00";

  Stick();

  // A command from the host, arriving at the stick at time t.
  void command(const StickMessage& message, Ticks t);
  // Messages for the host, oldest first.
  std::deque<StickMessage>& output() { return output_; }

  // The radio's side. A channel listens at t when it is an open slave channel
  // whose settings match air and that is searching or expects a message at t.
  std::optional<unsigned> listeningChannel(Ticks t, const AirChannel& air) const;
  void receive(unsigned channel, Ticks t, const AirMessage& message);
  void burstFailed(unsigned channel, Ticks t);
  // The message the channel sends back in the slot it just received in.
  std::optional<AirMessage> takeReply(unsigned channel);
  void replyDelivered(unsigned channel, bool acknowledged);
  // The channels' own timers: missed messages, search time-outs, master slots.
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
    UCHAR searchTimeout = 12;  // units of 2.5 s; 255 searches for ever
    std::optional<AirMessage> pending;
    Ticks nextSlot = NEVER;        // tracking or transmitting
    Ticks searchDeadline = NEVER;  // searching
    unsigned misses = 0;
  };

  void respond(UCHAR channel, UCHAR messageId, UCHAR code);
  void event(UCHAR channel, UCHAR code);
  // The channel named by byte 0 when it is in a state in which the command is
  // taken; otherwise the error is answered and null returned.
  Channel* configurable(const StickMessage& message);
  void reset();
  void setNetworkKey(const StickMessage& message);
  void assignChannel(const StickMessage& message);
  void unassignChannel(const StickMessage& message);
  void configureChannel(const StickMessage& message);
  void openChannel(const StickMessage& message, Ticks t);
  void closeChannel(const StickMessage& message);
  void sendData(const StickMessage& message, AirKind kind);
  void request(const StickMessage& message);
  void startSearch(Channel& channel, Ticks t);
  void close(unsigned channel);
  void missed(unsigned channel, Ticks t);
  void masterSlot(unsigned channel);
  bool matches(const Channel& channel, const AirChannel& air) const;

  std::array<Channel, CHANNELS> channels_;
  std::array<NetworkKey, NETWORKS> keys_{};
  std::deque<StickMessage> output_;
};
