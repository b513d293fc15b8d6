#include "simulation.h"

#include <algorithm>

Simulation::Simulation(const RingConfig& config)
    : ring_(config), radio_(stick_, ring_, config.settings.loss, config.settings.seed) {}

void Simulation::submit(const StickMessage& command, Ticks arrival) {
  if (!commands_.empty()) arrival = std::max(arrival, commands_.back().first);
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
