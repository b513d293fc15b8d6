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

SimSettings parsed(const std::string& text) {
  SimSettings settings;
  std::string error;
  EXPECT_TRUE(parseSimSettings(text, settings, error)) << error;
  return settings;
}

}  // namespace

PtyStick::PtyStick(const std::string& settings)
    : settings_(parsed(settings)),
      start_(Clock::now()),
      ticksPerSecond_(TICKS_PER_SECOND * settings_.speed),
      simulation_(ringConfig(settings_)) {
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
    Clock::time_point until = Clock::now() + LONGEST_WAIT;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const Ticks next = simulation_.nextDue();
      if (next != NEVER) until = std::min(until, wallTime(next));
    }
    const auto wait = std::max(Clock::duration::zero(), until - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    if (ppoll(watched, 2, &timeout, nullptr) < 0 && errno != EINTR) return;
    if (watched[1].revents != 0) return;
    if (watched[0].revents & POLLIN) takeCommands();
  }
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
    StickMessage command(message.id, {});
    for (UCHAR byte : message.data) command.append(byte);
    const double seconds =
        SERIAL_SECONDS_PER_BYTE * static_cast<double>(message.data.size() + antserial::FRAMING_BYTES);
    simulation_.submit(command, now() + static_cast<Ticks>(std::ceil(seconds * ticksPerSecond_)));
    ++commandsTaken_;
  }
}

// What the stick has for the host, framed. Once nobody reads the terminal
// its buffer fills; the rest is dropped, as a stick's would be.
void PtyStick::writeOutput() {
  std::vector<UCHAR> bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StickMessage& message : simulation_.output()) {
      const std::vector<UCHAR> frame = antserial::encodeMessage(
          {message.id, std::vector<UCHAR>(message.data.begin(), message.data.begin() + message.length)});
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    simulation_.output().clear();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(pty_.master(), bytes.data() + done, bytes.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}
