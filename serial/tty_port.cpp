#include "tty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace antserial {

namespace {

constexpr std::size_t READ_CHUNK = 256;

std::string systemError(const char* what, int error) {
  return std::string(what) + " (" + std::strerror(error) + ")";
}

class TtyPort : public StickPort {
 public:
  TtyPort(int fd, const int wake[2]) : fd_(fd), wake_{wake[0], wake[1]} {}
  ~TtyPort() override {
    close(wake_[0]);
    close(wake_[1]);
    close(fd_);
  }
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  Read read(std::vector<UCHAR>& bytes, std::string& error) override;
  void stopReading() override;
  bool write(const std::vector<UCHAR>& bytes, std::string& error) override;
  void drain() override { tcdrain(fd_); }
  const char* kind() const override { return "tty"; }

 private:
  const int fd_;
  const int wake_[2];  // a byte on this pipe stops the reader
};

StickPort::Read TtyPort::read(std::vector<UCHAR>& bytes, std::string& error) {
  pollfd watched[] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      error = systemError("waiting for the stick failed", errno);
      return Read::Lost;
    }
    if (watched[1].revents != 0) return Read::Stopped;
    if (watched[0].revents == 0) continue;
    bytes.resize(READ_CHUNK);
    const ssize_t count = ::read(fd_, bytes.data(), bytes.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0) {
      error = systemError("reading failed", errno);
      return Read::Lost;
    }
    if (count == 0) {
      error = "the device hung up";
      return Read::Lost;
    }
    bytes.resize(static_cast<std::size_t>(count));
    return Read::Bytes;
  }
}

void TtyPort::stopReading() {
  const char byte = 0;
  if (::write(wake_[1], &byte, 1) != 1) std::fprintf(stderr, "ANT library: cannot stop the reader thread\n");
}

bool TtyPort::write(const std::vector<UCHAR>& bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = systemError("writing failed", errno);
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

std::unique_ptr<StickPort> openTtyPort(const StickDevice& stick, unsigned baudRate, std::string& error) {
  const int fd = openStick(stick, baudRate, error);
  if (fd < 0) return nullptr;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    error = systemError("cannot make the reader's pipe", errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<TtyPort>(fd, wake);
}

}  // namespace antserial
