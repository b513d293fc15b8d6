// An in-process stand-in for the ANT library: the binding's pointers are
// pointed at it, it records what the program sends, and a scripted ring
// answers from a thread of its own.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "antdefines.h"
#include "support/link_state.h"

using Message = std::array<UCHAR, 8>;

class FakeStick {
 public:
  FakeStick();  // points the binding at this stick
  ~FakeStick();
  FakeStick(const FakeStick&) = delete;
  FakeStick& operator=(const FakeStick&) = delete;

  // Writes the buffer registered for channel events and calls the callback
  // on the calling thread.
  void channelEvent(UCHAR event, std::initializer_list<UCHAR> bytes = {});
  void channelEvent(UCHAR event, const std::vector<UCHAR>& bytes);
  void response(UCHAR messageId, const std::vector<UCHAR>& bytes);

  // Ring side, for the ring thread.
  void broadcast() { channelEvent(EVENT_RX_BROADCAST, {0}); }
  void acknowledged(const Message& message);
  // The outcome of the acknowledged message that the stick holds.
  void transmitCompleted() { outcome(EVENT_TRANSFER_TX_COMPLETED); }
  void transmitFailed() { outcome(EVENT_TRANSFER_TX_FAILED); }
  void burstPacket(UCHAR channelByte) {
    channelEvent(EVENT_RX_BURST_PACKET, {channelByte, 1, 2, 3, 4, 5, 6, 7, 8});
  }
  // Broadcasts every millisecond until the program has sent acknowledged
  // message number `count` (counted from 1); false on timeout.
  bool broadcastUntilSent(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the program has sent acknowledged message number `count`; false on timeout.
  bool waitForSent(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until currentState holds the state; false on timeout.
  static bool waitForState(UCHAR state, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Runs the ring's script on a thread of its own; joined by stopRing or the destructor.
  void runRing(std::function<void(FakeStick&)> script);
  void stopRing();
  bool stopping() const;

  // As a real stick: an acknowledged message is held until its outcome, and
  // one sent meanwhile is refused with TRANSFER_IN_PROGRESS.
  void refuseWhileHolding() { strict = true; }
  // As a stick that takes a message of its own at the next outcome: the send
  // after it is refused, and the stick is free again at the outcome after.
  void holdAnotherAfterTheNextOutcome();
  // Called on the program's thread during its send of acknowledged message
  // number n (counted from 1), after the stick took it: what a fast stick and
  // ring report before the call returns.
  void duringSend(std::function<void(FakeStick&, size_t n)> action);
  // Every acknowledged message is delivered, and reported from another
  // thread, before its send call returns: as a program sees it whose thread
  // is paused right after the call. `then` runs on that thread after the
  // report: what the ring sends meanwhile.
  void deliverBeforeSendReturns(std::function<void(FakeStick&)> then = nullptr);
  std::vector<Message> acknowledgedSent() const;
  std::vector<std::chrono::steady_clock::time_point> acknowledgedSentAt() const;
  std::vector<Message> acknowledgedRefused() const;
  std::vector<Message> broadcastsSent() const;
  std::vector<std::string> calls() const;
  USHORT currentPeriod() const;

  // Entry points.
  static BOOL ANT_CALL init(UCHAR, USHORT);
  static BOOL ANT_CALL close();
  static void ANT_CALL assignResponse(RESPONSE_FUNC, UCHAR*);
  static void ANT_CALL assignChannelEvent(UCHAR, CHANNEL_EVENT_FUNC, UCHAR*);
  static BOOL ANT_CALL unassign(UCHAR);
  static BOOL ANT_CALL assign(UCHAR, UCHAR, UCHAR);
  static BOOL ANT_CALL setId(UCHAR, USHORT, UCHAR, UCHAR);
  static BOOL ANT_CALL setPeriod(UCHAR, USHORT);
  static BOOL ANT_CALL setFrequency(UCHAR, UCHAR);
  static BOOL ANT_CALL setKey(UCHAR, UCHAR*);
  static BOOL ANT_CALL reset();
  static BOOL ANT_CALL open(UCHAR);
  static BOOL ANT_CALL sendBroadcast(UCHAR, UCHAR*);
  static BOOL ANT_CALL sendAcknowledged(UCHAR, UCHAR*);
  static void ANT_CALL nap(ULONG);

 private:
  void record(const std::string& call);
  void outcome(UCHAR event);

  mutable std::mutex mutex;
  std::vector<std::string> callLog;
  std::vector<Message> acknowledgedMessages;
  std::vector<Message> broadcastMessages;
  std::vector<std::chrono::steady_clock::time_point> acknowledgedTimes;
  std::vector<Message> refusedMessages;
  bool strict = false;
  // The library calls the callbacks one at a time.
  std::mutex eventMutex;
  bool holding = false;
  bool holdAnother = false;
  std::function<void(FakeStick&, size_t)> sendAction;
  USHORT period = 0;
  bool stopRequested = false;
  std::thread ring;
  RESPONSE_FUNC responseCallback = nullptr;
  UCHAR* responseBuffer = nullptr;
  CHANNEL_EVENT_FUNC channelCallback = nullptr;
  UCHAR* channelBuffer = nullptr;
};
