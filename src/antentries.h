// The ANT library's 42 entry points, in the order in which they are looked
// up: exported name, pointer type, result, parameters, required.
#pragma once

#include "antdefines.h"

#define ANT_ENTRY_POINTS(X)                                                                     \
  X(ANT_Init, P_ANT_INIT, BOOL, (UCHAR, USHORT), true)                                          \
  X(ANT_GetDeviceUSBInfo, P_ANT_GETDEVICEUSBINFO, BOOL, (UCHAR, UCHAR*, UCHAR*), false)         \
  X(ANT_GetDeviceUSBPID, P_ANT_GETDEVICEUSBPID, BOOL, (USHORT*), false)                         \
  X(ANT_Close, P_ANT_CLOSE, BOOL, (), true)                                                     \
  X(ANT_AssignResponseFunction, P_ANT_ARF, void, (RESPONSE_FUNC, UCHAR*), true)                 \
  X(ANT_AssignChannelEventFunction, P_ANT_AEF, void, (UCHAR, CHANNEL_EVENT_FUNC, UCHAR*), true) \
  X(ANT_UnAssignChannel, P_ANT_UNASSIGN, BOOL, (UCHAR), true)                                   \
  X(ANT_AssignChannel, P_ANT_ASSIGN, BOOL, (UCHAR, UCHAR, UCHAR), true)                         \
  X(ANT_AssignChannelExt, P_ANT_ASSIGN_EXT, BOOL, (UCHAR, UCHAR, UCHAR, UCHAR), true)           \
  X(ANT_SetChannelId, P_ANT_SETID, BOOL, (UCHAR, USHORT, UCHAR, UCHAR), true)                   \
  X(ANT_SetChannelPeriod, P_ANT_SETPER, BOOL, (UCHAR, USHORT), true)                            \
  X(ANT_SetChannelSearchTimeout, P_ANT_SETTIME, BOOL, (UCHAR, UCHAR), true)                     \
  X(ANT_SetChannelRFFreq, P_ANT_SETFREQ, BOOL, (UCHAR, UCHAR), true)                            \
  X(ANT_SetNetworkKey, P_ANT_SETKEY, BOOL, (UCHAR, UCHAR*), true)                               \
  X(ANT_SetTransmitPower, P_ANT_SETPWR, BOOL, (UCHAR), true)                                    \
  X(ANT_ResetSystem, P_ANT_RST, BOOL, (), true)                                                 \
  X(ANT_OpenChannel, P_ANT_OPENCHNL, BOOL, (UCHAR), true)                                       \
  X(ANT_CloseChannel, P_ANT_CLOSECHNL, BOOL, (UCHAR), true)                                     \
  X(ANT_RequestMessage, P_ANT_REQMSG, BOOL, (UCHAR, UCHAR), true)                               \
  X(ANT_RxExtMesgsEnable, P_ANT_ENABLEEXT, BOOL, (UCHAR), true)                                 \
  X(ANT_SendBroadcastData, P_ANT_TX, BOOL, (UCHAR, UCHAR*), true)                               \
  X(ANT_SendAcknowledgedData, P_ANT_TXA, BOOL, (UCHAR, UCHAR*), true)                           \
  X(ANT_SendBurstTransfer, P_ANT_TXB, BOOL, (UCHAR, UCHAR*, USHORT), true)                      \
  X(ANT_AddChannelID, P_ANT_ADDID, BOOL, (UCHAR, USHORT, UCHAR, UCHAR, UCHAR), true)            \
  X(ANT_ConfigList, P_ANT_CONFIGLIST, BOOL, (UCHAR, UCHAR, UCHAR), true)                        \
  X(ANT_SetChannelTxPower, P_ANT_CHANTXPWR, BOOL, (UCHAR, UCHAR), true)                         \
  X(ANT_SetLowPriorityChannelSearchTimeout, P_ANT_LOWPRITIME, BOOL, (UCHAR, UCHAR), true)       \
  X(ANT_SetSerialNumChannelId, P_ANT_SERIALID, BOOL, (UCHAR, UCHAR, UCHAR), true)               \
  X(ANT_EnableLED, P_ANT_SETLED, BOOL, (UCHAR), true)                                           \
  X(ANT_CrystalEnable, P_ANT_SETCRYSTAL, BOOL, (), true)                                        \
  X(ANT_ConfigFrequencyAgility, P_ANT_SETAGILITY, BOOL, (UCHAR, UCHAR, UCHAR, UCHAR), true)     \
  X(ANT_SetProximitySearch, P_ANT_SETPROX, BOOL, (UCHAR, UCHAR), true)                          \
  X(ANT_OpenRxScanMode, P_ANT_SETSCAN, BOOL, (), true)                                          \
  X(ANT_SleepMessage, P_ANT_SETSLEEP, BOOL, (), true)                                           \
  X(ANT_InitCWTestMode, P_ANT_CWINIT, BOOL, (), true)                                           \
  X(ANT_SetCWTestMode, P_ANT_CWMODE, BOOL, (UCHAR, UCHAR), true)                                \
  X(ANT_SendExtBroadcastData, P_ANT_TXEXT, BOOL, (UCHAR, UCHAR*), true)                         \
  X(ANT_SendExtAcknowledgedData, P_ANT_TXAEXT, BOOL, (UCHAR, UCHAR*), true)                     \
  X(ANT_SendExtBurstTransferPacket, P_ANT_TXBEXT, BOOL, (UCHAR, UCHAR*), true)                  \
  X(ANT_SendExtBurstTransfer, P_ANT_BURSTTFR, USHORT, (UCHAR, UCHAR*, USHORT), true)            \
  X(ANT_LibVersion, P_ANT_LIBVER, const UCHAR*, (), false)                                      \
  X(ANT_Nap, P_ANT_NAP, void, (ULONG), true)

// Function-pointer types, one per entry point.
#define ANT_DECLARE_POINTER_TYPE(name, type, result, params, required) \
  extern "C" {                                                         \
  typedef result(ANT_CALL* type) params;                               \
  }
ANT_ENTRY_POINTS(ANT_DECLARE_POINTER_TYPE)
#undef ANT_DECLARE_POINTER_TYPE
