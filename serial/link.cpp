#include "link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dispatch.h"

namespace antserial {

namespace {

constexpr std::size_t READ_CHUNK = 256;

std::string systemError(const char* what, int error) {
  return std::string(what) + " (" + std::strerror(error) + ")";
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

bool Link::send(const SerialMessage& message) {
  const std::vector<UCHAR> bytes = encodeMessage(message);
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
  for (const SerialMessage& message : reader.take(bytes, static_cast<std::size_t>(count)))
    registrations_.deliver(message);
  return true;
}

// Said once, whatever fails first, reading or writing, and said before the
// calls start to fail.
void Link::lost(const std::string& reason) {
  if (lossReported_.exchange(true)) return;
  std::fprintf(stderr, "ANT library: lost the ANT stick at %s (%s): %s\n", stick_.path.c_str(),
               stick_.name.c_str(), reason.c_str());
  lost_ = true;
}

}  // namespace antserial
