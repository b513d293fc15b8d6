#include "session.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "random.h"

namespace {

constexpr std::uint64_t LATE_COMPLETION_STREAM = 0x4C41544500000000ull;

// The thread looks at the clock at least this often, whatever else is due.
constexpr std::chrono::milliseconds LONGEST_WAIT(50);
// Sync, length, id and checksum framing each serial message, at 10 bits a byte.
constexpr unsigned SERIAL_FRAMING_BYTES = 4;
constexpr double SERIAL_BITS_PER_BYTE = 10;

bool isDataMessage(UCHAR id) {
  return id == MESG_BROADCAST_DATA_ID || id == MESG_ACKNOWLEDGED_DATA_ID || id == MESG_BURST_DATA_ID;
}

UCHAR dataEvent(UCHAR id) {
  if (id == MESG_ACKNOWLEDGED_DATA_ID) return EVENT_RX_ACKNOWLEDGED;
  if (id == MESG_BURST_DATA_ID) return EVENT_RX_BURST_PACKET;
  return EVENT_RX_BROADCAST;
}

// Messages whose byte 0 is a channel number.
bool namesChannel(UCHAR id) {
  return id == MESG_RESPONSE_EVENT_ID || id == MESG_CHANNEL_ID_ID || id == MESG_CHANNEL_STATUS_ID;
}

}  // namespace

Session::Session(const SimSettings& settings, USHORT baudRate)
    : settings_(settings),
      start_(Clock::now()),
      ticksPerSecond_(TICKS_PER_SECOND * settings.speed),
      serialSecondsPerByte_(SERIAL_BITS_PER_BYTE / baudRate),
      simulation_(ringConfig(settings)),
      worker_(&Session::run, this) {}

Session::~Session() {
  stopping_ = true;
  wake_.notify_all();
  worker_.join();
  const Bootloader& bootloader = simulation_.ring().bootloader();
  if (!settings_.memoryPath.empty()) bootloader.writeMemoryFile(settings_.memoryPath);
  if (!settings_.statsPath.empty()) writeStats();
}

Ticks Session::now() const {
  const std::chrono::duration<double> elapsed = Clock::now() - start_;
  return static_cast<Ticks>(elapsed.count() * ticksPerSecond_);
}

Session::Clock::time_point Session::wallTime(Ticks t) const {
  const std::chrono::duration<double> offset(static_cast<double>(t) / ticksPerSecond_);
  return start_ + std::chrono::ceil<Clock::duration>(offset) + std::chrono::microseconds(1);
}

double Session::milliseconds(Ticks t) const { return static_cast<double>(t) * 1000 / ticksPerSecond_; }

void Session::send(const StickMessage& command) {
  const double seconds = serialSecondsPerByte_ * static_cast<double>(command.length + SERIAL_FRAMING_BYTES);
  {
    // The serial link carries one message after the other.
    std::lock_guard<std::mutex> lock(mutex_);
    serialFreeAt_ = std::max(serialFreeAt_, now()) + static_cast<Ticks>(std::ceil(seconds * ticksPerSecond_));
    simulation_.submit(command, serialFreeAt_);
  }
  wake_.notify_all();
}

void Session::setResponseFunction(RESPONSE_FUNC function, UCHAR* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  response_ = {function, buffer};
}

void Session::setChannelEventFunction(UCHAR channel, CHANNEL_EVENT_FUNC function, UCHAR* buffer) {
  if (channel >= channelEvents_.size()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  channelEvents_[channel] = {function, buffer};
}

void Session::nap(ULONG ms) const {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms / settings_.speed));
}

bool Session::writeHistory(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return simulation_.ring().writeHistoryFile(path);
}

void Session::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const Ticks t = now();
    const Ticks due = simulation_.nextDue();
    if (due <= t) slowestLatenessMs_ = std::max(slowestLatenessMs_, milliseconds(t - due));
    simulation_.runUntil(t);
    noteHistoryTimes();
    std::deque<StickMessage>& output = simulation_.output();
    if (!output.empty()) {
      const StickMessage message = output.front();
      output.pop_front();
      const Delivery delivery = deliveryOf(message);
      lock.unlock();
      if (delivery.code == EVENT_TRANSFER_TX_COMPLETED && message.id == MESG_RESPONSE_EVENT_ID) holdIfLate();
      if (delivery.callback.function != nullptr && delivery.callback.buffer != nullptr) {
        std::memcpy(delivery.callback.buffer, message.data.data(), message.length);
        delivery.callback.function(delivery.channel, delivery.code);
      }
      lock.lock();
      continue;
    }
    const Clock::time_point latest = Clock::now() + LONGEST_WAIT;
    const Ticks next = simulation_.nextDue();
    wake_.wait_until(lock, next == NEVER ? latest : std::min(latest, wallTime(next)));
  }
}

// Holds the thread before a completion, for the share of them that settings ask.
void Session::holdIfLate() {
  const LateCompletions& late = settings_.lateCompletions;
  if (late.share <= 0) return;
  if (!drawBelow(mix64(settings_.seed ^ LATE_COMPLETION_STREAM ^ completions_++), late.share)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(late.ms));
}

// The wall-clock times at which the thread handled the history's first and last slot.
void Session::noteHistoryTimes() {
  const RingStats& stats = simulation_.ring().stats();
  const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
  if (stats.historyStart != seenHistoryStart_) {
    seenHistoryStart_ = stats.historyStart;
    historyStartWallMs_ = elapsedMs;
  }
  if (stats.historyEnd != seenHistoryEnd_) {
    seenHistoryEnd_ = stats.historyEnd;
    historyEndWallMs_ = elapsedMs;
  }
}

// Channel events and received data go to the channel's callback, everything
// else to the response callback, as the message id.
Session::Delivery Session::deliveryOf(const StickMessage& message) const {
  if (message.id == MESG_RESPONSE_EVENT_ID && message.data[1] == MESG_EVENT_ID) {
    const UCHAR channel = message.data[0];
    if (channel >= channelEvents_.size()) return {};
    return {channelEvents_[channel], channel, message.data[2]};
  }
  if (isDataMessage(message.id)) {
    const UCHAR channel = message.data[0] & 0x1F;
    if (channel >= channelEvents_.size()) return {};
    return {channelEvents_[channel], channel, dataEvent(message.id)};
  }
  return {response_, namesChannel(message.id) ? message.data[0] : UCHAR{0}, message.id};
}

void Session::writeStats() const {
  std::FILE* file = std::fopen(settings_.statsPath.c_str(), "w");
  if (file == nullptr) return;
  const RingStats& stats = simulation_.ring().stats();
  std::fprintf(file, "sections_sent=%u\n", stats.sectionsSent);
  std::fprintf(file, "sections_resent=%u\n", stats.sectionsResent);
  std::fprintf(file, "history_start_ms=%.3f\n", historyStartWallMs_);
  std::fprintf(file, "history_end_ms=%.3f\n", historyEndWallMs_);
  std::fprintf(file, "slowest_lateness_ms=%.3f\n", slowestLatenessMs_);
  std::fprintf(file, "closed=%d\n", closed_ ? 1 : 0);
  std::fclose(file);
}
