#include "support/link_state.h"

#include "demo.h"

void resetLinkState() {
  resetHistoryDownload();  // also drops burst packets no download took
  globalState = 0;
  currentState = 0;
  for (Flag* flag : {&broadcastReceived, &ackForCommandReceived, &ackForDataReceived, &ackDataReceived,
                     &burstDataRecv, &burstStarted})
    flag->store(0);
  for (auto& byte : historyData) byte.store(0);
  numHistorySections = 0;
  currentHistSection = 0;
  percentageHist = 0;
  histPacketLost = 0;
  commNotGoodCounter = 0;
  history_transfer_err = 0;
  numOnlinePackets = 0;
  numHistoryPackets = 0;
}
