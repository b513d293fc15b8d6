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

constexpr unsigned long START_TOKEN_PAUSE_MS = 100;
constexpr UCHAR START_TOKEN = 0xC1;
constexpr UCHAR PIC_ID = 0x71;
constexpr UCHAR PAGE_TOKEN = 0x4B;
constexpr unsigned SECTION_BYTES = 8;
constexpr unsigned LAST_SECTION_OFFSET = 96;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One period of the ring's transfer channel, 682/32768 s.
constexpr auto RING_PERIOD = std::chrono::microseconds(20813);
// A failed last section leaves open whether the ring missed it or took it and
// its acknowledgement was lost. Having taken it, the bootloader asks for the
// next packet in its next slot; a page token lost on the way comes again in
// the slot after. No ring message within these three periods: the section is
// sent again (sent blindly, a taken one would count as the next packet's first).
constexpr auto LAST_SECTION_WINDOW = 3 * RING_PERIOD;
// A failed end token: the bootloader, still there, is heard within a few of
// its periods (it broadcasts when it has nothing to send), and the token goes
// out again; not heard, the ring has left with its new program.
constexpr auto END_TOKEN_WINDOW = 5 * RING_PERIOD;
// A failed "u": the ring, still on the wake-up network, is heard within two of
// its periods (8070/32768 s) and the command goes out again; not heard, it
// took the command and has gone to its bootloader.
constexpr auto WAKE_UP_WINDOW = milliseconds(600);
// The stick reports the outcome of every acknowledged message within a few
// periods; none for this long means the stick or its library is gone.
constexpr auto OUTCOME_LIMIT = std::chrono::seconds(5);

const Transaction upload{&uploadStates, Pacing::Unpaced};

const UCHAR END_TOKEN[8] = {0x95, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};

void printPacketLine(const BTPacket& packet, UCHAR currPacket) {
  const UCHAR command = packet.data[BTPacket::CommandByte];
  if (command == BTPacket::EraseCommand)
    say(LineKind::Detail, "curr packet (erase) = %u\n", currPacket);
  else if (command == BTPacket::WriteCommand)
    say(LineKind::Detail, "curr packet (write) = %u\n", currPacket);
}

// The 8 bytes of the packet from offset index; the last section is filled up with zeros.
void sectionOf(const BTPacket& packet, UCHAR index, UCHAR (&section)[SECTION_BYTES]) {
  for (unsigned k = 0; k < SECTION_BYTES; ++k)
    section[k] = index + k < BTPacket::Size ? packet.data[index + k] : UCHAR{0};
}

bool sameMessage(const RingMessage& a, const RingMessage& b) {
  return std::equal(a.byte, a.byte + 8, b.byte);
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

// Positions in the store of the packet that erases page 0 and of the one that
// writes the jump there, a store without the jump taken as writing it after its
// last packet; NO_PACKET for none. Read by a signal handler.
constexpr long NO_PACKET = PageZeroPackets::NONE;
std::atomic<long> pageZeroErase{NO_PACKET};
std::atomic<long> pageZeroJump{NO_PACKET};

// Messages equal to the PIC id that came before the first page token.
ULONG picIdRepeats = 0;

void notePageZero() {
  const PageZeroPackets found = findPageZero(store);
  pageZeroErase = found.erase;
  pageZeroJump = found.jump == NO_PACKET ? static_cast<long>(store.size()) : found.jump;
}

// The acknowledged message that the stick holds for the upload, from its send
// to the outcome the stick reports: one at a time, each outcome matched to it.
class Delivery {
 public:
  enum class Result { Pending, Delivered, Failed, Free, Unmatched, ChannelClosed, NoOutcome };

  void send(const UCHAR (&message)[8]) {
    std::copy(message, message + 8, last);
    resend();
  }
  // The last message again: after its failure, or once the stick that refused it is free.
  void resend() {
    stage = Stage::Waiting;  // before the call: its outcome may come before it returns
    since = Clock::now();
    sendAcknowledged(last);
  }
  bool outstanding() const { return stage != Stage::Idle; }

  // The next outcome, with the ring messages heard when it came; Free when
  // the stick that refused the message has reported the outcome of the one it held.
  Result poll(ULONG& ringMessagesBefore) {
    TransmitOutcome outcome;
    if (!takeTransmitOutcome(outcome))
      return outstanding() && Clock::now() - since > OUTCOME_LIMIT ? Result::NoOutcome : Result::Pending;
    ringMessagesBefore = outcome.ringMessagesBefore;
    if (outcome.kind == TransmitOutcome::ChannelClosed) return Result::ChannelClosed;
    const bool refusal = outcome.kind == TransmitOutcome::Refused;
    const bool known = outcome.kind == TransmitOutcome::Completed || outcome.kind == TransmitOutcome::Failed;
    switch (stage) {
      case Stage::Waiting:
        if (refusal) {
          stage = Stage::Refused;
          since = Clock::now();
          return Result::Pending;
        }
        if (!known) return Result::Unmatched;
        stage = Stage::Idle;
        return outcome.kind == TransmitOutcome::Completed ? Result::Delivered : Result::Failed;
      case Stage::Refused:
        if (!known) return Result::Unmatched;
        stage = Stage::Idle;
        return Result::Free;
      case Stage::Idle:
        break;
    }
    return Result::Unmatched;
  }

 private:
  enum class Stage { Idle, Waiting, Refused };
  Stage stage = Stage::Idle;
  Clock::time_point since;
  UCHAR last[8] = {0};
};

const char* const DUPLICATE_SECTION =
    "the ring asked for the next packet before this one was through, so its bootloader may have taken a "
    "section twice";

const char* stopReason(Delivery::Result result) {
  switch (result) {
    case Delivery::Result::Unmatched:
      return "the stick reported an outcome for no message sent, so what the ring took cannot be told";
    case Delivery::Result::ChannelClosed:
      return "the stick closed the channel: the ring is out of reach";
    case Delivery::Result::NoOutcome:
      return "the stick reported no outcome of a message for 5 seconds";
    default:
      return DUPLICATE_SECTION;
  }
}

// Ends the upload as a failure, saying what the ring is left with.
void stopUpload(const char* reason) {
  const unsigned long packet = uploadPacketsDone.load() + 1;
  const unsigned long packets = static_cast<unsigned long>(store.size());
  if (uploadPacketsStarted.load() == 0) {
    say(LineKind::Problem, "Upload stopped before any packet was sent: %s.\n", reason);
    printLine("The ring's program memory is as it was: run the upload again.", LineKind::Problem);
  } else {
    say(LineKind::Problem, "Upload stopped in packet %lu of %lu: %s.\n", packet, packets, reason);
    say(LineKind::Problem,
        "The ring now holds the first %lu packets as sent; packet %lu may be rejected or written wrongly, "
        "the rest was not sent and the bootloader waits for more.\n",
        packet - 1, packet);
    printLine(uploadLeavesPageZeroErased()
                  ? "Page 0 is erased and its jump to the bootloader not yet written: keep the ring powered "
                    "and within reach and run the same upload again now, while its bootloader still runs."
                  : "The jump at address 0 is in place: run the upload again.",
              LineKind::Problem);
  }
  upload_transfer_err = UPLOAD_STOPPED;
  enterState(upload, UPLOAD_END_STATE);
}

// The exchange with the bootloader: where it stands in the store, and what
// the waits for the ring's answers need to know.
struct UploadExchange {
  PacketStore::const_iterator it = store.begin();
  UCHAR index = 0;
  UCHAR currPacket = 0;
  Delivery delivery;
  RingMessage picId{};
  // Ring messages that came before the first section of the current packet
  // was acknowledged: its page token and that token sent again.
  ULONG heardBeforePacket = 0;
  // A window that holds the re-send of a failed message, and when it opened.
  bool holding = false;
  Clock::time_point heldSince;
  ULONG heardWhenHeld = 0;

  // One pass in the state; true when the upload ends.
  bool step(UCHAR state) {
    if (state == UPLOAD_END_STATE) return true;
    // Read before the outcomes: a ring message counted here came before any
    // outcome that the poll does not find yet.
    const ULONG heard = ringMessagesHeard();
    ULONG before = 0;
    const Delivery::Result result = delivery.poll(before);
    // Waiting to hear the ring, with nothing sent: a search that ended closes
    // the channel, and the time limit of the caller ends the wait.
    const bool listening = state == UPLOAD_WAITING_BROADCAST || state == UPLOAD_WAITING_BROADCAST_BOOTLOADER;
    switch (result) {
      case Delivery::Result::ChannelClosed:
        if (listening) return false;
        [[fallthrough]];
      case Delivery::Result::Unmatched:
      case Delivery::Result::NoOutcome:
        if (state == UPLOAD_WAITING_END_TOKEN_ACK && result != Delivery::Result::Unmatched)
          endUnconfirmed();
        else
          stopUpload(stopReason(result));
        return false;
      case Delivery::Result::Free:
        delivery.resend();
        return false;
      default:
        break;
    }
    switch (state) {
      case UPLOAD_WAITING_BROADCAST:
        if (takeFlag(broadcastReceived)) sendCommandWhenHeard();
        break;
      case UPLOAD_WAITING_COMMAND_ACK:
        commandStep(result);
        break;
      case UPLOAD_WAITING_BROADCAST_BOOTLOADER:
        if (takeFlag(broadcastReceived)) sendStartToken();
        break;
      case UPLOAD_WAITING_START_TOKEN_ACK:
        if (result == Delivery::Result::Delivered)
          enterState(upload, UPLOAD_WAITING_PIC_ID);
        else if (result == Delivery::Result::Failed)
          delivery.resend();
        break;
      case UPLOAD_WAITING_PAGE_TOKEN:
        pageTokenStep();
        break;
      case UPLOAD_WAITING_SECTION_ACK:
        sectionStep(result, before, heard);
        break;
      case UPLOAD_WAITING_PIC_ID:
        picIdStep();
        break;
      case UPLOAD_END_TOKEN:
        delivery.send(END_TOKEN);
        enterState(upload, UPLOAD_WAITING_END_TOKEN_ACK);
        break;
      case UPLOAD_WAITING_END_TOKEN_ACK:
        endTokenStep(result);
        break;
      default:
        break;
    }
    return false;
  }

  void sendCommandWhenHeard() {
    const UCHAR command[8] = {'u', 0, 0, 0, 0, 0, 0, 0};
    delivery.send(command);
    enterState(upload, UPLOAD_WAITING_COMMAND_ACK);
  }

  void openHold() {
    holding = true;
    heldSince = Clock::now();
    heardWhenHeld = ringMessagesHeard();
    lower(broadcastReceived);
  }

  bool holdExpired(Clock::duration window) const { return Clock::now() - heldSince > window; }

  // The ring heard since the hold opened: a broadcast or a message.
  bool ringHeardMeanwhile() { return takeFlag(broadcastReceived) || ringMessagesHeard() > heardWhenHeld; }

  // A message whose failure leaves open whether the ring took it and left:
  // held for the window, sent again when the ring is heard meanwhile; the
  // ring silent all the window took it.
  template <typename Delivered, typename RingLeft>
  void heldOnFailure(Delivery::Result result, Clock::duration window, Delivered delivered,
                     RingLeft ringLeft) {
    if (result == Delivery::Result::Delivered) {
      delivered();
    } else if (result == Delivery::Result::Failed) {
      openHold();
    } else if (holding && ringHeardMeanwhile()) {
      holding = false;
      delivery.resend();
    } else if (holding && holdExpired(window)) {
      holding = false;
      ringLeft();
    }
  }

  void commandStep(Delivery::Result result) {
    const auto toBootloader = [this] { bootloaderSettings(); };
    heldOnFailure(result, WAKE_UP_WINDOW, toBootloader, toBootloader);
  }

  void bootloaderSettings() {
    configureModule(ANT_MODE_TRANSFER);
    enterState(upload, UPLOAD_WAITING_BROADCAST_BOOTLOADER);
  }

  void sendStartToken() {
    platform::sleepMilliseconds(START_TOKEN_PAUSE_MS);
    ringMessagesTaken = ringMessagesHeard();  // what came before the start token does not answer it
    const UCHAR token[8] = {START_TOKEN, 0, 0, 0, 0, 0, 0, 0};
    delivery.send(token);
    enterState(upload, UPLOAD_WAITING_START_TOKEN_ACK);
  }

  void picIdStep() {
    RingMessage message;
    if (!takeRingMessage(message)) return;
    picId = message;
    const bool accepted = checkPicId(message);
    upload_transfer_err = accepted ? 0 : UPLOAD_NOTHING_SENT;
    if (accepted) takeAsNoAnswer(&picId);
    enterState(upload, accepted ? UPLOAD_WAITING_PAGE_TOKEN : UPLOAD_END_STATE);
  }

  void pageTokenStep() {
    RingMessage message;
    if (!takeRingMessage(message)) return;
    // Before the first page token, the PIC id sent again: the stick's
    // acknowledgement of it was lost, however long ago it came.
    if (uploadPacketsStarted.load() == 0 && sameMessage(message, picId)) {
      ++picIdRepeats;
      return;
    }
    takeAsNoAnswer(nullptr);
    if (message.byte[0] == PAGE_TOKEN) {
      printLine("#");
    } else {
      printLine("!");
      ++unexpectedPageTokens[message.byte[0]];
    }
    ++uploadPacketsStarted;
    sendSection();
    enterState(upload, UPLOAD_WAITING_SECTION_ACK);
  }

  void sendSection() {
    UCHAR section[SECTION_BYTES];
    sectionOf(*it, index, section);
    delivery.send(section);
  }

  void sectionStep(Delivery::Result result, ULONG before, ULONG heard) {
    if (result == Delivery::Result::Delivered || result == Delivery::Result::Failed) {
      // Each outcome after the packet's first section came before any page
      // token for the next packet, unless the ring had 13 messages already.
      if (index > 0 && before > heardBeforePacket) {
        stopUpload(DUPLICATE_SECTION);
      } else if (result == Delivery::Result::Delivered) {
        sectionDelivered(before);
      } else if (index < LAST_SECTION_OFFSET) {
        delivery.resend();
      } else {
        openHold();
      }
    } else if (holding) {
      lastSectionHeld();
    } else if (index > 0 && delivery.outstanding() && heard > heardBeforePacket) {
      stopUpload(DUPLICATE_SECTION);
    }
  }

  void lastSectionHeld() {
    if (ringMessagesHeard() > heardBeforePacket) {
      // The bootloader asks for the next packet: it has this one.
      holding = false;
      nextPacket();
    } else if (holdExpired(LAST_SECTION_WINDOW)) {
      holding = false;
      delivery.resend();
    }
  }

  void sectionDelivered(ULONG before) {
    if (index == 0) heardBeforePacket = before;
    index = static_cast<UCHAR>(index + SECTION_BYTES);
    if (index <= LAST_SECTION_OFFSET)
      sendSection();
    else
      nextPacket();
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

  void endTokenStep(Delivery::Result result) {
    heldOnFailure(
        result, END_TOKEN_WINDOW, [] { enterState(upload, UPLOAD_END_STATE); }, [this] { endUnconfirmed(); });
  }

  void endUnconfirmed() {
    printLine(
        "The ring did not confirm the end token: every packet went through, and the ring has most likely "
        "left its bootloader for the new program.",
        LineKind::Problem);
    upload_transfer_err = UPLOAD_END_UNCONFIRMED;
    enterState(upload, UPLOAD_END_STATE);
  }
};

}  // namespace

PageZeroPackets findPageZero(const PacketStore& packets) {
  PageZeroPackets found;
  long position = 0;
  for (const BTPacket& packet : packets) {
    if (packet.getAddress() == 0) (packet.isErase() ? found.erase : found.jump) = position;
    ++position;
  }
  return found;
}

bool uploadLeavesPageZeroErased() {
  const long erase = pageZeroErase.load();
  return erase != NO_PACKET && static_cast<long>(uploadPacketsStarted.load()) > erase &&
         static_cast<long>(uploadPacketsDone.load()) <= pageZeroJump.load();
}

void UploadFirmware() {
  upload_transfer_err = 0;
  uploadPacketsDone = 0;
  uploadPacketsStarted = 0;
  picIdRepeats = 0;
  unexpectedPageTokens.clear();
  if (store.empty()) {
    printLine("No firmware packets to upload: load a HEX file and build its packets first.",
              LineKind::Problem);
    upload_transfer_err = UPLOAD_NOTHING_SENT;
    return;
  }
  notePageZero();
  dropTransmitOutcomes();  // what the stick reports of earlier sends answers none of this upload's
  UploadExchange exchange;
  printPacketLine(*exchange.it, exchange.currPacket);
  runTransaction(upload, [&exchange](UCHAR state) { return exchange.step(state); });
  takeAsNoAnswer(nullptr);
}

UploadResult uploadFirmware() {
  UploadFirmware();
  return {upload_transfer_err,
          configurationRefused,
          uploadPacketsDone.load(),
          uploadPacketsStarted.load(),
          uploadLeavesPageZeroErased(),
          unexpectedPageTokens,
          picIdRepeats};
}
