#include "simulation.h"

#include <algorithm>

Simulation::Simulation(const RingConfig& config)
    : ackReplace_(config.settings.ackReplace),
      stick_(config.settings),
      ring_(config),
      radio_(stick_, ring_, config.settings.loss, config.settings.seed) {}

namespace {

bool isData(const StickMessage& m) {
  return m.id == MESG_BROADCAST_DATA_ID || m.id == MESG_ACKNOWLEDGED_DATA_ID;
}

}  // namespace

// The serial link carries every command in turn. With ackreplace a data
// message replaces the one before it for the same channel while that one is
// still on its way to the stick, as it does in that model's transmit buffer.
void Simulation::submit(const StickMessage& command, Ticks arrival) {
  if (!commands_.empty()) {
    auto& [lastArrival, last] = commands_.back();
    if (ackReplace_ && isData(command) && isData(last) && last.data[0] == command.data[0]) {
      last = command;
      return;
    }
    arrival = std::max(arrival, lastArrival);
  }
  commands_.emplace_back(arrival, command);
}

Ticks Simulation::nextDue() const {
  Ticks next = std::min(ring_.nextSlot(), stick_.nextTimer());
  if (!commands_.empty()) next = std::min(next, commands_.front().first);
  return next;
}

// At equal times a command comes first, then the ring's slot, then the stick's timers.
void Simulation::runUntil(Ticks now) {
  for (;;) {
    const Ticks slot = ring_.nextSlot();
    const Ticks timer = stick_.nextTimer();
    if (!commands_.empty() && commands_.front().first <= std::min({now, slot, timer})) {
      const auto [arrival, command] = commands_.front();
      commands_.pop_front();
      stick_.command(command, arrival);
    } else if (slot <= now && slot <= timer) {
      radio_.slot(slot);
    } else if (timer <= now) {
      stick_.runTimers(timer);
    } else {
      return;
    }
  }
}
