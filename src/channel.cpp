// The channel configuration: the stick's channel 0 on the transfer network
// or the wake-up network.
#include <cstdlib>
#include <functional>

#include "demo.h"
#include "demo_internal.h"
#include "libant.h"

using namespace internal;

namespace {

struct ChannelSettings {
  UCHAR* networkKey;
  UCHAR deviceType;
  USHORT period;
};

constexpr UCHAR RING_RF_FREQUENCY = 0x39;
constexpr UCHAR TRANSFER_DEVICE_TYPE = 0x81;
constexpr USHORT TRANSFER_PERIOD = 682;
constexpr UCHAR WAKE_UP_DEVICE_TYPE = 0x78;
constexpr USHORT WAKE_UP_PERIOD = 8070;

ChannelSettings settingsForMode(UCHAR mode) {
  if (mode == ANT_MODE_TRANSFER) return {userNetworkKey, TRANSFER_DEVICE_TYPE, TRANSFER_PERIOD};
  return {antNetworkKey, WAKE_UP_DEVICE_TYPE, WAKE_UP_PERIOD};
}

// True when the stick refused the step: the process ends here after one
// key, or, when the caller takes the failure up itself, the running
// transaction is stopped and configurationRefused tells why.
bool stepRefused(BOOL stepResult) {
  if (stepResult) return false;
  printLine("Problem with the ANT stick, try unplug and plug it again!", LineKind::Problem);
  if (endOnRefusedStep) {
    waitForKey();
    std::exit(1);
  }
  configurationRefused = true;
  stopRequested = true;
  return true;
}

}  // namespace

void configureModule(UCHAR mode) {
  const ChannelSettings settings = settingsForMode(mode);
  ANT_ResetSystem();
  ANT_Nap(1000);
  const std::function<BOOL()> steps[] = {
      [&settings] { return ANT_SetNetworkKey(0, settings.networkKey); },
      [] { return ANT_AssignChannel(0, 0, 0); },
      [&settings] { return ANT_SetChannelId(0, 0, settings.deviceType, 0); },
      [] { return ANT_SetChannelRFFreq(0, RING_RF_FREQUENCY); },
      [&settings] { return ANT_SetChannelPeriod(0, settings.period); },
      [] { return ANT_OpenChannel(0); },
  };
  for (const auto& step : steps)
    if (stepRefused(step())) return;
}

bool configureChannel(UCHAR mode) {
  ant_mode = mode;
  configureModule(mode);
  return !configurationRefused;
}
