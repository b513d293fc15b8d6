#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

Pty::Pty() {
  // Not inherited: a child must not keep the device alive after hangUp.
  master_ = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  devicePath_ = ptsname(master_);
  device_ = open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device_ < 0) throw std::runtime_error("cannot open " + devicePath_);
  termios raw{};
  tcgetattr(device_, &raw);
  cfmakeraw(&raw);
  tcsetattr(device_, TCSANOW, &raw);
}

Pty::~Pty() { hangUp(); }

std::vector<UCHAR> Pty::read(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<UCHAR> bytes;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (bytes.size() < count && master_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{master_, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    UCHAR buffer[256];
    const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

void Pty::write(const std::vector<UCHAR>& bytes) {
  std::size_t done = 0;
  for (int waits = 0; done < bytes.size() && master_ >= 0 && waits < 20;) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    pollfd watched{master_, POLLOUT, 0};
    poll(&watched, 1, 100);
    ++waits;
  }
}

termios Pty::lineSettings() const {
  termios settings{};
  if (tcgetattr(device_, &settings) != 0)
    throw std::runtime_error("cannot read the settings of " + devicePath_);
  return settings;
}

void Pty::hangUp() {
  if (device_ >= 0) close(device_);
  if (master_ >= 0) close(master_);
  device_ = master_ = -1;
}
