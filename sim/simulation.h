// The stick, the radio and the ring together, run in radio time. No threads
// and no clock here: whoever drives it says what time it is.
#pragma once

#include <deque>
#include <utility>

#include "radio.h"
#include "ring.h"
#include "settings.h"
#include "stick.h"

class Simulation {
 public:
  explicit Simulation(const RingConfig& config);

  // A command for the stick that reaches it at arrival, no earlier than those before it.
  void submit(const StickMessage& command, Ticks arrival);
  // The time of the next thing to happen.
  Ticks nextDue() const;
  // Runs everything due up to now, in time order.
  void runUntil(Ticks now);

  std::deque<StickMessage>& output() { return stick_.output(); }
  const Stick& stick() const { return stick_; }
  const Ring& ring() const { return ring_; }

 private:
  const bool ackReplace_;
  Stick stick_;
  Ring ring_;
  Radio radio_;
  std::deque<std::pair<Ticks, StickMessage>> commands_;
};
