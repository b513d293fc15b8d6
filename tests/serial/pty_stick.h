// The simulated stick and ring behind a pseudo-terminal, as a USB serial
// stick: the library's serial messages are read from the terminal byte by
// byte and handed to the stick model, and the stick's answers, events and
// received data are written back as serial messages. The model runs in
// wall-clock time, as the simulated library runs it.
//
// Where a real stick is stricter than the model, this front is: after a
// reset the stick takes nothing until its startup message, which comes 50 to
// 350 ms later (drawn from the seed); an acknowledged message sent while
// another waits for its slot or its outcome is refused with
// TRANSFER_IN_PROGRESS, the waiting one kept. On request, junk goes ahead of
// some of the stick's messages, as a noisy line brings it.
#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framing.h"
#include "pty.h"
#include "random.h"
#include "settings.h"
#include "simulation.h"

// What the front does beyond the model.
struct PtyFront {
  UCHAR startupReason = STARTUP_COMMAND_RESET;  // byte 0 of the startup message after a reset
  double strayShare = 0;                        // share of the stick's messages with junk ahead of them
  bool refuseSecondAcknowledged = true;         // false: the model's own replacing of a waiting message
};

class PtyStick {
 public:
  // settings as ANTSIM takes them; a setting that the model refuses fails the test.
  explicit PtyStick(const std::string& settings, const PtyFront& front = {});
  ~PtyStick();
  PtyStick(const PtyStick&) = delete;
  PtyStick& operator=(const PtyStick&) = delete;

  const std::string& devicePath() const { return pty_.devicePath(); }
  // The stick is pulled out: the model stops and the terminal hangs up.
  void hangUp();
  // The ring's own history and the bootloader's memory, as the simulated library writes them.
  bool writeHistory(const std::string& path) const;
  bool writeMemory(const std::string& path) const;
  // Commands the stick has taken from the library so far.
  unsigned commandsTaken() const;
  // History sections the ring has sent so far.
  unsigned sectionsSent() const;
  // Bytes from the library that formed no message.
  std::size_t garbageBytes() const;
  // Commands lost because they came before the startup message, and
  // acknowledged messages refused.
  unsigned commandsLost() const;
  unsigned transfersRefused() const;
  // Messages of the stick with junk written ahead of them.
  unsigned strayRuns() const;

 private:
  using Clock = std::chrono::steady_clock;

  Ticks now() const;
  Clock::time_point wallTime(Ticks t) const;
  void run();
  Clock::time_point nextWake() const;
  void takeCommands();
  bool take(const antserial::SerialMessage& message);
  void noteOutcome(const StickMessage& message);
  void writeOutput();
  void frame(const antserial::SerialMessage& message, std::vector<UCHAR>& bytes);
  void stop();

  const SimSettings settings_;
  const Clock::time_point start_;
  const double ticksPerSecond_;
  Pty pty_;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  Simulation simulation_;
  antserial::MessageReader reader_;
  unsigned commandsTaken_ = 0;
  const PtyFront front_;
  Random random_;
  // From a reset until its startup message has been written.
  std::optional<Clock::time_point> startupDue_;
  bool startupHeld_ = false;  // the model has answered the reset
  std::array<bool, Stick::CHANNELS> acknowledgedWaiting_{};
  std::vector<UCHAR> refusals_;  // framed answers of the front itself
  unsigned commandsLost_ = 0;
  unsigned transfersRefused_ = 0;
  unsigned strayRuns_ = 0;
  std::thread thread_;
};
