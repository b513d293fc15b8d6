// A wire trace of the serial library (RINGLINK_SERIAL_TRACE) read back, and
// played as the stick behind a pseudo-terminal: each frame that the stick
// sent goes to the library once everything the library sent before it has
// arrived, the same bytes.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "antdefines.h"
#include "pty.h"

struct TraceLine {
  std::string kind;  // out, in, event
  std::vector<UCHAR> bytes;
  std::string text;  // the message's name, or the event
};

// The trace's lines; times are left out.
std::vector<TraceLine> readTrace(const std::string& path);
// The lines as text without their times: "out A4 01 4A 00 EF system_reset".
std::vector<std::string> traceWithoutTimes(const std::string& path);

class TraceReplay {
 public:
  // Starts playing the trace's frames on the terminal.
  TraceReplay(Pty& pty, const std::vector<TraceLine>& trace, std::chrono::milliseconds patience);
  // Waits for the end of the trace.
  ~TraceReplay();
  TraceReplay(const TraceReplay&) = delete;
  TraceReplay& operator=(const TraceReplay&) = delete;

  // Empty once the whole trace was played; else what the library sent instead.
  std::string finish();

 private:
  void play(Pty& pty, std::vector<TraceLine> trace, std::chrono::milliseconds patience);

  std::string mismatch_;
  std::thread thread_;
};
