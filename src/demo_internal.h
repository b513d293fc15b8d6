// What the files of the unit share behind demo.h: the link state and its
// notifications (link_state.cpp), the callbacks (callbacks.cpp), the ring
// transactions (demo_transactions.cpp) and the firmware upload (demo_upload.cpp).
#pragma once

#include <cstdio>
#include <functional>

#include "demo.h"

namespace internal {

// Number of the last ring message a transaction took (main thread).
extern ULONG ringMessagesTaken;

bool isRaised(const Flag& flag);
void lower(Flag& flag);
// Lowers a raised flag; true when it was raised. One step, so that a raise
// that comes meanwhile is either taken here, with what it announces, or stays.
bool takeFlag(Flag& flag);

struct RingMessage {
  UCHAR byte[8];
};

// Where takeRingMessage stands when it calls mailboxSeam: the flag taken and
// the message not yet read, or the message read. A seam for tests, which set
// it to deliver a message at that point; null otherwise.
enum class MailboxStep { FlagTaken, MessageRead };
extern void (*mailboxSeam)(MailboxStep step);

// Takes ackDataReceived together with the message that raised it: a message
// that comes while it is read raises the flag again, and is not taken twice.
bool takeRingMessage(RingMessage& message);
// Number of ring messages so far.
ULONG ringMessagesHeard();
// Number of ring messages that came before the last transmission completed.
ULONG ringMessagesBeforeCompletion();

// What the stick reported of an acknowledged message the program sent: its
// delivery, its failure (EVENT_TRANSFER_TX_FAILED), its refusal while the
// stick still held another (TRANSFER_IN_PROGRESS), or the channel closed.
struct TransmitOutcome {
  enum Kind : UCHAR { Completed, Failed, Refused, ChannelClosed, Overwritten };
  Kind kind;
  // Ring messages that had come when the stick reported it.
  ULONG ringMessagesBefore;
};
// Takes the next outcome reported since the last one taken, in order; false
// when there is none. Outcomes that came before clearNotifications are dropped.
bool takeTransmitOutcome(TransmitOutcome& outcome);
// Takes every outcome reported so far as seen: they belong to sends before.
void dropTransmitOutcomes();

// The burst packets that came since the last one taken. A packet whose entry
// was overwritten before it was taken is counted without its channel byte.
struct BurstPacket {
  bool known;
  UCHAR channelByte;
};
bool takeBurstPacket(BurstPacket& packet);

// The library's side of the notifications, called from the callbacks: each
// writes what it announces before it raises its flag and wakes the running
// transaction. A ring message is bytes 1..8 of the channel buffer; a burst
// packet is counted with its channel byte.
void raise(Flag& flag);
void postRingMessage(const UCHAR* bytes);
void postBurstPacket(UCHAR channelByte);
// From now on, ring messages equal to this one are no answer of the ring to
// a time limit (ringAnswers); null: every message is again.
void takeAsNoAnswer(const RingMessage* message);
// Queues what the stick reported of an acknowledged message the program sent.
void reportOutcome(TransmitOutcome::Kind kind);

// Set by the history sequence: bDisplay has the channel event handler print
// each broadcast it sends and the identity of what it receives; bDone is
// raised when the stick confirms that the channel was unassigned.
extern std::atomic<BOOL> bDone;
extern std::atomic<BOOL> bDisplay;

// Console text through the line sink: a line, or printf-formatted text
// with its own line end.
void printLine(const char* text, LineKind kind = LineKind::Detail);
#if defined(__MINGW32__)
__attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))  // the C library's printf that MinGW chose
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(LineKind kind, const char* format, ...);
// The online reading sink, when one is set.
void passOnlineReading(const OnlineReading& reading);

void sendAcknowledged(const UCHAR (&message)[8]);
// Sends the one-byte message: a command to the ring or a token to its bootloader.
void sendCommand(UCHAR command);

// How a transaction's loop paces its passes.
enum class Pacing {
  Unpaced,      // the next pass begins at once
  NapEachPass,  // ANT_Nap(0) after every pass
};

// What the loop needs of a transaction besides its state steps.
struct Transaction {
  // Its states, for its state lines; null for a transaction that prints none.
  const StateTable* stateLines;
  Pacing pacing;
};

// Moves the transaction to the state and prints the state's line.
void enterState(const Transaction& transaction, UCHAR state);
// Moves the transaction to the state that waits for the message's delivery,
// then sends it: the stick may report the delivery before this thread is
// back from the send call, and only the waiting state takes the report.
void sendInState(const Transaction& transaction, UCHAR state, const UCHAR (&message)[8]);
void sendCommandInState(const Transaction& transaction, UCHAR state, UCHAR command);

// The loop of every transaction: prints the line of state 0, then hands the
// current state to the step, pass after pass, until a pass ends the loop (the
// step returns true) or a stop is requested.
void runTransaction(const Transaction& transaction, const std::function<bool(UCHAR state)>& step);

// State 0 of the handshake: once the ring is heard, send the command and wait
// for its delivery in state 1. True when the command went out.
bool sendCommandWhenHeard(const Transaction& transaction, char command);
// State 1 of the handshake: once the command is delivered, go to the next
// state. True when it was delivered.
bool enterWhenDelivered(const Transaction& transaction, UCHAR nextState);

}  // namespace internal
