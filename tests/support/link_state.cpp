#include "support/link_state.h"

#include <algorithm>
#include <array>

#include "demo.h"
#include "networkkeys.h"

namespace {

void restore(UCHAR (&bytes)[8], const std::array<UCHAR, 8>& initial) {
  std::copy(initial.begin(), initial.end(), bytes);
}

}  // namespace

void resetLinkState() {
  resetHistoryDownload();  // also drops burst packets no download took
  clearNotifications();    // lowers every flag, takes the ring messages so far
  globalState = 0;
  currentState = 0;
  for (auto& byte : historyData) byte.store(0);
  numHistorySections = 0;
  currentHistSection = 0;
  percentageHist = 0;
  histPacketLost = 0;
  commNotGoodCounter = 0;
  history_transfer_err = 0;
  ant_mode = 0;
  upload_transfer_err = 0;
  uploadPacketsDone = 0;
  stopRequested = false;
  waitForNotifications = false;
  endOnRefusedStep = true;
  configurationRefused = false;
  ringAnswers = 0;
  numOnlinePackets = 0;
  numHistoryPackets = 0;
  historyFileName = "history.csv";
  onlineDataFileName = "online-data.csv";
  outputFileError.clear();
  restore(aucParamsBuffer, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  restore(aucParamsReceived, {});
  restore(userNetworkKey, {RINGLINK_USER_NETWORK_KEY_BYTES});
  restore(antNetworkKey, {RINGLINK_ANT_NETWORK_KEY_BYTES});
  resetFirmwareImage();
}

void resetFirmwareImage() {
  store.clear();
  for (auto& entry : hf) delete entry.second;
  hf.clear();
}
