// The ANT library's entry points over the stick's serial message protocol.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <type_traits>

#include "antentries.h"
#include "handshake.h"
#include "link.h"
#include "messageids.h"
#include "trace.h"
#include "transport.h"
#include "tty_port.h"
#include "usb_port.h"

// C linkage keeps the names unmangled, so that a program can look them up by name, and default
// visibility exports them even when the build hides symbols.
#define ANT_EXPORT extern "C" __attribute__((visibility("default")))

using namespace antserial;

namespace {

constexpr std::size_t PAYLOAD_BYTES = 8;
constexpr std::size_t NETWORK_KEY_BYTES = 8;
// Device number, device type and transmission type ahead of the payload.
constexpr std::size_t EXTENDED_PAYLOAD_BYTES = 4 + PAYLOAD_BYTES;
// Room the callers of ANT_GetDeviceUSBInfo give each text, its zero included.
constexpr std::size_t USB_TEXT_BYTES = 256;
const char LIBRARY_VERSION[] = "RINGLINK-SERIAL-1.0";

// Filled by the two assign functions whether or not a stick is open and emptied by ANT_Close, so a
// program that opens a stick again has to assign its callbacks again.
Registrations registrations;
// Kept past the link, which traces into it until it is gone.
std::unique_ptr<Trace> trace;
// Only the caller's thread opens and closes; the reader's callbacks only send.
std::unique_ptr<Link> stickLink;
// Bit n set while channel n was opened and not closed by the caller.
std::atomic<std::uint32_t> openChannels{0};

// Two-byte values are split for the messages, which carry the low byte first: 0x1234 goes out as
// 0x34, 0x12.
UCHAR low(USHORT value) { return static_cast<UCHAR>(value & 0xFF); }
UCHAR high(USHORT value) { return static_cast<UCHAR>(value >> 8); }

// FALSE without a link, so the entry points built on it need no check of their own before ANT_Init
// or after ANT_Close.
BOOL send(UCHAR id, std::initializer_list<UCHAR> data) {
  return stickLink != nullptr && stickLink->send({id, data}) ? TRUE : FALSE;
}

// The channel byte followed by count bytes from the caller.
BOOL sendWith(UCHAR id, UCHAR first, const UCHAR* bytes, std::size_t count) {
  // Null is refused before the copy reads through it. The length of the caller's buffer is not
  // known here: it must hold count bytes.
  if (stickLink == nullptr || bytes == nullptr) return FALSE;
  // One byte more than count, for the channel: a payload of 8 makes 9 data bytes.
  SerialMessage message{id, std::vector<UCHAR>(count + 1)};
  message.data[0] = first;
  std::copy(bytes, bytes + count, message.data.begin() + 1);
  return stickLink->send(message) ? TRUE : FALSE;
}

// Sequence bits of burst packet i of count: 0 for the first, then 1, 2, 3, 1,
// 2, 3, ... in bits 6 and 5, and bit 7 on the last.
UCHAR burstSequence(USHORT i, USHORT count) {
  // For five packets the results are 0x00, 0x20, 0x40, 0x60 and, with bit 7 for the last, 0xA0. A
  // burst of one packet is first and last at once and gets bit 7 alone.
  const UCHAR sequence = i == 0 ? 0 : static_cast<UCHAR>(((i - 1) % 3 + 1) << 5);
  return i + 1 == count ? sequence | BURST_SEQUENCE_LAST : sequence;
}

// Sends count packets of size bytes each; returns how many went out.
USHORT sendBurst(UCHAR id, UCHAR channel, const UCHAR* data, USHORT count, std::size_t size) {
  // Both the packet's place in the data and its sequence bits come from the number sent so far.
  // The first failure ends the loop, since a later packet would leave a gap in the sequence. The
  // channel shares its byte with the sequence and must stay below 32 to leave bits 5 to 7 free.
  USHORT sent = 0;
  while (sent < count &&
         sendWith(id, static_cast<UCHAR>(channel | burstSequence(sent, count)), data + sent * size, size))
    ++sent;
  return sent;
}

bool copyText(const std::string& text, UCHAR* destination) {
  if (destination == nullptr) return false;
  // One byte is kept for the closing zero, so a text of 300 bytes is cut to 255.
  const std::size_t count = std::min(text.size(), USB_TEXT_BYTES - 1);
  std::memcpy(destination, text.data(), count);
  destination[count] = 0;
  return true;
}

// The sticks that device numbers count: all found, or those the user named.
std::vector<StickDevice> usableSticks(const std::vector<StickDevice>& sticks) {
  // An unset or empty variable leaves the sticks as found. Otherwise the named ones keep their
  // order but are numbered anew: when only the third stick found is named, it becomes number 0.
  const char* name = std::getenv(STICK_VARIABLE);
  if (name == nullptr || *name == '\0') return sticks;
  std::vector<StickDevice> named;
  for (const StickDevice& stick : sticks)
    if (isNamed(stick, name)) named.push_back(stick);
  return named;
}

// Names the places that the transport choice covers, for the message about a missing stick; Either
// leaves the switch and gets both lists.
std::string searched(const DeviceRoots& roots, TransportChoice choice) {
  switch (choice) {
    case TransportChoice::Tty:
      return searchedPlaces(roots);
    case TransportChoice::Usb:
      return searchedUsbPlaces(roots);
    case TransportChoice::Either:
      break;
  }
  return searchedPlaces(roots) + ", and " + searchedUsbPlaces(roots);
}

// Chooses the message by the reason: the variable names a missing path, it matches no stick, or
// the number is too high. The result is FALSE in each case, so that ANT_Init can return it
// directly.
BOOL reportMissingStick(UCHAR number, const std::string& places, const std::vector<StickDevice>& found,
                        const std::vector<StickDevice>& usable) {
  const char* name = std::getenv(STICK_VARIABLE);
  // Tested ahead of the next condition, which a missing path would also meet, so that the more
  // exact reason is given.
  if (usable.empty() && name != nullptr && isMissingPath(name)) {
    std::fprintf(stderr, "ANT library: %s=%s: no such file or folder; the %zu ANT sticks found%s%s\n",
                 STICK_VARIABLE, name, found.size(), found.empty() ? "" : ": ",
                 describeSticks(found).c_str());
    return FALSE;
  }
  if (usable.empty() && name != nullptr && *name != '\0') {
    std::fprintf(stderr, "ANT library: %s=%s names none of the %zu ANT sticks found%s%s\n", STICK_VARIABLE,
                 name, found.size(), found.empty() ? "" : ": ", describeSticks(found).c_str());
    return FALSE;
  }
  // Reached when the variable is unset or empty, or when it left some sticks but not enough.
  // Numbers start at 0, so asking for number 2 with two usable sticks ends here, with both named.
  std::string names;
  for (const StickDevice& stick : usable) names += " " + stick.name;
  std::fprintf(stderr, "ANT library: no ANT stick number %u: searched %s and found %zu%s%s\n", number,
               places.c_str(), usable.size(), usable.empty() ? "" : ":", names.c_str());
  return FALSE;
}

// The trace that RINGLINK_SERIAL_TRACE names, the same file for every
// ANT_Init of the process; one that cannot be written is said once.
void openTrace() {
  const char* path = std::getenv(TRACE_VARIABLE);
  if (path == nullptr || *path == '\0') {
    // ANT_Init calls this only while no link exists, so nothing is still tracing into the object
    // dropped here or replaced below.
    trace.reset();
    return;
  }
  if (trace != nullptr && trace->path() == path) return;
  std::string error;
  trace = Trace::open(path, error);
  // A trace that cannot be opened does not stop ANT_Init: the pointer stays null, and its users
  // test for that.
  if (trace == nullptr) std::fprintf(stderr, "ANT library: %s=%s: %s\n", TRACE_VARIABLE, path, error.c_str());
}

// The baud rate counts only for a tty, where baudRateFor gets it together with the product id; the
// USB port is opened without it.
std::unique_ptr<StickPort> openPort(const StickDevice& stick, USHORT baudRate, std::string& error) {
  if (stick.transport == Transport::Usb) return openUsbPort(stick, error);
  return openTtyPort(stick, baudRateFor(stick.productId, baudRate), error);
}

// The reader may still send from a callback until it has stopped, so the
// link goes only after that.
void closeLink() {
  // Makes a second call harmless: after ANT_Close, the closing at exit finds nothing left to do.
  if (stickLink == nullptr) return;
  stickLink->stop();
  stickLink.reset();
}

// A program that ends without ANT_Close still gets its reader stopped; one
// that ends from within a callback is ending on the reader's own thread.
struct CloseAtExit {
  // closeAtExit is defined after the registrations, the trace and the link, so it is destroyed
  // before them and can still use them. Defined above them, it would run when they are gone.
  ~CloseAtExit() {
    if (stickLink != nullptr && stickLink->onReaderThread()) {
      // Stopping the reader here would make the thread wait for itself. The link is given up
      // without running its destructor and left to the ending process.
      stickLink.release();
      return;
    }
    closeLink();
  }
} closeAtExit;

}  // namespace

// Finds, opens and wakes the stick, in that order, and keeps the link only when the handshake
// succeeds. Each refusal is explained on standard error, and a stick that is already open stays as
// it is.
ANT_EXPORT BOOL ANT_Init(UCHAR ucUSBDeviceNum, USHORT usBaudrate) {
  if (stickLink != nullptr) {
    std::fprintf(stderr,
                 "ANT library: ANT stick number %u: a stick is open already (%s), ANT_Close it first\n",
                 ucUSBDeviceNum, stickLink->stick().path.c_str());
    return FALSE;
  }
  const DeviceRoots roots = deviceRootsFromEnvironment();
  TransportChoice choice;
  std::string error;
  if (!transportChoiceFromEnvironment(choice, error)) {
    std::fprintf(stderr, "ANT library: ANT stick number %u: %s\n", ucUSBDeviceNum, error.c_str());
    return FALSE;
  }
  const std::vector<StickDevice> found = countSticks(roots, choice);
  const std::vector<StickDevice> sticks = usableSticks(found);
  if (ucUSBDeviceNum >= sticks.size())
    return reportMissingStick(ucUSBDeviceNum, searched(roots, choice), found, sticks);
  const StickDevice& stick = sticks[ucUSBDeviceNum];
  // Comes before the port is opened, so that a failure to open it can be traced too.
  openTrace();
  std::unique_ptr<StickPort> port = openPort(stick, usBaudrate, error);
  if (port != nullptr) {
    // The port is asked for its kind now, because the next line moves it into the link and leaves
    // this pointer empty.
    if (trace != nullptr) trace->event("open " + stick.path + " (" + stick.name + ") " + port->kind());
    stickLink = std::make_unique<Link>(stick, std::move(port), registrations, trace.get());
    const bool awake = wakeStick(*stickLink, error);
    if (trace != nullptr) trace->event(awake ? "handshake answered" : "handshake failed: " + error);
    // With the link gone, the test below reports a failed handshake the same way as a port that
    // did not open, both with the reason in error.
    if (!awake) closeLink();
  } else if (trace != nullptr) {
    trace->event("open failed: " + error);
  }
  if (stickLink == nullptr) {
    std::fprintf(stderr, "ANT library: ANT stick number %u: %s\n", ucUSBDeviceNum, error.c_str());
    return FALSE;
  }
  // ANT_OpenChannel sets its bit even without a stick. Bits from before this start are dropped, or
  // ANT_Close would pass them to putStickToRest.
  openChannels = 0;
  return TRUE;
}

// Needs no open stick. It counts and filters the sticks as ANT_Init does, so a number means the
// same stick to both as long as the sticks and the environment do not change.
ANT_EXPORT BOOL ANT_GetDeviceUSBInfo(UCHAR ucUSBDeviceNum, UCHAR* pucProductString, UCHAR* pucSerialString) {
  TransportChoice choice;
  std::string error;
  if (!transportChoiceFromEnvironment(choice, error)) return FALSE;
  const std::vector<StickDevice> sticks = usableSticks(countSticks(deviceRootsFromEnvironment(), choice));
  if (ucUSBDeviceNum >= sticks.size()) return FALSE;
  const StickDevice& stick = sticks[ucUSBDeviceNum];
  // Both texts are copied before the result is formed, so one null destination gives FALSE but the
  // other text is still filled in.
  const bool product = copyText(usbAttribute(stick, "product"), pucProductString);
  const bool serial = copyText(usbAttribute(stick, "serial"), pucSerialString);
  return product && serial ? TRUE : FALSE;
}

// Answers from what was learned when the sticks were counted; no message goes to the stick.
ANT_EXPORT BOOL ANT_GetDeviceUSBPID(USHORT* pusPID) {
  if (stickLink == nullptr || pusPID == nullptr) return FALSE;
  *pusPID = stickLink->stick().productId;
  return TRUE;
}

ANT_EXPORT BOOL ANT_Close() {
  // From within a callback the reader would wait for itself.
  if (stickLink != nullptr && stickLink->onReaderThread()) return FALSE;
  // The callbacks are dropped before the messages that put the stick to rest, while the reader is
  // still running.
  registrations.clear();
  // The exchange takes the mask of channels still open and clears it in one step: with channels 0
  // and 2 open it passes 5.
  if (stickLink != nullptr) putStickToRest(*stickLink, openChannels.exchange(0));
  if (stickLink != nullptr && trace != nullptr) trace->event("close");
  closeLink();
  // Closing without an open stick is TRUE as well; a call from within a callback is the one
  // refused.
  return TRUE;
}

ANT_EXPORT void ANT_AssignResponseFunction(RESPONSE_FUNC pfResponse, UCHAR* pucResponseBuffer) {
  registrations.setResponse(pfResponse, pucResponseBuffer);
}

ANT_EXPORT void ANT_AssignChannelEventFunction(UCHAR ucANTChannel, CHANNEL_EVENT_FUNC pfChannelEvent,
                                               UCHAR* pucRxBuffer) {
  registrations.setChannelEvent(ucANTChannel, pfChannelEvent, pucRxBuffer);
}

ANT_EXPORT BOOL ANT_UnAssignChannel(UCHAR ucANTChannel) {
  return send(MESG_UNASSIGN_CHANNEL_ID, {ucANTChannel});
}

ANT_EXPORT BOOL ANT_AssignChannel(UCHAR ucANTChannel, UCHAR ucChanType, UCHAR ucNetNumber) {
  return send(MESG_ASSIGN_CHANNEL_ID, {ucANTChannel, ucChanType, ucNetNumber});
}

// Sends the same message as ANT_AssignChannel with a fourth data byte, the flags, so the message's
// length tells the two forms apart.
ANT_EXPORT BOOL ANT_AssignChannelExt(UCHAR ucANTChannel, UCHAR ucChanType, UCHAR ucNetNumber,
                                     UCHAR ucExtFlags) {
  return send(MESG_ASSIGN_CHANNEL_ID, {ucANTChannel, ucChanType, ucNetNumber, ucExtFlags});
}

ANT_EXPORT BOOL ANT_SetChannelId(UCHAR ucANTChannel, USHORT usDeviceNumber, UCHAR ucDeviceType,
                                 UCHAR ucTransmissionType) {
  return send(MESG_CHANNEL_ID_ID,
              {ucANTChannel, low(usDeviceNumber), high(usDeviceNumber), ucDeviceType, ucTransmissionType});
}

ANT_EXPORT BOOL ANT_SetChannelPeriod(UCHAR ucANTChannel, USHORT usMesgPeriod) {
  return send(MESG_CHANNEL_MESG_PERIOD_ID, {ucANTChannel, low(usMesgPeriod), high(usMesgPeriod)});
}

ANT_EXPORT BOOL ANT_SetChannelSearchTimeout(UCHAR ucANTChannel, UCHAR ucSearchTimeout) {
  return send(MESG_CHANNEL_SEARCH_TIMEOUT_ID, {ucANTChannel, ucSearchTimeout});
}

ANT_EXPORT BOOL ANT_SetChannelRFFreq(UCHAR ucANTChannel, UCHAR ucRFFreq) {
  return send(MESG_CHANNEL_RADIO_FREQ_ID, {ucANTChannel, ucRFFreq});
}

// Reads 8 bytes from pucKey, whatever the network number; a null key gives FALSE and sends
// nothing.
ANT_EXPORT BOOL ANT_SetNetworkKey(UCHAR ucNetNumber, UCHAR* pucKey) {
  return sendWith(MESG_NETWORK_KEY_ID, ucNetNumber, pucKey, NETWORK_KEY_BYTES);
}

ANT_EXPORT BOOL ANT_SetTransmitPower(UCHAR ucTransmitPower) {
  // The leading zero is a filler where other messages carry a channel number, as this setting is
  // for the whole stick. The other messages without a channel below start the same way.
  return send(MESG_RADIO_TX_POWER_ID, {0, ucTransmitPower});
}

ANT_EXPORT BOOL ANT_ResetSystem() {
  // A reset ends the channels on the stick, so ANT_Close has none left to close.
  openChannels = 0;
  return send(MESG_SYSTEM_RESET_ID, {0});
}

ANT_EXPORT BOOL ANT_OpenChannel(UCHAR ucANTChannel) {
  // The bit records the request and not the stick's answer: it is set before the message goes out,
  // whatever the send gives. Numbers from CHANNELS up stay out of the mask, but their message is
  // still sent.
  if (ucANTChannel < Registrations::CHANNELS) openChannels |= 1u << ucANTChannel;
  return send(MESG_OPEN_CHANNEL_ID, {ucANTChannel});
}

ANT_EXPORT BOOL ANT_CloseChannel(UCHAR ucANTChannel) {
  // Clears this channel's bit alone: with channels 0 and 2 open, closing 2 turns the mask from 5
  // into 1.
  if (ucANTChannel < Registrations::CHANNELS) openChannels &= ~(1u << ucANTChannel);
  return send(MESG_CLOSE_CHANNEL_ID, {ucANTChannel});
}

// The result speaks of the request alone; the stick's answer arrives later as a message of its
// own.
ANT_EXPORT BOOL ANT_RequestMessage(UCHAR ucANTChannel, UCHAR ucMessageID) {
  return send(MESG_REQUEST_ID, {ucANTChannel, ucMessageID});
}

ANT_EXPORT BOOL ANT_RxExtMesgsEnable(UCHAR ucEnable) {
  return send(MESG_RX_EXT_MESGS_ENABLE_ID, {0, ucEnable});
}

ANT_EXPORT BOOL ANT_SendBroadcastData(UCHAR ucANTChannel, UCHAR* pucData) {
  return sendWith(MESG_BROADCAST_DATA_ID, ucANTChannel, pucData, PAYLOAD_BYTES);
}

ANT_EXPORT BOOL ANT_SendAcknowledgedData(UCHAR ucANTChannel, UCHAR* pucData) {
  return sendWith(MESG_ACKNOWLEDGED_DATA_ID, ucANTChannel, pucData, PAYLOAD_BYTES);
}

ANT_EXPORT BOOL ANT_SendBurstTransfer(UCHAR ucANTChannel, UCHAR* pucData, USHORT usNumDataPackets) {
  // With a count of 0 sendBurst would not look at the pointer, and the result would be TRUE; null
  // is refused in that case too.
  if (pucData == nullptr) return FALSE;
  const USHORT sent = sendBurst(MESG_BURST_DATA_ID, ucANTChannel, pucData, usNumDataPackets, PAYLOAD_BYTES);
  // A burst that stopped early is FALSE, though its first packets have gone out. A count of 0 with
  // valid data is TRUE and sends nothing.
  return sent == usNumDataPackets ? TRUE : FALSE;
}

ANT_EXPORT BOOL ANT_AddChannelID(UCHAR ucANTChannel, USHORT usDeviceNumber, UCHAR ucDeviceType,
                                 UCHAR ucTransmissionType, UCHAR ucListIndex) {
  return send(MESG_ID_LIST_ADD_ID, {ucANTChannel, low(usDeviceNumber), high(usDeviceNumber), ucDeviceType,
                                    ucTransmissionType, ucListIndex});
}

ANT_EXPORT BOOL ANT_ConfigList(UCHAR ucANTChannel, UCHAR ucListSize, UCHAR ucExclude) {
  return send(MESG_ID_LIST_CONFIG_ID, {ucANTChannel, ucListSize, ucExclude});
}

ANT_EXPORT BOOL ANT_SetChannelTxPower(UCHAR ucANTChannel, UCHAR ucTransmitPower) {
  return send(MESG_CHANNEL_RADIO_TX_POWER_ID, {ucANTChannel, ucTransmitPower});
}

ANT_EXPORT BOOL ANT_SetLowPriorityChannelSearchTimeout(UCHAR ucANTChannel, UCHAR ucSearchTimeout) {
  return send(MESG_SET_LP_SEARCH_TIMEOUT_ID, {ucANTChannel, ucSearchTimeout});
}

// No device number is passed, since the stick takes it from its own serial number.
ANT_EXPORT BOOL ANT_SetSerialNumChannelId(UCHAR ucANTChannel, UCHAR ucDeviceType, UCHAR ucTransmissionType) {
  return send(MESG_SET_SERIAL_NUM_CHANNEL_ID_ID, {ucANTChannel, ucDeviceType, ucTransmissionType});
}

ANT_EXPORT BOOL ANT_EnableLED(UCHAR ucEnable) { return send(MESG_ENABLE_LED_FLASH_ID, {0, ucEnable}); }

ANT_EXPORT BOOL ANT_CrystalEnable() { return send(MESG_XTAL_ENABLE_ID, {0}); }

ANT_EXPORT BOOL ANT_ConfigFrequencyAgility(UCHAR ucANTChannel, UCHAR ucFreq1, UCHAR ucFreq2, UCHAR ucFreq3) {
  return send(MESG_AUTO_FREQ_CONFIG_ID, {ucANTChannel, ucFreq1, ucFreq2, ucFreq3});
}

ANT_EXPORT BOOL ANT_SetProximitySearch(UCHAR ucANTChannel, UCHAR ucSearchThreshold) {
  return send(MESG_PROX_SEARCH_CONFIG_ID, {ucANTChannel, ucSearchThreshold});
}

ANT_EXPORT BOOL ANT_OpenRxScanMode() { return send(MESG_OPEN_RX_SCAN_ID, {0}); }

ANT_EXPORT BOOL ANT_SleepMessage() { return send(MESG_SLEEP_ID, {0}); }

ANT_EXPORT BOOL ANT_InitCWTestMode() { return send(MESG_RADIO_CW_INIT_ID, {0}); }

ANT_EXPORT BOOL ANT_SetCWTestMode(UCHAR ucTransmitPower, UCHAR ucRFChannel) {
  return send(MESG_RADIO_CW_MODE_ID, {0, ucTransmitPower, ucRFChannel});
}

// pucData must hold 12 bytes: 4 that name the device, then the payload of 8.
ANT_EXPORT BOOL ANT_SendExtBroadcastData(UCHAR ucANTChannel, UCHAR* pucData) {
  return sendWith(MESG_EXT_BROADCAST_DATA_ID, ucANTChannel, pucData, EXTENDED_PAYLOAD_BYTES);
}

ANT_EXPORT BOOL ANT_SendExtAcknowledgedData(UCHAR ucANTChannel, UCHAR* pucData) {
  return sendWith(MESG_EXT_ACKNOWLEDGED_DATA_ID, ucANTChannel, pucData, EXTENDED_PAYLOAD_BYTES);
}

// Sends a single packet, with the sequence bits already in ucANTChannelSeq. The caller has to
// count them as burstSequence does; ANT_SendExtBurstTransfer does it for a whole burst.
ANT_EXPORT BOOL ANT_SendExtBurstTransferPacket(UCHAR ucANTChannelSeq, UCHAR* pucData) {
  return sendWith(MESG_EXT_BURST_DATA_ID, ucANTChannelSeq, pucData, EXTENDED_PAYLOAD_BYTES);
}

// Gives the number of packets sent instead of TRUE or FALSE: when the fourth of five fails, the
// result is 3. Packets lie 12 bytes apart in the data, so the third starts at byte 24.
ANT_EXPORT USHORT ANT_SendExtBurstTransfer(UCHAR ucANTChannel, UCHAR* pucData, USHORT usNumDataPackets) {
  if (pucData == nullptr) return 0;
  return sendBurst(MESG_EXT_BURST_DATA_ID, ucANTChannel, pucData, usNumDataPackets, EXTENDED_PAYLOAD_BYTES);
}

// The text is a constant of the library, so the pointer stays valid while the library is loaded
// and must not be freed.
ANT_EXPORT const UCHAR* ANT_LibVersion() { return reinterpret_cast<const UCHAR*>(LIBRARY_VERSION); }

ANT_EXPORT void ANT_Nap(ULONG ulMilliseconds) {
  // Zero only offers the processor to other threads and returns without a timed sleep.
  if (ulMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ulMilliseconds));
}

// Each entry point has the type the program looks it up as.
#define ANT_CHECK_ENTRY_TYPE(name, type, result, params, required) \
  static_assert(std::is_same_v<decltype(&name), type>, #name " does not have the type " #type);
// Expands to one check for each entry of the table, so an entry point whose signature no longer
// matches stops the build instead of being called through the wrong type.
ANT_ENTRY_POINTS(ANT_CHECK_ENTRY_TYPE)
#undef ANT_CHECK_ENTRY_TYPE
