// The air between the stick and the ring: one slot of the ring's channel at a
// time, with messages and acknowledgements lost as the settings say. Every
// loss is drawn from the seed and the ring's slot (counted again from each
// history or burst), or for the stick's messages from their number: a run
// loses the same sections and the same messages of the program however fast
// the program answers.
#pragma once

#include "ring.h"
#include "settings.h"
#include "stick.h"

class Radio {
 public:
  Radio(Stick& stick, Ring& ring, const LossSettings& loss, std::uint64_t seed);
  // The ring's slot at t: the ring's message down, the stick's reply up.
  void slot(Ticks t);

 private:
  enum class Draw : std::uint64_t { Down = 1, AckUp, Up, AckDown };
  bool lost(double probability, Draw draw) const;
  std::optional<AirMessage> exchangeReply(unsigned channel);

  Stick& stick_;
  Ring& ring_;
  LossSettings loss_;
  std::uint64_t seed_;
  std::uint64_t uplinks_ = 0;  // messages of the stick sent so far
};
