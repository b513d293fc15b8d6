// The wire trace that RINGLINK_SERIAL_TRACE asks for: a line for every frame
// to and from the stick and for every event of the port, so that a run that
// failed on a real stick can be read, and replayed against a stand-in stick.
//
//   0.213417 out A4 01 4A 00 EF system_reset
//   0.402951 in A4 01 6F 20 EA startup
//   0.000000 event open /dev/ttyUSB0 (ttyUSB0) tty
//
// Seconds since the trace was opened, the direction (out to the stick, in
// from it) or event, the bytes in hexadecimal, the message's name.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "antdefines.h"
#include "framing.h"

namespace antserial {

constexpr const char* TRACE_VARIABLE = "RINGLINK_SERIAL_TRACE";

class Trace {
 public:
  // The file, emptied; null, with error telling why, when it cannot be written.
  static std::unique_ptr<Trace> open(const std::string& path, std::string& error);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  const std::string& path() const { return path_; }
  // Bytes for the stick, named after the message they form, or not_a_message.
  void bytesOut(const std::vector<UCHAR>& bytes);
  // A message from the stick, as it came over the wire.
  void messageIn(const SerialMessage& message);
  void event(const std::string& text);

 private:
  Trace(const std::string& path, std::FILE* file);
  void line(const char* kind, const std::string& text);

  const std::string path_;
  std::FILE* const file_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
};

// The name a trace gives the message: system_reset, broadcast_data, ...;
// a channel response (0x40) that reports an event is channel_event.
const char* messageName(const SerialMessage& message);

}  // namespace antserial
