#include "fake_stick.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "demo.h"
#include "libant.h"

namespace {

FakeStick* active = nullptr;

}  // namespace

FakeStick::FakeStick() {
  active = this;
  ANT_Init = &FakeStick::init;
  ANT_Close = &FakeStick::close;
  ANT_AssignResponseFunction = &FakeStick::assignResponse;
  ANT_AssignChannelEventFunction = &FakeStick::assignChannelEvent;
  ANT_UnAssignChannel = &FakeStick::unassign;
  ANT_AssignChannel = &FakeStick::assign;
  ANT_SetChannelId = &FakeStick::setId;
  ANT_SetChannelPeriod = &FakeStick::setPeriod;
  ANT_SetChannelRFFreq = &FakeStick::setFrequency;
  ANT_SetNetworkKey = &FakeStick::setKey;
  ANT_ResetSystem = &FakeStick::reset;
  ANT_OpenChannel = &FakeStick::open;
  ANT_SendBroadcastData = &FakeStick::sendBroadcast;
  ANT_SendAcknowledgedData = &FakeStick::sendAcknowledged;
  ANT_Nap = &FakeStick::nap;
  registerCallbacks();
}

FakeStick::~FakeStick() {
  stopRing();
  active = nullptr;
}

void FakeStick::channelEvent(UCHAR event, std::initializer_list<UCHAR> bytes) {
  channelEvent(event, std::vector<UCHAR>(bytes));
}

void FakeStick::channelEvent(UCHAR event, const std::vector<UCHAR>& bytes) {
  std::lock_guard<std::mutex> lock(eventMutex);
  std::memset(channelBuffer, 0, ANT_CALLBACK_BUFFER_SIZE);
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), ANT_CALLBACK_BUFFER_SIZE), channelBuffer);
  channelCallback(0, event);
}

void FakeStick::response(UCHAR messageId, const std::vector<UCHAR>& bytes) {
  std::memset(responseBuffer, 0, ANT_CALLBACK_BUFFER_SIZE);
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), ANT_CALLBACK_BUFFER_SIZE), responseBuffer);
  responseCallback(0, messageId);
}

void FakeStick::acknowledged(const Message& message) {
  std::vector<UCHAR> bytes{0};
  bytes.insert(bytes.end(), message.begin(), message.end());
  channelEvent(EVENT_RX_ACKNOWLEDGED, bytes);
}

bool FakeStick::broadcastUntilSent(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && !stopping()) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (acknowledgedMessages.size() >= count) return true;
    }
    broadcast();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool FakeStick::waitForSent(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (acknowledgedSent().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline || stopping()) return false;
    std::this_thread::yield();
  }
  return true;
}

void FakeStick::holdAnotherAfterTheNextOutcome() {
  std::lock_guard<std::mutex> lock(mutex);
  holdAnother = true;
}

void FakeStick::duringSend(std::function<void(FakeStick&, size_t n)> action) {
  std::lock_guard<std::mutex> lock(mutex);
  sendAction = std::move(action);
}

void FakeStick::deliverBeforeSendReturns(std::function<void(FakeStick&)> then) {
  duringSend([then](FakeStick& stick, size_t) {
    std::thread([&stick, &then] {
      stick.transmitCompleted();
      if (then) then(stick);
    }).join();
  });
}

void FakeStick::outcome(UCHAR event) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    holding = std::exchange(holdAnother, false);
  }
  channelEvent(event, {0});
}

bool FakeStick::waitForState(UCHAR state, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (currentState.load() != state) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void FakeStick::runRing(std::function<void(FakeStick&)> script) {
  ring = std::thread([this, script] { script(*this); });
}

void FakeStick::stopRing() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = true;
  }
  if (ring.joinable()) ring.join();
  std::lock_guard<std::mutex> lock(mutex);
  stopRequested = false;
}

bool FakeStick::stopping() const {
  std::lock_guard<std::mutex> lock(mutex);
  return stopRequested;
}

std::vector<Message> FakeStick::acknowledgedSent() const {
  std::lock_guard<std::mutex> lock(mutex);
  return acknowledgedMessages;
}

std::vector<std::chrono::steady_clock::time_point> FakeStick::acknowledgedSentAt() const {
  std::lock_guard<std::mutex> lock(mutex);
  return acknowledgedTimes;
}

std::vector<Message> FakeStick::acknowledgedRefused() const {
  std::lock_guard<std::mutex> lock(mutex);
  return refusedMessages;
}

std::vector<Message> FakeStick::broadcastsSent() const {
  std::lock_guard<std::mutex> lock(mutex);
  return broadcastMessages;
}

std::vector<std::string> FakeStick::calls() const {
  std::lock_guard<std::mutex> lock(mutex);
  return callLog;
}

USHORT FakeStick::currentPeriod() const {
  std::lock_guard<std::mutex> lock(mutex);
  return period;
}

void FakeStick::record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex);
  callLog.push_back(call);
}

BOOL FakeStick::init(UCHAR, USHORT) { return TRUE; }
BOOL FakeStick::close() { return TRUE; }

void FakeStick::assignResponse(RESPONSE_FUNC callback, UCHAR* buffer) {
  active->responseCallback = callback;
  active->responseBuffer = buffer;
}

void FakeStick::assignChannelEvent(UCHAR, CHANNEL_EVENT_FUNC callback, UCHAR* buffer) {
  active->channelCallback = callback;
  active->channelBuffer = buffer;
}

BOOL FakeStick::unassign(UCHAR) {
  active->record("unassign");
  return TRUE;
}

BOOL FakeStick::assign(UCHAR, UCHAR, UCHAR) {
  active->record("assign");
  return TRUE;
}

BOOL FakeStick::setId(UCHAR, USHORT, UCHAR deviceType, UCHAR) {
  active->record("id " + std::to_string(deviceType));
  return TRUE;
}

BOOL FakeStick::setPeriod(UCHAR, USHORT period) {
  active->record("period " + std::to_string(period));
  std::lock_guard<std::mutex> lock(active->mutex);
  active->period = period;
  return TRUE;
}

BOOL FakeStick::setFrequency(UCHAR, UCHAR frequency) {
  active->record("frequency " + std::to_string(frequency));
  return TRUE;
}

BOOL FakeStick::setKey(UCHAR, UCHAR*) {
  active->record("key");
  return TRUE;
}

BOOL FakeStick::reset() {
  active->record("reset");
  return TRUE;
}

BOOL FakeStick::open(UCHAR) {
  active->record("open");
  return TRUE;
}

BOOL FakeStick::sendBroadcast(UCHAR, UCHAR* data) {
  Message message;
  std::copy_n(data, 8, message.begin());
  std::lock_guard<std::mutex> lock(active->mutex);
  active->broadcastMessages.push_back(message);
  return TRUE;
}

BOOL FakeStick::sendAcknowledged(UCHAR, UCHAR* data) {
  Message message;
  std::copy_n(data, 8, message.begin());
  std::function<void(FakeStick&, size_t)> action;
  size_t number = 0;
  {
    std::lock_guard<std::mutex> lock(active->mutex);
    if (!active->holding) {
      active->holding = active->strict;
      active->acknowledgedMessages.push_back(message);
      active->acknowledgedTimes.push_back(std::chrono::steady_clock::now());
      action = active->sendAction;
      number = active->acknowledgedMessages.size();
    }
  }
  if (number > 0) {
    if (action) action(*active, number);
    return TRUE;
  }
  // Reported before it is recorded: a script that waits for the refusal
  // reports the held message's outcome only after the program has seen it.
  active->response(MESG_RESPONSE_EVENT_ID, {0, MESG_ACKNOWLEDGED_DATA_ID, TRANSFER_IN_PROGRESS});
  std::lock_guard<std::mutex> lock(active->mutex);
  active->refusedMessages.push_back(message);
  return TRUE;
}

// Pauses are kept short: a hundredth of what was asked.
void FakeStick::nap(ULONG ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  active->record("nap " + std::to_string(ms));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms / 100));
}
