#include "handshake.h"

#include <chrono>
#include <vector>

#include "messageids.h"

namespace antserial {

namespace {

using namespace std::chrono_literals;

// Zeros that end any message the stick had begun to receive, as the ANT
// message protocol advises a host that cannot pulse the reset line.
constexpr std::size_t FLUSH_ZEROS = 15;
// A stick answers a reset within a few hundred milliseconds.
constexpr std::chrono::milliseconds STARTUP_WAIT = 1000ms;
constexpr std::chrono::milliseconds CAPABILITIES_WAIT = 500ms;
// A channel closes within one channel period.
constexpr std::chrono::milliseconds CLOSE_WAIT = 500ms;

bool isStartup(const SerialMessage& message) {
  return message.id == MESG_STARTUP_MESG_ID && !message.data.empty() &&
         (message.data[0] == STARTUP_RESET_COMMAND || message.data[0] == STARTUP_POWER_ON);
}

bool isCapabilities(const SerialMessage& message) { return message.id == MESG_CAPABILITIES_ID; }

std::string seconds(std::chrono::milliseconds time) {
  const long long tenths = time.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

bool wakeStick(Link& link, std::string& error) {
  link.sendBytes(std::vector<UCHAR>(FLUSH_ZEROS, 0));
  const bool awake =
      link.sendAndAwait({MESG_SYSTEM_RESET_ID, {0}}, isStartup, STARTUP_WAIT) ||
      link.sendAndAwait({MESG_REQUEST_ID, {0, MESG_CAPABILITIES_ID}}, isCapabilities, CAPABILITIES_WAIT);
  if (awake) {
    link.reportSerialErrors();
    return true;
  }
  const StickDevice& stick = link.stick();
  error = stick.path + " (" + stick.name + ") does not answer: no startup message within " +
          seconds(STARTUP_WAIT) + " of a reset, no capabilities within " + seconds(CAPABILITIES_WAIT) +
          " of a request; unplug the stick and plug it in again, or try another device number or name the "
          "stick in " +
          STICK_VARIABLE;
  return false;
}

void putStickToRest(Link& link, std::uint32_t openChannels) {
  for (UCHAR channel = 0; channel < Registrations::CHANNELS; ++channel) {
    if ((openChannels >> channel & 1) == 0) continue;
    // Closed, or refused because the stick had closed it already.
    const auto closed = [channel](const SerialMessage& m) {
      if (m.id != MESG_RESPONSE_EVENT_ID || m.data.size() < 3 || m.data[0] != channel) return false;
      return (m.data[1] == MESG_EVENT_ID && m.data[2] == EVENT_CHANNEL_CLOSED) ||
             (m.data[1] == MESG_CLOSE_CHANNEL_ID && m.data[2] != RESPONSE_NO_ERROR);
    };
    link.sendAndAwait({MESG_CLOSE_CHANNEL_ID, {channel}}, closed, CLOSE_WAIT);
  }
  link.send({MESG_SYSTEM_RESET_ID, {0}});
  link.drain();
}

}  // namespace antserial
