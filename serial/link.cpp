#include "link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dispatch.h"
#include "messageids.h"

namespace antserial {

namespace {

constexpr std::size_t READ_CHUNK = 256;

std::string systemError(const char* what, int error) {
  return std::string(what) + " (" + std::strerror(error) + ")";
}

struct SerialErrorCode {
  UCHAR code;
  const char* meaning;
};

// The codes of the stick's serial error message.
const SerialErrorCode SERIAL_ERROR_CODES[] = {
    {0x00, "a message that did not start with the sync byte"},
    {0x02, "a message with a wrong checksum"},
    {0x03, "a message too long for it"},
};

const char* serialErrorMeaning(UCHAR code) {
  for (const SerialErrorCode& known : SERIAL_ERROR_CODES)
    if (known.code == code) return known.meaning;
  return "bytes it could not read";
}

}  // namespace

void Registrations::setResponse(RESPONSE_FUNC function, UCHAR* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  response_ = {function, buffer};
}

void Registrations::setChannelEvent(UCHAR channel, CHANNEL_EVENT_FUNC function, UCHAR* buffer) {
  if (channel >= CHANNELS) return;
  std::lock_guard<std::mutex> lock(mutex_);
  channelEvents_[channel] = {function, buffer};
}

void Registrations::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  response_ = {};
  channelEvents_ = {};
}

void Registrations::deliver(const SerialMessage& message) {
  const Delivery delivery = deliveryOf(message);
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (delivery.receiver == Receiver::Response) callback = response_;
    if (delivery.receiver == Receiver::ChannelEvent && delivery.channel < CHANNELS)
      callback = channelEvents_[delivery.channel];
  }
  if (callback.function == nullptr || callback.buffer == nullptr) return;
  std::copy(delivery.buffer.begin(), delivery.buffer.end(), callback.buffer);
  callback.function(delivery.channel, delivery.code);
}

std::unique_ptr<Link> Link::start(const StickDevice& stick, int fd, Registrations& registrations,
                                  std::string& error) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    error = systemError("cannot make the reader's pipe", errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<Link>(new Link(stick, fd, wake, registrations));
}

Link::Link(const StickDevice& stick, int fd, const int wake[2], Registrations& registrations)
    : stick_(stick), fd_(fd), registrations_(registrations), wake_{wake[0], wake[1]} {
  reader_ = std::thread(&Link::read, this);
}

void Link::stop() {
  if (!reader_.joinable()) return;
  const char byte = 0;
  if (write(wake_[1], &byte, 1) != 1) std::fprintf(stderr, "ANT library: cannot stop the reader thread\n");
  reader_.join();
}

Link::~Link() {
  stop();
  close(wake_[0]);
  close(wake_[1]);
  close(fd_);
}

bool Link::send(const SerialMessage& message) { return sendBytes(encodeMessage(message)); }

bool Link::sendBytes(const std::vector<UCHAR>& bytes) {
  std::lock_guard<std::mutex> lock(writing_);
  if (lost_) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      lost(systemError("writing failed", errno));
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool Link::sendAndAwait(const SerialMessage& message, MessageTest test, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(awaiting_);
  awaited_ = std::move(test);
  arrived_ = false;
  lock.unlock();
  const bool sent = send(message);
  lock.lock();
  const bool arrived = sent && arrival_.wait_for(lock, timeout, [this] { return arrived_; });
  awaited_ = nullptr;
  return arrived;
}

void Link::drain() {
  std::lock_guard<std::mutex> lock(writing_);
  if (!lost_) tcdrain(fd_);
}

void Link::read() {
  MessageReader reader;
  pollfd watched[] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      lost(systemError("waiting for the stick failed", errno));
      return;
    }
    if (watched[1].revents != 0) return;
    if (watched[0].revents == 0) continue;
    if (!readAvailable(reader)) return;
  }
}

// Reads what the device holds and hands the messages on; false when the device is gone.
bool Link::readAvailable(MessageReader& reader) {
  UCHAR bytes[READ_CHUNK];
  const ssize_t count = ::read(fd_, bytes, sizeof bytes);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (count < 0) {
    lost(systemError("reading failed", errno));
    return false;
  }
  if (count == 0) {
    lost("the device hung up");
    return false;
  }
  for (const SerialMessage& message : reader.take(bytes, static_cast<std::size_t>(count))) take(message);
  return true;
}

// Delivered before a waiting caller hears of it: the message that ends
// ANT_Init's wait cannot reach callbacks registered after ANT_Init returned.
void Link::take(const SerialMessage& message) {
  if (message.id == MESG_SERIAL_ERROR_ID) reportSerialError(message);
  registrations_.deliver(message);
  std::lock_guard<std::mutex> lock(awaiting_);
  if (awaited_ && !arrived_ && awaited_(message)) {
    arrived_ = true;
    arrival_.notify_all();
  }
}

// The first one only: one damaged command tends to bring several.
void Link::reportSerialError(const SerialMessage& message) {
  if (!reportSerialErrors_ || message.data.empty() || serialErrorReported_.exchange(true)) return;
  const UCHAR code = message.data[0];
  std::fprintf(stderr,
               "ANT library: the ANT stick at %s (%s) reports a serial error, code 0x%02X: %s came from "
               "this library (further serial errors are not reported)\n",
               stick_.path.c_str(), stick_.name.c_str(), code, serialErrorMeaning(code));
}

// Said once, whatever fails first, reading or writing, and said before the
// calls start to fail: a thread that fails meanwhile waits for the report.
void Link::lost(const std::string& reason) {
  std::call_once(lossReported_, [&] {
    std::fprintf(stderr, "ANT library: lost the ANT stick at %s (%s): %s\n", stick_.path.c_str(),
                 stick_.name.c_str(), reason.c_str());
  });
  lost_ = true;
}

}  // namespace antserial
