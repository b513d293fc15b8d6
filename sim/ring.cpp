#include "ring.h"

#include <algorithm>
#include <cstdio>

#include "night.h"

namespace {

// Broadcast byte 0: which of its programs the ring runs.
constexpr UCHAR BROADCAST_WAKE_UP = 0x00;
constexpr UCHAR BROADCAST_TRANSFER = 0x01;
constexpr UCHAR BROADCAST_BOOTLOADER = 0x02;

constexpr std::uint64_t HISTORY_STREAM = 0x4849535430000000ull;
constexpr std::uint64_t LATER_HISTORY_STREAM = 0x4C41544552000000ull;
constexpr std::uint64_t VALUES_STREAM = 0x56414C5545000000ull;
constexpr std::size_t RECORD_BYTES = 6;  // a record of the history every 20 s

std::vector<UCHAR> randomBytes(std::uint64_t seed, std::size_t count) {
  Random random(seed);
  std::vector<UCHAR> bytes(count);
  for (UCHAR& byte : bytes) byte = static_cast<UCHAR>(random.below(256));
  return bytes;
}

// The history in sending order, the newest byte first. Moved on by shift
// records, the ring holds what it would hold that many records later: the
// bytes recorded meanwhile (for random bytes their own stream, the earliest
// first), then the start of the unshifted history.
std::vector<UCHAR> makeHistory(std::uint64_t seed, unsigned sections, HistoryKind kind, unsigned shift) {
  if (kind == HistoryKind::NIGHT) return nightHistory(seed, sections, shift);
  if (kind == HistoryKind::DAY) return dayHistory(seed, sections, shift);
  const std::size_t size = std::size_t{sections} * HISTORY_SECTION_BYTES;
  const std::size_t later = std::min(size, std::size_t{shift} * RECORD_BYTES);
  std::vector<UCHAR> history = randomBytes(seed ^ LATER_HISTORY_STREAM, std::size_t{shift} * RECORD_BYTES);
  std::reverse(history.begin(), history.end());
  history.resize(later);
  const std::vector<UCHAR> earlier = randomBytes(seed ^ HISTORY_STREAM, size - later);
  history.insert(history.end(), earlier.begin(), earlier.end());
  return history;
}

// Burst sequence bits of packet i of n: 0 for the first, then 1, 2, 3, 1, 2, 3, ...
// in bits 6 and 5, and bit 7 on the last.
UCHAR burstSequence(unsigned i, unsigned n) {
  const UCHAR sequence = i == 0 ? 0 : static_cast<UCHAR>(((i - 1) % 3 + 1) << 5);
  return i + 1 == n ? sequence | 0x80 : sequence;
}

}  // namespace

RingConfig ringConfig(const SimSettings& settings) {
  RingConfig config;
  config.settings = settings;
  config.pageDelay = static_cast<Ticks>(settings.pageDelayMs * TICKS_PER_SECOND * settings.speed / 1000);
  config.transferWait = static_cast<Ticks>(settings.transferWaitMs) * TICKS_PER_SECOND / 1000;
  return config;
}

Ring::Ring(const RingConfig& config)
    : config_(config),
      wakeUpChannel_{config.settings.antKey, RING_RF_FREQUENCY,        RING_WAKE_UP_PERIOD,
                     RING_DEVICE_NUMBER,     RING_WAKE_UP_DEVICE_TYPE, RING_TRANSMISSION_TYPE},
      transferChannel_{config.settings.userKey, RING_RF_FREQUENCY,         RING_TRANSFER_PERIOD,
                       RING_DEVICE_NUMBER,      RING_TRANSFER_DEVICE_TYPE, RING_TRANSMISSION_TYPE},
      history_(makeHistory(config.settings.seed, config.settings.sections, config.settings.history,
                           config.settings.historyShift)),
      values_(config.settings.seed ^ VALUES_STREAM),
      bootloader_(config.settings.picId, config.settings.pageToken, config.pageDelay, config.settings.seed),
      nextSlot_(static_cast<Ticks>(mix64(config.settings.seed) % RING_WAKE_UP_PERIOD)) {
  parameters_ = {static_cast<UCHAR>(40 + values_.below(20)),
                 static_cast<UCHAR>(170 + values_.below(30)),
                 static_cast<UCHAR>(90 + values_.below(20)),
                 static_cast<UCHAR>(130 + values_.below(20)),
                 static_cast<UCHAR>(values_.below(256)),
                 static_cast<UCHAR>(values_.below(256)),
                 0,
                 0};
  if (config.settings.parameters) parameters_ = *config.settings.parameters;
}

std::optional<AirMessage> Ring::transmit(Ticks t) {
  slotTime_ = t;
  ++slotNumber_;
  nextSlot_ = t + channel().period;
  sent_ = Sent::Nothing;
  if (silent_ || config_.settings.silent) return std::nullopt;
  if (mode_ == Mode::TransferIdle && t - lastExchange_ > config_.transferWait) enter(Mode::WakeUp);
  return chooseMessage(t);
}

std::optional<AirMessage> Ring::chooseMessage(Ticks t) {
  switch (mode_) {
    case Mode::Burst:
      return burstMessage();
    case Mode::History:
      if (auto section = historyMessage()) return section;
      return broadcast();
    case Mode::Bootloader:
      if (auto message = bootloader_.message(t)) return acknowledged(Sent::Bootloader, *message);
      return broadcast();
    case Mode::WakeUp:
    case Mode::TransferIdle:
      break;
  }
  if (parametersCountdown_ && --*parametersCountdown_ == 0) {
    parametersCountdown_.reset();
    parametersPending_ = true;
  }
  if (parametersPending_) return acknowledged(Sent::Parameters, parameters_);
  if (streaming_ && streamSlot(config_.settings.onlinePeriods))
    return acknowledged(Sent::Online, onlineData());
  return broadcast();
}

bool Ring::streamSlot(unsigned periods) {
  if (++streamCounter_ < periods) return false;
  streamCounter_ = 0;
  return true;
}

std::optional<AirMessage> Ring::historyMessage() {
  if (!streamSlot(config_.settings.historyPeriods)) return std::nullopt;
  if (sectionPending_) {
    ++stats_.sectionsResent;
  } else {
    ++stats_.sectionsSent;
  }
  sectionPending_ = true;
  Payload payload{static_cast<UCHAR>(nextSection_ % 256)};
  const UCHAR* bytes = &history_[std::size_t{nextSection_} * HISTORY_SECTION_BYTES];
  std::copy(bytes, bytes + HISTORY_SECTION_BYTES, payload.begin() + 1);
  return acknowledged(Sent::Section, payload);
}

std::optional<AirMessage> Ring::burstMessage() {
  Payload payload{};
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const std::size_t index = std::size_t{burstIndex_} * payload.size() + i;
    if (index < history_.size()) payload[i] = history_[index];
  }
  sent_ = Sent::BurstPacket;
  return AirMessage{AirKind::Burst, payload, burstSequence(burstIndex_, config_.settings.burstPackets)};
}

AirMessage Ring::acknowledged(Sent kind, const Payload& payload) {
  sent_ = kind;
  return AirMessage{AirKind::Acknowledged, payload};
}

AirMessage Ring::broadcast() {
  sent_ = Sent::Broadcast;
  const UCHAR program = mode_ == Mode::Bootloader ? BROADCAST_BOOTLOADER
                        : onTransferNetwork_      ? BROADCAST_TRANSFER
                                                  : BROADCAST_WAKE_UP;
  return AirMessage{AirKind::Broadcast, Payload{program}};
}

// Two samples of sensor value (10 bits), pulse length (bits 7 to 2) and heart
// rate, then the ambient light, as the online data message carries them.
Payload Ring::onlineData() {
  const std::vector<EightBytes>& chosen = config_.settings.onlineMessages;
  if (!chosen.empty()) return chosen[onlineMessagesSent_++ % chosen.size()];
  Payload payload{};
  for (int sample = 0; sample < 2; ++sample) {
    const unsigned sensor = values_.below(1024);
    const unsigned pulseLength = values_.below(64) * 4;
    payload[3 * sample] = static_cast<UCHAR>(sensor & 0xFF);
    payload[3 * sample + 1] = static_cast<UCHAR>(sensor >> 8 | pulseLength);
    payload[3 * sample + 2] = static_cast<UCHAR>(50 + values_.below(100));
  }
  const unsigned light = values_.below(65536);
  payload[6] = static_cast<UCHAR>(light & 0xFF);
  payload[7] = static_cast<UCHAR>(light >> 8);
  return payload;
}

void Ring::endSlot(bool acknowledged, const std::optional<AirMessage>& received) {
  if (sent_ == Sent::Nothing) return;
  handleOwnResult(acknowledged);
  if (acknowledged || received) lastExchange_ = slotTime_;
  if (received) handleReceived(received->payload);
}

void Ring::handleOwnResult(bool acknowledged) {
  switch (sent_) {
    case Sent::Section:
      if (acknowledged) sectionAcknowledged();
      break;
    case Sent::Parameters:
      if (acknowledged) parametersPending_ = false;
      break;
    case Sent::BurstPacket:
      burstPacketResult(acknowledged);
      break;
    case Sent::Bootloader:
      if (acknowledged) bootloader_.acknowledged(slotTime_);
      break;
    case Sent::Online:
      if (acknowledged) onlineMessageAcknowledged();
      break;
    case Sent::Nothing:
    case Sent::Broadcast:
      break;
  }
}

// Once the first packet is acknowledged the others follow back to back; a
// packet not acknowledged goes out again, the first in the channel's next
// slot, in which alone the stick listens before the burst has begun. After
// BURST_RETRIES tries more the ring gives the burst up.
void Ring::burstPacketResult(bool acknowledged) {
  if (acknowledged) {
    burstRetries_ = 0;
    if (++burstIndex_ >= config_.settings.burstPackets) {
      endBurst();
      return;
    }
  } else if (++burstRetries_ > BURST_RETRIES) {
    endBurst();
    return;
  }
  if (burstIndex_ > 0) nextSlot_ = slotTime_ + BURST_PACKET_TICKS;
}

// Back to one message per period, in the channel's own slots.
void Ring::endBurst() {
  enter(Mode::TransferIdle);
  const Ticks period = channel().period;
  nextSlot_ = burstStart_ + ((slotTime_ - burstStart_) / period + 1) * period;
}

void Ring::sectionAcknowledged() {
  sectionPending_ = false;
  ++sectionsAcknowledged_;
  ++nextSection_;
  skipGap();
  checkSilentAfter();
  if (nextSection_ >= config_.settings.sections) {
    stats_.historyEnd = slotTime_;
    enter(Mode::TransferIdle);
  }
}

void Ring::skipGap() {
  if (config_.settings.gap && nextSection_ == *config_.settings.gap) ++nextSection_;
}

void Ring::checkSilentAfter() {
  if (config_.settings.silentAfter && sectionsAcknowledged_ >= *config_.settings.silentAfter) silent_ = true;
}

void Ring::checkBootSilentAfter() {
  const unsigned taken = bootloader_.appliedPackets() + bootloader_.rejectedPackets();
  if (config_.settings.bootSilentAfter && taken >= *config_.settings.bootSilentAfter) silent_ = true;
}

// As if "S" had come once the set number of messages since "s" got through.
void Ring::onlineMessageAcknowledged() {
  ++onlineMessagesAcknowledged_;
  const std::optional<unsigned>& stopAfter = config_.settings.onlineStopAfter;
  if (stopAfter && onlineMessagesAcknowledged_ >= *stopAfter) streaming_ = false;
}

void Ring::handleReceived(const Payload& payload) {
  if (expectingParameters_) {
    parameters_ = payload;
    expectingParameters_ = false;
    return;
  }
  switch (mode_) {
    case Mode::Bootloader:
      bootloader_.receive(payload);
      checkBootSilentAfter();
      if (!bootloader_.active()) {
        if (!config_.settings.memoryPath.empty()) bootloader_.writeMemoryFile(config_.settings.memoryPath);
        enter(Mode::WakeUp);
      }
      break;
    case Mode::History:
    case Mode::Burst:
      break;
    case Mode::WakeUp:
    case Mode::TransferIdle:
      handleCommand(payload[0]);
      break;
  }
}

void Ring::handleCommand(UCHAR command) {
  switch (command) {
    case 'h':
      if (onTransferNetwork_) {
        startHistory();
      } else {
        enter(Mode::TransferIdle);
      }
      break;
    case 'u':
      bootloader_.start();
      enter(Mode::Bootloader);
      break;
    case 's':
      streaming_ = true;
      streamCounter_ = 0;
      onlineMessagesAcknowledged_ = 0;
      break;
    case 'S':
      streaming_ = false;
      break;
    case 'p':
      expectingParameters_ = true;
      break;
    case 'P':
      parametersCountdown_ = config_.settings.paramPeriods;
      break;
    default:
      break;
  }
}

void Ring::startHistory() {
  stats_.historyStart = slotTime_;
  ++transfers_;
  slotNumber_ = 0;
  streamCounter_ = 0;
  if (config_.settings.burstPackets > 0) {
    burstIndex_ = 0;
    burstRetries_ = 0;
    burstStart_ = slotTime_;
    enter(Mode::Burst);
    return;
  }
  nextSection_ = 0;
  sectionPending_ = false;
  sectionsAcknowledged_ = 0;
  skipGap();
  checkSilentAfter();
  enter(nextSection_ < config_.settings.sections ? Mode::History : Mode::TransferIdle);
}

void Ring::enter(Mode mode) {
  mode_ = mode;
  const bool transfer = mode != Mode::WakeUp;
  if (transfer != onTransferNetwork_) {
    onTransferNetwork_ = transfer;
    nextSlot_ = slotTime_ + channel().period;
  }
  lastExchange_ = slotTime_;
}

bool Ring::writeHistoryFile(const std::string& path) const {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  for (UCHAR byte : history_) std::fprintf(file, "%u\n", static_cast<unsigned>(byte));
  return std::fclose(file) == 0;
}
