// The ring: a master on one of its two networks, sending one message per
// channel period and taking the program's commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "air.h"
#include "bootloader.h"
#include "random.h"
#include "settings.h"

constexpr UCHAR RING_RF_FREQUENCY = 0x39;
constexpr UCHAR RING_WAKE_UP_DEVICE_TYPE = 0x78;
constexpr USHORT RING_WAKE_UP_PERIOD = 8070;
constexpr UCHAR RING_TRANSFER_DEVICE_TYPE = 0x81;
constexpr USHORT RING_TRANSFER_PERIOD = 682;
constexpr USHORT RING_DEVICE_NUMBER = 0x2A51;
constexpr UCHAR RING_TRANSMISSION_TYPE = 0x01;
constexpr unsigned HISTORY_SECTION_BYTES = 7;

// The ring's settings in radio time.
struct RingConfig {
  SimSettings settings;
  Ticks pageDelay = 0;
  Ticks transferWait = 0;
};

// The settings in radio time: the page token's delay is wall-clock time, as it
// waits for the program's own sleeps, the transfer network's wait ring time.
RingConfig ringConfig(const SimSettings& settings);

// Figures of the history transfer, for the benchmark.
struct RingStats {
  unsigned sectionsSent = 0;    // first transmissions
  unsigned sectionsResent = 0;  // transmissions again after a missing acknowledgement
  Ticks historyStart = -1;      // slot of the "h" that started the transfer
  Ticks historyEnd = -1;        // slot in which the last section was acknowledged
};

class Ring {
 public:
  explicit Ring(const RingConfig& config);

  const AirChannel& channel() const { return onTransferNetwork_ ? transferChannel_ : wakeUpChannel_; }
  Ticks nextSlot() const { return nextSlot_; }
  // Slots since the start, or since the last history or burst started,
  // counting the current one, and how many of those started: a download's
  // slots are counted from its "h", whenever the program sent it.
  std::uint64_t slotNumber() const { return slotNumber_; }
  unsigned transfers() const { return transfers_; }

  // Starts the slot at t: what the ring sends in it, if anything.
  std::optional<AirMessage> transmit(Ticks t);
  // Ends the slot: whether the ring's acknowledged message or burst packet was
  // acknowledged, and the stick's message that reached the ring, if any.
  void endSlot(bool acknowledged, const std::optional<AirMessage>& received);

  const std::vector<UCHAR>& history() const { return history_; }
  const Bootloader& bootloader() const { return bootloader_; }
  const RingStats& stats() const { return stats_; }
  const Payload& parameters() const { return parameters_; }
  bool writeHistoryFile(const std::string& path) const;

 private:
  enum class Mode { WakeUp, TransferIdle, History, Burst, Bootloader };
  // What the message of the current slot was, so that its acknowledgement can be handled.
  enum class Sent { Nothing, Broadcast, Section, Parameters, Online, BurstPacket, Bootloader };

  std::optional<AirMessage> chooseMessage(Ticks t);
  std::optional<AirMessage> historyMessage();
  std::optional<AirMessage> burstMessage();
  AirMessage acknowledged(Sent kind, const Payload& payload);
  AirMessage broadcast();
  Payload onlineData();
  bool streamSlot(unsigned periods);
  void handleOwnResult(bool acknowledged);
  void burstPacketResult(bool acknowledged);
  void endBurst();
  void sectionAcknowledged();
  void skipGap();
  void checkSilentAfter();
  void checkBootSilentAfter();
  void onlineMessageAcknowledged();
  void handleReceived(const Payload& payload);
  void handleCommand(UCHAR command);
  void startHistory();
  void enter(Mode mode);

  RingConfig config_;
  AirChannel wakeUpChannel_;
  AirChannel transferChannel_;
  std::vector<UCHAR> history_;
  Random values_;
  std::size_t onlineMessagesSent_ = 0;
  unsigned onlineMessagesAcknowledged_ = 0;  // since the last "s"
  Bootloader bootloader_;
  RingStats stats_;

  Mode mode_ = Mode::WakeUp;
  bool onTransferNetwork_ = false;
  bool silent_ = false;
  Ticks nextSlot_ = 0;
  Ticks slotTime_ = 0;
  Ticks lastExchange_ = 0;
  std::uint64_t slotNumber_ = 0;
  unsigned transfers_ = 0;
  Sent sent_ = Sent::Nothing;

  unsigned nextSection_ = 0;
  bool sectionPending_ = false;  // the current section was sent and awaits its acknowledgement
  unsigned sectionsAcknowledged_ = 0;
  unsigned streamCounter_ = 0;
  unsigned burstIndex_ = 0;
  unsigned burstRetries_ = 0;  // tries of the current packet after its first
  Ticks burstStart_ = 0;       // slot of the "h": the channel's slots go on from it

  bool streaming_ = false;
  Payload parameters_{};
  bool expectingParameters_ = false;
  std::optional<unsigned> parametersCountdown_;  // periods until the parameters answer goes out
  bool parametersPending_ = false;               // sent, awaiting its acknowledgement
};
