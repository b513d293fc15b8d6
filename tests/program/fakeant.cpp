// A scripted stand-in for the ANT library: it records every call and answers
// as the FAKEANT settings say, with no radio behind it.
//   log=PATH        append one line per call: the entry point and its arguments
//   init=fail       ANT_Init returns FALSE
//   refuse=NAME     the entry point NAME returns FALSE
// Builds may leave out one entry point with -DFAKEANT_WITHOUT_<name>.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>

#include "antentries.h"

#ifdef _WIN32
#define FAKEANT_EXPORT extern "C" __declspec(dllexport) ANT_CALL
#else
#define FAKEANT_EXPORT extern "C" __attribute__((visibility("default"))) ANT_CALL
#endif

namespace {

std::string setting(const std::string& key) {
  const char* settings = std::getenv("FAKEANT");
  std::istringstream words(settings ? settings : "");
  for (std::string word; words >> word;)
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  return "";
}

std::mutex logMutex;

BOOL record(const char* name, std::initializer_list<unsigned> arguments = {}) {
  const std::string logPath = setting("log");
  if (!logPath.empty()) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (FILE* log = std::fopen(logPath.c_str(), "a")) {
      std::fprintf(log, "%s", name);
      for (unsigned argument : arguments) std::fprintf(log, " %u", argument);
      std::fprintf(log, "\n");
      std::fclose(log);
    }
  }
  return setting("refuse") == name ? FALSE : TRUE;
}

}  // namespace

FAKEANT_EXPORT BOOL ANT_Init(UCHAR device, USHORT baud) {
  const BOOL result = record("ANT_Init", {device, baud});
  return setting("init") == "fail" ? FALSE : result;
}
#ifndef FAKEANT_WITHOUT_ANT_GetDeviceUSBInfo
FAKEANT_EXPORT BOOL ANT_GetDeviceUSBInfo(UCHAR device, UCHAR*, UCHAR*) {
  return record("ANT_GetDeviceUSBInfo", {device});
}
#endif
#ifndef FAKEANT_WITHOUT_ANT_GetDeviceUSBPID
FAKEANT_EXPORT BOOL ANT_GetDeviceUSBPID(USHORT*) { return record("ANT_GetDeviceUSBPID"); }
#endif
FAKEANT_EXPORT BOOL ANT_Close() { return record("ANT_Close"); }
FAKEANT_EXPORT void ANT_AssignResponseFunction(RESPONSE_FUNC, UCHAR*) {
  record("ANT_AssignResponseFunction");
}
FAKEANT_EXPORT void ANT_AssignChannelEventFunction(UCHAR channel, CHANNEL_EVENT_FUNC, UCHAR*) {
  record("ANT_AssignChannelEventFunction", {channel});
}
FAKEANT_EXPORT BOOL ANT_UnAssignChannel(UCHAR channel) { return record("ANT_UnAssignChannel", {channel}); }
FAKEANT_EXPORT BOOL ANT_AssignChannel(UCHAR channel, UCHAR type, UCHAR network) {
  return record("ANT_AssignChannel", {channel, type, network});
}
FAKEANT_EXPORT BOOL ANT_AssignChannelExt(UCHAR channel, UCHAR type, UCHAR network, UCHAR ext) {
  return record("ANT_AssignChannelExt", {channel, type, network, ext});
}
FAKEANT_EXPORT BOOL ANT_SetChannelId(UCHAR channel, USHORT device, UCHAR deviceType, UCHAR transmissionType) {
  return record("ANT_SetChannelId", {channel, device, deviceType, transmissionType});
}
FAKEANT_EXPORT BOOL ANT_SetChannelPeriod(UCHAR channel, USHORT period) {
  return record("ANT_SetChannelPeriod", {channel, period});
}
FAKEANT_EXPORT BOOL ANT_SetChannelSearchTimeout(UCHAR channel, UCHAR timeout) {
  return record("ANT_SetChannelSearchTimeout", {channel, timeout});
}
FAKEANT_EXPORT BOOL ANT_SetChannelRFFreq(UCHAR channel, UCHAR frequency) {
  return record("ANT_SetChannelRFFreq", {channel, frequency});
}
FAKEANT_EXPORT BOOL ANT_SetNetworkKey(UCHAR network, UCHAR* key) {
  return record("ANT_SetNetworkKey",
                {network, key[0], key[1], key[2], key[3], key[4], key[5], key[6], key[7]});
}
FAKEANT_EXPORT BOOL ANT_SetTransmitPower(UCHAR power) { return record("ANT_SetTransmitPower", {power}); }
FAKEANT_EXPORT BOOL ANT_ResetSystem() { return record("ANT_ResetSystem"); }
FAKEANT_EXPORT BOOL ANT_OpenChannel(UCHAR channel) { return record("ANT_OpenChannel", {channel}); }
FAKEANT_EXPORT BOOL ANT_CloseChannel(UCHAR channel) { return record("ANT_CloseChannel", {channel}); }
FAKEANT_EXPORT BOOL ANT_RequestMessage(UCHAR channel, UCHAR id) {
  return record("ANT_RequestMessage", {channel, id});
}
FAKEANT_EXPORT BOOL ANT_RxExtMesgsEnable(UCHAR enable) { return record("ANT_RxExtMesgsEnable", {enable}); }
FAKEANT_EXPORT BOOL ANT_SendBroadcastData(UCHAR channel, UCHAR*) {
  return record("ANT_SendBroadcastData", {channel});
}
FAKEANT_EXPORT BOOL ANT_SendAcknowledgedData(UCHAR channel, UCHAR* data) {
  return record("ANT_SendAcknowledgedData", {channel, data[0]});
}
FAKEANT_EXPORT BOOL ANT_SendBurstTransfer(UCHAR channel, UCHAR*, USHORT packets) {
  return record("ANT_SendBurstTransfer", {channel, packets});
}
FAKEANT_EXPORT BOOL ANT_AddChannelID(UCHAR channel, USHORT device, UCHAR type, UCHAR transmission,
                                     UCHAR index) {
  return record("ANT_AddChannelID", {channel, device, type, transmission, index});
}
FAKEANT_EXPORT BOOL ANT_ConfigList(UCHAR channel, UCHAR size, UCHAR exclude) {
  return record("ANT_ConfigList", {channel, size, exclude});
}
FAKEANT_EXPORT BOOL ANT_SetChannelTxPower(UCHAR channel, UCHAR power) {
  return record("ANT_SetChannelTxPower", {channel, power});
}
FAKEANT_EXPORT BOOL ANT_SetLowPriorityChannelSearchTimeout(UCHAR channel, UCHAR timeout) {
  return record("ANT_SetLowPriorityChannelSearchTimeout", {channel, timeout});
}
FAKEANT_EXPORT BOOL ANT_SetSerialNumChannelId(UCHAR channel, UCHAR type, UCHAR transmission) {
  return record("ANT_SetSerialNumChannelId", {channel, type, transmission});
}
FAKEANT_EXPORT BOOL ANT_EnableLED(UCHAR enable) { return record("ANT_EnableLED", {enable}); }
FAKEANT_EXPORT BOOL ANT_CrystalEnable() { return record("ANT_CrystalEnable"); }
FAKEANT_EXPORT BOOL ANT_ConfigFrequencyAgility(UCHAR channel, UCHAR f1, UCHAR f2, UCHAR f3) {
  return record("ANT_ConfigFrequencyAgility", {channel, f1, f2, f3});
}
FAKEANT_EXPORT BOOL ANT_SetProximitySearch(UCHAR channel, UCHAR threshold) {
  return record("ANT_SetProximitySearch", {channel, threshold});
}
FAKEANT_EXPORT BOOL ANT_OpenRxScanMode() { return record("ANT_OpenRxScanMode"); }
FAKEANT_EXPORT BOOL ANT_SleepMessage() { return record("ANT_SleepMessage"); }
FAKEANT_EXPORT BOOL ANT_InitCWTestMode() { return record("ANT_InitCWTestMode"); }
FAKEANT_EXPORT BOOL ANT_SetCWTestMode(UCHAR power, UCHAR frequency) {
  return record("ANT_SetCWTestMode", {power, frequency});
}
FAKEANT_EXPORT BOOL ANT_SendExtBroadcastData(UCHAR channel, UCHAR*) {
  return record("ANT_SendExtBroadcastData", {channel});
}
FAKEANT_EXPORT BOOL ANT_SendExtAcknowledgedData(UCHAR channel, UCHAR*) {
  return record("ANT_SendExtAcknowledgedData", {channel});
}
FAKEANT_EXPORT BOOL ANT_SendExtBurstTransferPacket(UCHAR channel, UCHAR*) {
  return record("ANT_SendExtBurstTransferPacket", {channel});
}
FAKEANT_EXPORT USHORT ANT_SendExtBurstTransfer(UCHAR channel, UCHAR*, USHORT packets) {
  record("ANT_SendExtBurstTransfer", {channel, packets});
  return packets;
}
#ifndef FAKEANT_WITHOUT_ANT_LibVersion
FAKEANT_EXPORT const UCHAR* ANT_LibVersion() {
  record("ANT_LibVersion");
  return reinterpret_cast<const UCHAR*>("fake 1.0");
}
#endif
#ifndef FAKEANT_WITHOUT_ANT_Nap
FAKEANT_EXPORT void ANT_Nap(ULONG ms) { record("ANT_Nap", {ms}); }
#endif
