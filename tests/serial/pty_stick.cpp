#include "pty_stick.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace {

// The model's thread looks at the clock at least this often.
constexpr std::chrono::milliseconds LONGEST_WAIT(50);
// A command reaches the stick after its bytes have gone over the line, at 10
// bits a byte, as the simulated library times it.
constexpr double SERIAL_SECONDS_PER_BYTE = 10.0 / 57600;
// From a reset to the startup message.
constexpr unsigned FASTEST_STARTUP_MS = 50;
constexpr unsigned SLOWEST_STARTUP_MS = 350;

// Junk that a reader must drop without holding back what follows, whatever
// follows: sync bytes with lengths no message has, and bytes that are no sync.
const std::vector<UCHAR> STRAY_BYTES[] = {
    {0xA4, 0xF0},
    {0xA4, 0x00},
    {0xA4},
    {0x00, 0x13, 0xFF, 0x55},
    {0xA4, 0xFF, 0x4E},
    {0x55, 0xA4, 0xC8, 0x00},
};

SimSettings parsed(const std::string& text) {
  SimSettings settings;
  std::string error;
  EXPECT_TRUE(parseSimSettings(text, settings, error)) << error;
  return settings;
}

}  // namespace

PtyStick::PtyStick(const std::string& settings, const PtyFront& front)
    : settings_(parsed(settings)),
      start_(Clock::now()),
      ticksPerSecond_(TICKS_PER_SECOND * settings_.speed),
      simulation_(ringConfig(settings_)),
      front_(front),
      random_(mix64(settings_.seed)) {
  if (pipe(wake_) != 0) ADD_FAILURE() << "no pipe for the stick's thread";
  thread_ = std::thread(&PtyStick::run, this);
}

PtyStick::~PtyStick() {
  stop();
  close(wake_[0]);
  close(wake_[1]);
}

void PtyStick::stop() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  if (write(wake_[1], &byte, 1) != 1) ADD_FAILURE() << "cannot stop the stick's thread";
  thread_.join();
}

void PtyStick::hangUp() {
  stop();
  pty_.hangUp();
}

bool PtyStick::writeHistory(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return simulation_.ring().writeHistoryFile(path);
}

bool PtyStick::writeMemory(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return simulation_.ring().bootloader().writeMemoryFile(path);
}

unsigned PtyStick::commandsTaken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commandsTaken_;
}

unsigned PtyStick::sectionsSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return simulation_.ring().stats().sectionsSent;
}

std::size_t PtyStick::garbageBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reader_.dropped();
}

unsigned PtyStick::commandsLost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commandsLost_;
}

unsigned PtyStick::transfersRefused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfersRefused_;
}

unsigned PtyStick::strayRuns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return strayRuns_;
}

Ticks PtyStick::now() const {
  const std::chrono::duration<double> elapsed = Clock::now() - start_;
  return static_cast<Ticks>(elapsed.count() * ticksPerSecond_);
}

PtyStick::Clock::time_point PtyStick::wallTime(Ticks t) const {
  const std::chrono::duration<double> offset(static_cast<double>(t) / ticksPerSecond_);
  return start_ + std::chrono::ceil<Clock::duration>(offset) + std::chrono::microseconds(1);
}

void PtyStick::run() {
  pollfd watched[] = {{pty_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      simulation_.runUntil(now());
    }
    writeOutput();
    const auto wait = std::max(Clock::duration::zero(), nextWake() - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    if (ppoll(watched, 2, &timeout, nullptr) < 0 && errno != EINTR) return;
    if (watched[1].revents != 0) return;
    if (watched[0].revents & POLLIN) takeCommands();
  }
}

PtyStick::Clock::time_point PtyStick::nextWake() const {
  Clock::time_point until = Clock::now() + LONGEST_WAIT;
  std::lock_guard<std::mutex> lock(mutex_);
  const Ticks next = simulation_.nextDue();
  if (next != NEVER) until = std::min(until, wallTime(next));
  if (startupDue_) until = std::min(until, *startupDue_);
  return until;
}

// Each complete message from the library goes to the stick as a command.
void PtyStick::takeCommands() {
  UCHAR bytes[256];
  const ssize_t count = read(pty_.master(), bytes, sizeof bytes);
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const antserial::SerialMessage& message : reader_.take(bytes, static_cast<std::size_t>(count))) {
    if (message.data.size() > ANT_CALLBACK_BUFFER_SIZE) {
      ADD_FAILURE() << "command 0x" << std::hex << unsigned{message.id} << " longer than the stick takes";
      continue;
    }
    if (!take(message)) continue;
    StickMessage command(message.id, {});
    for (UCHAR byte : message.data) command.append(byte);
    const double seconds =
        SERIAL_SECONDS_PER_BYTE * static_cast<double>(message.data.size() + antserial::FRAMING_BYTES);
    simulation_.submit(command, now() + static_cast<Ticks>(std::ceil(seconds * ticksPerSecond_)));
    ++commandsTaken_;
  }
}

// Whether the command goes on to the model; what the front itself does with it.
bool PtyStick::take(const antserial::SerialMessage& message) {
  if (startupDue_) {
    ++commandsLost_;
    return false;
  }
  const UCHAR channel = message.data.empty() ? 0 : message.data[0];
  switch (message.id) {
    case MESG_SYSTEM_RESET_ID:
      startupDue_ =
          Clock::now() + std::chrono::milliseconds(
                             FASTEST_STARTUP_MS + random_.below(SLOWEST_STARTUP_MS - FASTEST_STARTUP_MS + 1));
      acknowledgedWaiting_ = {};
      return true;
    case MESG_ACKNOWLEDGED_DATA_ID:
      if (channel >= Stick::CHANNELS || !front_.refuseSecondAcknowledged) return true;
      if (acknowledgedWaiting_[channel]) {
        const std::vector<UCHAR> refusal =
            antserial::encodeMessage({MESG_RESPONSE_EVENT_ID, {channel, message.id, TRANSFER_IN_PROGRESS}});
        refusals_.insert(refusals_.end(), refusal.begin(), refusal.end());
        ++transfersRefused_;
        return false;
      }
      acknowledgedWaiting_[channel] = true;
      return true;
    case MESG_BROADCAST_DATA_ID:
      // The model lets it replace a waiting message.
      if (channel < Stick::CHANNELS) acknowledgedWaiting_[channel] = false;
      return true;
    default:
      return true;
  }
}

// An acknowledged message stops waiting with its outcome, when its channel
// closes, or when the stick refuses it.
void PtyStick::noteOutcome(const StickMessage& message) {
  if (message.id != MESG_RESPONSE_EVENT_ID || message.length < 3 || message.data[0] >= Stick::CHANNELS)
    return;
  const UCHAR about = message.data[1];
  const UCHAR code = message.data[2];
  const bool ended = about == MESG_EVENT_ID
                         ? code == EVENT_TRANSFER_TX_COMPLETED || code == EVENT_TRANSFER_TX_FAILED ||
                               code == EVENT_CHANNEL_CLOSED
                         : about == MESG_ACKNOWLEDGED_DATA_ID && code != RESPONSE_NO_ERROR;
  if (ended) acknowledgedWaiting_[message.data[0]] = false;
}

// What the stick has for the host, framed; the startup message once it is
// due. Once nobody reads the terminal its buffer fills; the rest is dropped,
// as a stick's would be.
void PtyStick::writeOutput() {
  std::vector<UCHAR> bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(bytes, refusals_);
    for (const StickMessage& message : simulation_.output()) {
      if (message.id == MESG_STARTUP_MESG_ID) {
        startupHeld_ = true;
        continue;
      }
      noteOutcome(message);
      frame({message.id, std::vector<UCHAR>(message.data.begin(), message.data.begin() + message.length)},
            bytes);
    }
    simulation_.output().clear();
    if (startupHeld_ && startupDue_ && Clock::now() >= *startupDue_) {
      frame({MESG_STARTUP_MESG_ID, {front_.startupReason}}, bytes);
      startupHeld_ = false;
      startupDue_.reset();
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(pty_.master(), bytes.data() + done, bytes.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// The message as it goes on the line, junk ahead of it at the share asked for.
void PtyStick::frame(const antserial::SerialMessage& message, std::vector<UCHAR>& bytes) {
  if (front_.strayShare > 0 && drawBelow(random_.next(), front_.strayShare)) {
    const std::vector<UCHAR>& stray = STRAY_BYTES[random_.below(std::size(STRAY_BYTES))];
    bytes.insert(bytes.end(), stray.begin(), stray.end());
    ++strayRuns_;
  }
  const std::vector<UCHAR> wire = antserial::encodeMessage(message);
  bytes.insert(bytes.end(), wire.begin(), wire.end());
}
