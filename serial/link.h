// The open stick: commands written as serial messages through its port, and
// a thread of its own that reads the stick's messages and calls the
// registered callbacks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "antdefines.h"
#include "framing.h"
#include "port.h"
#include "trace.h"
#include "transport.h"

namespace antserial {

// The callbacks and their buffers, kept until the library is closed.
class Registrations {
 public:
  static constexpr unsigned CHANNELS = 32;  // what five bits of channel number can name

  void setResponse(RESPONSE_FUNC function, UCHAR* buffer);
  void setChannelEvent(UCHAR channel, CHANNEL_EVENT_FUNC function, UCHAR* buffer);
  void clear();
  // Fills the buffer registered for the message and calls its callback.
  void deliver(const SerialMessage& message);

 private:
  struct Callback {
    BOOL (*function)(UCHAR, UCHAR) = nullptr;
    UCHAR* buffer = nullptr;
  };

  std::mutex mutex_;
  Callback response_;
  std::array<Callback, CHANNELS> channelEvents_{};
};

// A test that the reader puts to each message of the stick for a caller who waits.
using MessageTest = std::function<bool(const SerialMessage&)>;

class Link {
 public:
  // Takes over the open port and starts the reader; trace may be null.
  Link(const StickDevice& stick, std::unique_ptr<StickPort> port, Registrations& registrations, Trace* trace);
  // Stops the reader, waiting for a callback that runs; not on the reader's own thread.
  void stop();
  // Stops the reader and closes the port.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const StickDevice& stick() const { return stick_; }
  bool onReaderThread() const { return std::this_thread::get_id() == reader_.get_id(); }
  // Writes the message whole; false once the device is gone.
  bool send(const SerialMessage& message);
  // Writes the bytes as they are, outside any message.
  bool sendBytes(const std::vector<UCHAR>& bytes);
  // Sends the message and waits until the stick sends one that passes the
  // test; false when none came within the time or the message was not sent.
  bool sendAndAwait(const SerialMessage& message, MessageTest test, std::chrono::milliseconds timeout);
  // Waits until everything written has left for the stick.
  void drain();
  // From now on a serial error message of the stick is reported, the first one only.
  void reportSerialErrors() { reportSerialErrors_ = true; }

 private:
  void read();
  void take(const SerialMessage& message);
  void reportSerialError(const SerialMessage& message);
  void lost(const std::string& reason);

  const StickDevice stick_;
  const std::unique_ptr<StickPort> port_;
  Registrations& registrations_;
  Trace* const trace_;
  std::mutex writing_;
  std::once_flag lossReported_;
  std::atomic<bool> lost_{false};
  std::atomic<bool> reportSerialErrors_{false};
  std::atomic<bool> serialErrorReported_{false};
  std::mutex awaiting_;
  std::condition_variable arrival_;
  MessageTest awaited_;  // empty while nobody waits
  bool arrived_ = false;
  std::thread reader_;
};

}  // namespace antserial
