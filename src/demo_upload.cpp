// The firmware upload: the bootloader exchange that delivers the packet store
// to the ring. It runs on the main thread.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "demo.h"
#include "demo_internal.h"
#include "platform.h"

using namespace internal;

namespace {

constexpr UCHAR UPLOAD_WAITING_BROADCAST = 0;
constexpr UCHAR UPLOAD_WAITING_COMMAND_ACK = 1;
constexpr UCHAR UPLOAD_WAITING_BROADCAST_BOOTLOADER = 2;
constexpr UCHAR UPLOAD_WAITING_START_TOKEN_ACK = 3;
constexpr UCHAR UPLOAD_WAITING_PAGE_TOKEN = 4;
constexpr UCHAR UPLOAD_WAITING_SECTION_ACK = 5;
constexpr UCHAR UPLOAD_WAITING_PIC_ID = 6;
constexpr UCHAR UPLOAD_END_TOKEN = 7;
constexpr UCHAR UPLOAD_WAITING_END_TOKEN_ACK = 8;
constexpr UCHAR UPLOAD_END_STATE = 9;

const char* const uploadStateNames[] = {
    "UPLOAD_WAITING_BROADCAST",
    "UPLOAD_WAITING_COMMAND_ACK",
    "UPLOAD_WAITING_BROADCAST_BOOTLOADER",
    "UPLOAD_WAITING_START_TOKEN_ACK",
    "UPLOAD_WAITING_PAGE_TOKEN",
    "UPLOAD_WAITING_SECTION_ACK",
    "UPLOAD_WAITING_PIC_ID",
    "UPLOAD_END_TOKEN",
    "UPLOAD_WAITING_END_TOKEN_ACK",
    "UPLOAD_END_STATE",
};

constexpr unsigned long UPLOAD_RESEND_MS = 100;
constexpr UCHAR START_TOKEN = 0xC1;
constexpr UCHAR PIC_ID = 0x71;
constexpr UCHAR PAGE_TOKEN = 0x4B;
constexpr unsigned SECTION_BYTES = 8;
constexpr unsigned LAST_SECTION_OFFSET = 96;

const Transaction upload{uploadStateNames, Pacing::Unpaced};

const UCHAR END_TOKEN[8] = {0x95, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};

void printPacketLine(const BTPacket& packet, UCHAR currPacket) {
  const UCHAR command = packet.data[BTPacket::CommandByte];
  if (command == BTPacket::EraseCommand)
    say(LineKind::Detail, "curr packet (erase) = %u\n", currPacket);
  else if (command == BTPacket::WriteCommand)
    say(LineKind::Detail, "curr packet (write) = %u\n", currPacket);
}

// Sends the 8 bytes of the packet from offset index; the last section is
// filled up with zeros.
void sendSection(const BTPacket& packet, UCHAR index) {
  UCHAR section[SECTION_BYTES] = {0};
  for (unsigned k = 0; k < SECTION_BYTES && index + k < BTPacket::Size; ++k)
    section[k] = packet.data[index + k];
  sendAcknowledged(section);
}

using Clock = std::chrono::steady_clock;

// True, with the clock started again, when the acknowledgement of the message
// sent at sentAt stayed away for the whole wait.
bool resendDue(Clock::time_point& sentAt) {
  const Clock::time_point now = Clock::now();
  if (now - sentAt < std::chrono::milliseconds(UPLOAD_RESEND_MS)) return false;
  sentAt = now;
  return true;
}

bool sameMessage(const RingMessage& a, const RingMessage& b) {
  return std::equal(a.byte, a.byte + 8, b.byte);
}

// Ends the upload where the bootloader may have taken a section twice.
void stopUploadAtPacket(std::size_t packet, std::size_t packets) {
  say(LineKind::Problem,
      "Upload stopped in packet %zu of %zu: the ring asked for the next packet before this one was through, "
      "so its bootloader may have taken a section twice.\n",
      packet + 1, packets);
  say(LineKind::Problem,
      "The ring now holds the first %zu packets as sent; packet %zu may be rejected or written wrongly, "
      "the rest was not sent and the bootloader waits for more. Run the upload again.\n",
      packet, packet + 1);
  upload_transfer_err = UPLOAD_STOPPED;
  enterState(upload, UPLOAD_END_STATE);
}

// True when the PIC id is the expected one.
bool checkPicId(const RingMessage& message) {
  for (UCHAR b : message.byte) say(LineKind::Detail, "Received: 0x%.2x\n", b);
  if (message.byte[0] == PIC_ID) {
    printLine("pic id received correctly!");
    return true;
  }
  printLine("wrong pic id!", LineKind::Problem);
  return false;
}

// The exchange with the bootloader: where it stands in the store, and what
// the waits for the ring's answers need to know.
struct UploadExchange {
  PacketStore::const_iterator it = store.begin();
  UCHAR index = 0;
  UCHAR currPacket = 0;
  Clock::time_point sentAt;
  RingMessage picId{};
  // Ring messages that came before the first section of the current packet
  // was acknowledged: its page token and that token sent again.
  ULONG heardBeforePacket = 0;

  // One pass in the state; true when the upload ends.
  bool step(UCHAR state) {
    switch (state) {
      case UPLOAD_WAITING_BROADCAST:
        sendCommandWhenHeard(upload, 'u');
        break;
      case UPLOAD_WAITING_COMMAND_ACK:
        if (takeFlag(ackForCommandReceived)) {
          configureModule(ANT_MODE_TRANSFER);
          enterState(upload, UPLOAD_WAITING_BROADCAST_BOOTLOADER);
        }
        break;
      case UPLOAD_WAITING_BROADCAST_BOOTLOADER:
        if (takeFlag(broadcastReceived)) sendStartToken();
        break;
      case UPLOAD_WAITING_START_TOKEN_ACK:
        if (takeFlag(ackForDataReceived))
          enterState(upload, UPLOAD_WAITING_PIC_ID);
        else if (resendDue(sentAt))
          sendCommand(START_TOKEN);
        break;
      case UPLOAD_WAITING_PAGE_TOKEN:
        pageTokenStep();
        break;
      case UPLOAD_WAITING_SECTION_ACK:
        sectionAckStep();
        break;
      case UPLOAD_WAITING_PIC_ID:
        picIdStep();
        break;
      case UPLOAD_END_TOKEN:
        sendAcknowledged(END_TOKEN);
        sentAt = Clock::now();
        enterState(upload, UPLOAD_WAITING_END_TOKEN_ACK);
        break;
      case UPLOAD_WAITING_END_TOKEN_ACK:
        if (takeFlag(ackForDataReceived))
          enterState(upload, UPLOAD_END_STATE);
        else if (resendDue(sentAt))
          sendAcknowledged(END_TOKEN);
        break;
      case UPLOAD_END_STATE:
        return true;
      default:
        break;
    }
    return false;
  }

  void sendStartToken() {
    platform::sleepMilliseconds(UPLOAD_RESEND_MS);
    ringMessagesTaken = ringMessagesHeard();  // what came before the start token does not answer it
    sendCommand(START_TOKEN);
    sentAt = Clock::now();
    enterState(upload, UPLOAD_WAITING_START_TOKEN_ACK);
  }

  void picIdStep() {
    RingMessage message;
    if (!takeRingMessage(message)) return;
    picId = message;
    const bool accepted = checkPicId(message);
    upload_transfer_err = accepted ? 0 : UPLOAD_NOTHING_SENT;
    enterState(upload, accepted ? UPLOAD_WAITING_PAGE_TOKEN : UPLOAD_END_STATE);
  }

  void pageTokenStep() {
    RingMessage message;
    if (!takeRingMessage(message)) return;
    // The PIC id sent again, as the stick's acknowledgement of it was lost.
    if (it == store.begin() && sameMessage(message, picId)) return;
    printLine(message.byte[0] == PAGE_TOKEN ? "#" : "!");
    sendSection(*it, index);
    sentAt = Clock::now();
    enterState(upload, UPLOAD_WAITING_SECTION_ACK);
  }

  void sectionAckStep() {
    // Read before the flag: a message counted here came before any
    // acknowledgement that the flag does not show yet.
    const ULONG heard = ringMessagesHeard();
    if (takeFlag(ackForDataReceived)) {
      sectionAcknowledged();
    } else if (index > 0 && heard > heardBeforePacket) {
      // The ring asks for the next packet before this one is through.
      stopAtCurrentPacket();
    } else if (resendDue(sentAt)) {
      sendSection(*it, index);
    }
  }

  void sectionAcknowledged() {
    const ULONG heardBeforeAck = ringMessagesBeforeCompletion();
    if (index == 0) {
      heardBeforePacket = heardBeforeAck;
    } else if (heardBeforeAck > heardBeforePacket) {
      stopAtCurrentPacket();
      return;
    }
    index = static_cast<UCHAR>(index + SECTION_BYTES);
    if (index <= LAST_SECTION_OFFSET) {
      sendSection(*it, index);
      sentAt = Clock::now();
    } else {
      nextPacket();
    }
  }

  void nextPacket() {
    // The packet's page token, and any repeat of it, is used up.
    ringMessagesTaken = std::max(ringMessagesTaken, heardBeforePacket);
    index = 0;
    ++it;
    ++uploadPacketsDone;
    ++currPacket;
    if (it != store.end()) {
      printPacketLine(*it, currPacket);
      enterState(upload, UPLOAD_WAITING_PAGE_TOKEN);
    } else {
      enterState(upload, UPLOAD_END_TOKEN);
    }
  }

  void stopAtCurrentPacket() { stopUploadAtPacket(std::distance(store.cbegin(), it), store.size()); }
};

}  // namespace

void UploadFirmware() {
  upload_transfer_err = 0;
  uploadPacketsDone = 0;
  if (store.empty()) {
    printLine("No firmware packets to upload: load a HEX file and build its packets first.",
              LineKind::Problem);
    upload_transfer_err = UPLOAD_NOTHING_SENT;
    return;
  }
  UploadExchange exchange;
  printPacketLine(*exchange.it, exchange.currPacket);
  runTransaction(upload, [&exchange](UCHAR state) { return exchange.step(state); });
}
