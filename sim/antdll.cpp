// The 42 entry points of the ANT library, exported by their plain names,
// over the simulated stick.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "antentries.h"
#include "session.h"

#ifdef _WIN32
#define ANT_EXPORT __declspec(dllexport)
#else
#define ANT_EXPORT __attribute__((visibility("default")))
#endif

#define ANT_DECLARE_EXPORT(name, type, result, params, required) \
  extern "C" ANT_EXPORT result ANT_CALL name params;
ANT_ENTRY_POINTS(ANT_DECLARE_EXPORT)
#undef ANT_DECLARE_EXPORT

#define ANT_CHECK_TYPE(name, type, result, params, required) \
  static_assert(std::is_same_v<decltype(&name), type>, #name " must have the type " #type);
ANT_ENTRY_POINTS(ANT_CHECK_TYPE)
#undef ANT_CHECK_TYPE

namespace {

constexpr USHORT SIMULATED_USB_PID = 0x1008;
constexpr const char* PRODUCT_NAME = "ANT USB Stick (simulated)";
constexpr const char* LIBRARY_VERSION = "ANT_DLL simulated stick 1.0";
constexpr unsigned PAYLOAD_BYTES = 8;
constexpr unsigned EXTENDED_PAYLOAD_BYTES = 12;

#ifdef _WIN32
// Windows ends every other thread of an ending process before it destroys the
// library's objects, so the library's thread is gone by then.
bool processEnding = false;

extern "C" int __stdcall DllMain(void*, unsigned long reason, void* reserved) {
  constexpr unsigned long DLL_PROCESS_DETACH = 0;
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) processEnding = true;
  return 1;
}
#else
constexpr bool processEnding = false;
#endif

// The stick opened by ANT_Init. A process that ends without ANT_Close stops
// the library's thread here; a process that ends from within a callback
// leaves the session alone, since its thread is the one ending the process,
// and so does one whose thread the system has ended already.
struct OpenStick {
  std::unique_ptr<Session> session;
  ~OpenStick() {
    if (session && (processEnding || session->onLibraryThread())) session.release();
  }
} openStick;

// The open stick, or null when none is open or the settings make this call fail.
Session* stickFor(const char* call) {
  Session* session = openStick.session.get();
  if (session == nullptr || session->fails(call)) return nullptr;
  return session;
}

BOOL sendCommand(const char* call, const StickMessage& message) {
  Session* session = stickFor(call);
  if (session == nullptr) return FALSE;
  session->send(message);
  return TRUE;
}

BOOL sendData(const char* call, UCHAR messageId, UCHAR channel, const UCHAR* data, unsigned length) {
  if (data == nullptr) return FALSE;
  StickMessage message(messageId, {channel});
  for (unsigned i = 0; i < length; ++i) message.append(data[i]);
  return sendCommand(call, message);
}

UCHAR low(USHORT value) { return static_cast<UCHAR>(value & 0xFF); }
UCHAR high(USHORT value) { return static_cast<UCHAR>(value >> 8); }

}  // namespace

extern "C" {

BOOL ANT_Init(UCHAR ucUSBDeviceNum, USHORT usBaudrate) {
  if (openStick.session) return FALSE;
  SimSettings settings;
  std::string error;
  const char* text = std::getenv("ANTSIM");
  if (!parseSimSettings(text != nullptr ? text : "", settings, error)) {
    std::fprintf(stderr, "ANTSIM: %s\n", error.c_str());
    return FALSE;
  }
  if (settings.failingCalls.count(__func__) != 0 || ucUSBDeviceNum >= settings.sticks || usBaudrate == 0) {
    return FALSE;
  }
  auto session = std::make_unique<Session>(settings, usBaudrate);
  if (!settings.dumpPath.empty() && !session->writeHistory(settings.dumpPath)) {
    std::fprintf(stderr, "ANTSIM: cannot write the ring's history to \"%s\"\n", settings.dumpPath.c_str());
    return FALSE;
  }
  openStick.session = std::move(session);
  return TRUE;
}

BOOL ANT_GetDeviceUSBInfo(UCHAR ucUSBDeviceNum, UCHAR* pucProductString, UCHAR* pucSerialString) {
  Session* session = stickFor(__func__);
  if (session == nullptr || pucProductString == nullptr || pucSerialString == nullptr ||
      ucUSBDeviceNum >= session->settings().sticks) {
    return FALSE;
  }
  std::strcpy(reinterpret_cast<char*>(pucProductString), PRODUCT_NAME);
  std::snprintf(reinterpret_cast<char*>(pucSerialString), 16, "%u", 1000u + ucUSBDeviceNum);
  return TRUE;
}

BOOL ANT_GetDeviceUSBPID(USHORT* pusPID) {
  if (stickFor(__func__) == nullptr || pusPID == nullptr) return FALSE;
  *pusPID = SIMULATED_USB_PID;
  return TRUE;
}

BOOL ANT_Close() {
  Session* session = stickFor(__func__);
  // Closing from within a callback would have the library's thread wait for itself.
  if (session == nullptr || session->onLibraryThread()) return FALSE;
  // The library's thread may call in from a callback until the session has
  // stopped it, so the stick is let go only after that.
  session->markClosed();
  delete session;
  openStick.session.release();
  return TRUE;
}

void ANT_AssignResponseFunction(RESPONSE_FUNC pfResponse, UCHAR* pucResponseBuffer) {
  if (openStick.session) openStick.session->setResponseFunction(pfResponse, pucResponseBuffer);
}

void ANT_AssignChannelEventFunction(UCHAR ucANTChannel, CHANNEL_EVENT_FUNC pfChannelEvent,
                                    UCHAR* pucEventBuffer) {
  if (openStick.session)
    openStick.session->setChannelEventFunction(ucANTChannel, pfChannelEvent, pucEventBuffer);
}

BOOL ANT_UnAssignChannel(UCHAR ucANTChannel) {
  return sendCommand(__func__, StickMessage(MESG_UNASSIGN_CHANNEL_ID, {ucANTChannel}));
}

BOOL ANT_AssignChannel(UCHAR ucANTChannel, UCHAR ucChanType, UCHAR ucNetNumber) {
  return sendCommand(__func__, StickMessage(MESG_ASSIGN_CHANNEL_ID, {ucANTChannel, ucChanType, ucNetNumber}));
}

BOOL ANT_AssignChannelExt(UCHAR ucANTChannel, UCHAR ucChanType, UCHAR ucNetNumber, UCHAR ucExtFlags) {
  return sendCommand(
      __func__, StickMessage(MESG_ASSIGN_CHANNEL_ID, {ucANTChannel, ucChanType, ucNetNumber, ucExtFlags}));
}

BOOL ANT_SetChannelId(UCHAR ucANTChannel, USHORT usDeviceNumber, UCHAR ucDeviceType,
                      UCHAR ucTransmissionType) {
  return sendCommand(
      __func__, StickMessage(MESG_CHANNEL_ID_ID, {ucANTChannel, low(usDeviceNumber), high(usDeviceNumber),
                                                  ucDeviceType, ucTransmissionType}));
}

BOOL ANT_SetChannelPeriod(UCHAR ucANTChannel, USHORT usMesgPeriod) {
  return sendCommand(__func__, StickMessage(MESG_CHANNEL_MESG_PERIOD_ID,
                                            {ucANTChannel, low(usMesgPeriod), high(usMesgPeriod)}));
}

BOOL ANT_SetChannelSearchTimeout(UCHAR ucANTChannel, UCHAR ucSearchTimeout) {
  return sendCommand(__func__, StickMessage(MESG_CHANNEL_SEARCH_TIMEOUT_ID, {ucANTChannel, ucSearchTimeout}));
}

BOOL ANT_SetChannelRFFreq(UCHAR ucANTChannel, UCHAR ucRFFreq) {
  return sendCommand(__func__, StickMessage(MESG_CHANNEL_RADIO_FREQ_ID, {ucANTChannel, ucRFFreq}));
}

BOOL ANT_SetNetworkKey(UCHAR ucNetNumber, UCHAR* pucKey) {
  return sendData(__func__, MESG_NETWORK_KEY_ID, ucNetNumber, pucKey, PAYLOAD_BYTES);
}

BOOL ANT_SetTransmitPower(UCHAR ucTransmitPower) {
  return sendCommand(__func__, StickMessage(MESG_RADIO_TX_POWER_ID, {0, ucTransmitPower}));
}

BOOL ANT_ResetSystem() { return sendCommand(__func__, StickMessage(MESG_SYSTEM_RESET_ID, {0})); }

BOOL ANT_OpenChannel(UCHAR ucANTChannel) {
  return sendCommand(__func__, StickMessage(MESG_OPEN_CHANNEL_ID, {ucANTChannel}));
}

BOOL ANT_CloseChannel(UCHAR ucANTChannel) {
  return sendCommand(__func__, StickMessage(MESG_CLOSE_CHANNEL_ID, {ucANTChannel}));
}

BOOL ANT_RequestMessage(UCHAR ucANTChannel, UCHAR ucMessageID) {
  return sendCommand(__func__, StickMessage(MESG_REQUEST_ID, {ucANTChannel, ucMessageID}));
}

BOOL ANT_RxExtMesgsEnable(UCHAR ucEnable) {
  return sendCommand(__func__, StickMessage(MESG_RX_EXT_MESGS_ENABLE_ID, {0, ucEnable}));
}

BOOL ANT_SendBroadcastData(UCHAR ucANTChannel, UCHAR* pucData) {
  return sendData(__func__, MESG_BROADCAST_DATA_ID, ucANTChannel, pucData, PAYLOAD_BYTES);
}

BOOL ANT_SendAcknowledgedData(UCHAR ucANTChannel, UCHAR* pucData) {
  return sendData(__func__, MESG_ACKNOWLEDGED_DATA_ID, ucANTChannel, pucData, PAYLOAD_BYTES);
}

BOOL ANT_SendBurstTransfer(UCHAR ucANTChannel, UCHAR* pucData, USHORT usNumDataPackets) {
  if (usNumDataPackets == 0) return FALSE;
  return sendData(__func__, MESG_BURST_DATA_ID, ucANTChannel, pucData, PAYLOAD_BYTES);
}

BOOL ANT_AddChannelID(UCHAR ucANTChannel, USHORT usDeviceNumber, UCHAR ucDeviceType, UCHAR ucTransmissionType,
                      UCHAR ucListIndex) {
  return sendCommand(
      __func__, StickMessage(MESG_ID_LIST_ADD_ID, {ucANTChannel, low(usDeviceNumber), high(usDeviceNumber),
                                                   ucDeviceType, ucTransmissionType, ucListIndex}));
}

BOOL ANT_ConfigList(UCHAR ucANTChannel, UCHAR ucListSize, UCHAR ucExclude) {
  return sendCommand(__func__, StickMessage(MESG_ID_LIST_CONFIG_ID, {ucANTChannel, ucListSize, ucExclude}));
}

BOOL ANT_SetChannelTxPower(UCHAR ucANTChannel, UCHAR ucTransmitPower) {
  return sendCommand(__func__, StickMessage(MESG_CHANNEL_RADIO_TX_POWER_ID, {ucANTChannel, ucTransmitPower}));
}

BOOL ANT_SetLowPriorityChannelSearchTimeout(UCHAR ucANTChannel, UCHAR ucSearchTimeout) {
  return sendCommand(__func__, StickMessage(MESG_SET_LP_SEARCH_TIMEOUT_ID, {ucANTChannel, ucSearchTimeout}));
}

BOOL ANT_SetSerialNumChannelId(UCHAR ucANTChannel, UCHAR ucDeviceType, UCHAR ucTransmissionType) {
  return sendCommand(__func__, StickMessage(MESG_SET_SERIAL_NUM_CHANNEL_ID_ID,
                                            {ucANTChannel, ucDeviceType, ucTransmissionType}));
}

BOOL ANT_EnableLED(UCHAR ucEnable) {
  return sendCommand(__func__, StickMessage(MESG_ENABLE_LED_FLASH_ID, {0, ucEnable}));
}

BOOL ANT_CrystalEnable() { return sendCommand(__func__, StickMessage(MESG_XTAL_ENABLE_ID, {0})); }

BOOL ANT_ConfigFrequencyAgility(UCHAR ucANTChannel, UCHAR ucFreq1, UCHAR ucFreq2, UCHAR ucFreq3) {
  return sendCommand(__func__,
                     StickMessage(MESG_AUTO_FREQ_CONFIG_ID, {ucANTChannel, ucFreq1, ucFreq2, ucFreq3}));
}

BOOL ANT_SetProximitySearch(UCHAR ucANTChannel, UCHAR ucSearchThreshold) {
  return sendCommand(__func__, StickMessage(MESG_PROX_SEARCH_CONFIG_ID, {ucANTChannel, ucSearchThreshold}));
}

BOOL ANT_OpenRxScanMode() { return sendCommand(__func__, StickMessage(MESG_OPEN_RX_SCAN_ID, {0})); }

BOOL ANT_SleepMessage() { return sendCommand(__func__, StickMessage(MESG_SLEEP_ID, {0})); }

BOOL ANT_InitCWTestMode() { return sendCommand(__func__, StickMessage(MESG_RADIO_CW_INIT_ID, {0})); }

BOOL ANT_SetCWTestMode(UCHAR ucTransmitPower, UCHAR ucRFChannel) {
  return sendCommand(__func__, StickMessage(MESG_RADIO_CW_MODE_ID, {0, ucTransmitPower, ucRFChannel}));
}

BOOL ANT_SendExtBroadcastData(UCHAR ucANTChannel, UCHAR* pucData) {
  return sendData(__func__, MESG_EXT_BROADCAST_DATA_ID, ucANTChannel, pucData, EXTENDED_PAYLOAD_BYTES);
}

BOOL ANT_SendExtAcknowledgedData(UCHAR ucANTChannel, UCHAR* pucData) {
  return sendData(__func__, MESG_EXT_ACKNOWLEDGED_DATA_ID, ucANTChannel, pucData, EXTENDED_PAYLOAD_BYTES);
}

BOOL ANT_SendExtBurstTransferPacket(UCHAR ucANTChannelSeq, UCHAR* pucData) {
  return sendData(__func__, MESG_EXT_BURST_DATA_ID, ucANTChannelSeq, pucData, EXTENDED_PAYLOAD_BYTES);
}

// This stick sends no bursts: no packet is sent.
USHORT ANT_SendExtBurstTransfer(UCHAR, UCHAR*, USHORT) { return 0; }

const UCHAR* ANT_LibVersion() { return reinterpret_cast<const UCHAR*>(LIBRARY_VERSION); }

void ANT_Nap(ULONG ulMilliseconds) {
  if (openStick.session) {
    openStick.session->nap(ulMilliseconds);
  } else if (ulMilliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ulMilliseconds));
  }
}

}  // extern "C"
