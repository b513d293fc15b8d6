// The simulated stick and ring behind a pseudo-terminal, as a USB serial
// stick: the library's serial messages are read from the terminal byte by
// byte and handed to the stick model, and the stick's answers, events and
// received data are written back as serial messages. The model runs in
// wall-clock time, as the simulated library runs it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "framing.h"
#include "pty.h"
#include "settings.h"
#include "simulation.h"

class PtyStick {
 public:
  // settings as ANTSIM takes them; a setting that the model refuses fails the test.
  explicit PtyStick(const std::string& settings);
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

 private:
  using Clock = std::chrono::steady_clock;

  Ticks now() const;
  Clock::time_point wallTime(Ticks t) const;
  void run();
  void takeCommands();
  void writeOutput();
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
  std::thread thread_;
};
