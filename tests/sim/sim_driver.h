// Runs the simulation in radio time, without threads, and collects what the
// stick tells the host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ring.h"
#include "simulation.h"

inline RingConfig ringConfigFrom(const std::string& antsim) {
  RingConfig config;
  std::string error;
  EXPECT_TRUE(parseSimSettings(antsim, config.settings, error)) << error;
  config.pageDelay = config.settings.pageDelayMs * TICKS_PER_SECOND / 1000;
  config.transferWait = static_cast<Ticks>(config.settings.transferWaitMs) * TICKS_PER_SECOND / 1000;
  return config;
}

constexpr Payload command(char c) { return Payload{static_cast<UCHAR>(c)}; }

inline StickMessage dataCommand(UCHAR id, UCHAR channel, const Payload& payload) {
  StickMessage message(id, {channel});
  for (UCHAR byte : payload) message.append(byte);
  return message;
}

inline bool isEvent(const StickMessage& m, UCHAR code) {
  return m.id == MESG_RESPONSE_EVENT_ID && m.data[1] == MESG_EVENT_ID && m.data[2] == code;
}

inline bool isResponse(const StickMessage& m, UCHAR answered, UCHAR code) {
  return m.id == MESG_RESPONSE_EVENT_ID && m.data[1] == answered && m.data[2] == code;
}

inline Payload payloadOf(const StickMessage& m) {
  Payload payload;
  std::copy(m.data.begin() + 1, m.data.begin() + 9, payload.begin());
  return payload;
}

class SimDriver {
 public:
  explicit SimDriver(const std::string& antsim = "") : config(ringConfigFrom(antsim)), sim(config) {}

  void send(const StickMessage& message) { sim.submit(message, now); }
  void sendAcknowledged(const Payload& payload) { send(dataCommand(MESG_ACKNOWLEDGED_DATA_ID, 0, payload)); }

  // Channel 0's settings as the program makes them: mode 1 the transfer network, else the wake-up network.
  struct Setup {
    NetworkKey key;
    UCHAR deviceType;
    USHORT period;
    UCHAR rfFrequency = RING_RF_FREQUENCY;
    USHORT deviceNumber = 0;
    UCHAR transmissionType = 0;
  };
  Setup setup(int mode) const {
    if (mode == 1) return {config.settings.userKey, RING_TRANSFER_DEVICE_TYPE, RING_TRANSFER_PERIOD};
    return {config.settings.antKey, RING_WAKE_UP_DEVICE_TYPE, RING_WAKE_UP_PERIOD};
  }
  void configure(int mode) { configure(setup(mode)); }
  // Reset, network key, assign, channel ID, frequency, period, open, as the
  // program sends them, with its pause after the reset.
  void configure(const Setup& s) {
    reset();
    StickMessage keyMessage(MESG_NETWORK_KEY_ID, {0});
    for (UCHAR byte : s.key) keyMessage.append(byte);
    send(keyMessage);
    send(StickMessage(MESG_ASSIGN_CHANNEL_ID, {0, 0, 0}));
    send(StickMessage(MESG_CHANNEL_ID_ID,
                      {0, static_cast<UCHAR>(s.deviceNumber & 0xFF), static_cast<UCHAR>(s.deviceNumber >> 8),
                       s.deviceType, s.transmissionType}));
    send(StickMessage(MESG_CHANNEL_RADIO_FREQ_ID, {0, s.rfFrequency}));
    send(StickMessage(MESG_CHANNEL_MESG_PERIOD_ID,
                      {0, static_cast<UCHAR>(s.period & 0xFF), static_cast<UCHAR>(s.period >> 8)}));
    send(StickMessage(MESG_OPEN_CHANNEL_ID, {0}));
    run(0);
  }

  // Resets the stick and waits until it has started again.
  void reset() {
    send(StickMessage(MESG_SYSTEM_RESET_ID, {0}));
    const std::vector<StickMessage> said = run(RESET_PAUSE);
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const StickMessage& m) { return m.id == MESG_STARTUP_MESG_ID; }),
              1);
  }
  // Longer than the stick takes to start up after a reset.
  static constexpr Ticks RESET_PAUSE = TICKS_PER_SECOND * 35 / 100 + 1;

  // Runs to now + ticks and returns what the stick said meanwhile.
  std::vector<StickMessage> run(Ticks ticks) {
    now += ticks;
    sim.runUntil(now);
    std::vector<StickMessage> said(sim.output().begin(), sim.output().end());
    sim.output().clear();
    return said;
  }
  // Runs through the ring's next slot.
  std::vector<StickMessage> slot() { return run(sim.ring().nextSlot() - now); }
  std::vector<StickMessage> slots(unsigned n) {
    std::vector<StickMessage> said;
    for (unsigned i = 0; i < n; ++i) {
      const std::vector<StickMessage> more = slot();
      said.insert(said.end(), more.begin(), more.end());
    }
    return said;
  }
  // Runs slot by slot until a message with this id comes, at most limit slots.
  std::vector<StickMessage> until(UCHAR id, unsigned limit = 1000) {
    std::vector<StickMessage> said;
    for (unsigned i = 0; i < limit; ++i) {
      for (const StickMessage& m : slot()) {
        said.push_back(m);
        if (m.id == id) return said;
      }
    }
    ADD_FAILURE() << "no message 0x" << std::hex << unsigned{id} << " within " << std::dec << limit
                  << " slots";
    return said;
  }

  RingConfig config;
  Simulation sim;
  Ticks now = 0;
};
