// An open simulated stick as the library presents it: the simulation run in
// wall-clock time on a thread of its own, which also calls the program's
// callbacks, one at a time, after filling their buffers.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "message.h"
#include "settings.h"
#include "simulation.h"

class Session {
 public:
  Session(const SimSettings& settings, USHORT baudRate);
  // Stops the thread, then writes the files that the settings ask for.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SimSettings& settings() const { return settings_; }
  bool fails(const char* call) const { return settings_.failingCalls.count(call) != 0; }
  bool onLibraryThread() const { return std::this_thread::get_id() == worker_.get_id(); }

  // Hands a command to the stick; it arrives after the time the serial link takes.
  void send(const StickMessage& command);
  void setResponseFunction(RESPONSE_FUNC function, UCHAR* buffer);
  void setChannelEventFunction(UCHAR channel, CHANNEL_EVENT_FUNC function, UCHAR* buffer);
  // Sleeps ms of radio time; 0 yields.
  void nap(ULONG ms) const;
  bool writeHistory(const std::string& path) const;
  // ANT_Close ends this session, not the process's end.
  void markClosed() { closed_ = true; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Callback {
    BOOL(ANT_CALL* function)(UCHAR, UCHAR) = nullptr;
    UCHAR* buffer = nullptr;
  };
  struct Delivery {
    Callback callback;
    UCHAR channel = 0;
    UCHAR code = 0;
  };

  Ticks now() const;
  Clock::time_point wallTime(Ticks t) const;
  double milliseconds(Ticks t) const;
  void run();
  Delivery deliveryOf(const StickMessage& message) const;
  void noteHistoryTimes();
  void holdIfLate();
  void writeStats() const;

  const SimSettings settings_;
  const Clock::time_point start_;
  const double ticksPerSecond_;
  const double serialSecondsPerByte_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Simulation simulation_;
  Callback response_;
  std::array<Callback, Stick::CHANNELS> channelEvents_{};
  Ticks serialFreeAt_ = 0;
  double slowestLatenessMs_ = 0;
  std::uint64_t completions_ = 0;  // on the library's thread
  Ticks seenHistoryStart_ = -1;
  Ticks seenHistoryEnd_ = -1;
  double historyStartWallMs_ = -1;
  double historyEndWallMs_ = -1;
  bool closed_ = false;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};
