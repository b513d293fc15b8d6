// What the link side (demo.cpp), the ring transactions (demo_transactions.cpp)
// and the firmware upload (demo_upload.cpp) share behind demo.h.
#pragma once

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

// Takes ackDataReceived together with the message that raised it: a message
// that comes while it is read raises the flag again, and is not taken twice.
bool takeRingMessage(RingMessage& message);
// Number of ring messages so far.
ULONG ringMessagesHeard();
// Number of ring messages that came before the last transmission completed.
ULONG ringMessagesBeforeCompletion();

// The burst packets that came since the last one taken. A packet whose entry
// was overwritten before it was taken is counted without its channel byte.
struct BurstPacket {
  bool known;
  UCHAR channelByte;
};
bool takeBurstPacket(BurstPacket& packet);

void printLine(const char* text);
void printState(const char* name);

void sendAcknowledged(const UCHAR (&message)[8]);
void sendCommand(char command);

// State 0 of the handshake: once the ring is heard, send the command and wait
// for its delivery in state 1.
void sendCommandWhenHeard(char command, const char* stateOneName);
// State 1 of the handshake: once the command is delivered, go to the next state.
void enterWhenDelivered(UCHAR nextState, const char* nextStateName);

}  // namespace internal
