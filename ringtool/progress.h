// Progress of long work on standard error: one line redrawn in place on a
// terminal, a plain line at every tenth of the work otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace ringtool {

class Progress {
 public:
  // Reports done() out of total units (named by unit) of the work named by
  // what, from a thread of its own, until the object is destroyed.
  Progress(std::string what, std::string unit, unsigned long total, std::function<unsigned long()> done);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Seconds since the first unit was done; 0 before.
  double elapsedSeconds() const;

 private:
  void watch();
  void report(unsigned long done);

  const std::string what;
  const std::string unit;
  const unsigned long total;
  const std::function<unsigned long()> done;
  const bool onTerminal;
  std::chrono::steady_clock::time_point firstUnit{};
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  unsigned long reported = 0;
  unsigned long lastTenth = 0;
  std::thread watcher;
};

// "1:05" for 65 seconds.
std::string minutesAndSeconds(double seconds);

}  // namespace ringtool
