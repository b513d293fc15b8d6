#include "link.h"

#include <algorithm>
#include <cstdio>

#include "dispatch.h"
#include "messageids.h"

namespace antserial {

namespace {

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

Link::Link(const StickDevice& stick, std::unique_ptr<StickPort> port, Registrations& registrations,
           Trace* trace)
    : stick_(stick), port_(std::move(port)), registrations_(registrations), trace_(trace) {
  reader_ = std::thread(&Link::read, this);
}

void Link::stop() {
  if (!reader_.joinable()) return;
  port_->stopReading();
  reader_.join();
}

Link::~Link() { stop(); }

bool Link::send(const SerialMessage& message) { return sendBytes(encodeMessage(message)); }

bool Link::sendBytes(const std::vector<UCHAR>& bytes) {
  std::lock_guard<std::mutex> lock(writing_);
  if (lost_) return false;
  if (trace_ != nullptr) trace_->bytesOut(bytes);
  std::string error;
  if (port_->write(bytes, error)) return true;
  lost(error);
  return false;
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
  if (!lost_) port_->drain();
}

void Link::read() {
  MessageReader reader;
  std::vector<UCHAR> bytes;
  for (;;) {
    std::string error;
    switch (port_->read(bytes, error)) {
      case StickPort::Read::Stopped:
        return;
      case StickPort::Read::Lost:
        lost(error);
        return;
      case StickPort::Read::Bytes:
        for (const SerialMessage& message : reader.take(bytes.data(), bytes.size())) take(message);
        break;
    }
  }
}

// Delivered before a waiting caller hears of it: the message that ends
// ANT_Init's wait cannot reach callbacks registered after ANT_Init returned.
void Link::take(const SerialMessage& message) {
  if (trace_ != nullptr) trace_->messageIn(message);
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
    if (trace_ != nullptr) trace_->event("lost " + reason);
  });
  lost_ = true;
}

}  // namespace antserial
