// The states of the ring transactions: for each transaction one list, where
// every state is written once with its value. Its name is its constant's and
// the one its state line prints ("Current state = NAME").
#pragma once

#include <cstddef>
#include <cstdint>

// A state of a ring transaction: its value in currentState and its name.
struct RingState {
  std::uint8_t value;
  const char* name;
};

// The states of one transaction. A value that it does not use has no entry.
class StateTable {
 public:
  template <std::size_t N>
  constexpr explicit StateTable(const RingState (&states)[N]) : first_(states), end_(states + N) {}

  // The name of the state of this value; null when the transaction has none.
  constexpr const char* nameOf(std::uint8_t value) const {
    for (const RingState* state = first_; state != end_; ++state)
      if (state->value == value) return state->name;
    return nullptr;
  }

 private:
  const RingState* first_;
  const RingState* end_;
};

// Each list gives its states as STATE(NAME, value).

// The history command phase on the wake-up network; it prints no state lines.
#define RING_HISTORY_COMMAND_STATES(STATE) \
  STATE(COMMAND_WAITING_RING, 0)           \
  STATE(COMMAND_WAITING_DELIVERY, 1)

// The history downloads: the plain one goes from the command's delivery to
// the sections and prints no state lines, the burst download to the packets.
// The channel event handler ends the plain one when the sections show a gap.
#define RING_HISTORY_STATES(STATE)       \
  STATE(HISTORY_WAITING_BROADCAST, 0)    \
  STATE(HISTORY_WAITING_COMMAND_ACK, 1)  \
  STATE(HISTORY_WAITING_BURST_PACKET, 2) \
  STATE(HISTORY_WAITING_SECTION, 3)      \
  STATE(HISTORY_END_STATE, 4)

#define RING_ONLINE_STATES(STATE)          \
  STATE(GET_ONLINE_WAITING_BROADCAST, 0)   \
  STATE(GET_ONLINE_WAITING_COMMAND_ACK, 1) \
  STATE(GET_ONLINE_WAITING_DATA_PACKET, 2) \
  STATE(GET_ONLINE_END_STATE, 3)

#define RING_STOP_ONLINE_STATES(STATE)      \
  STATE(STOP_ONLINE_WAITING_BROADCAST, 0)   \
  STATE(STOP_ONLINE_WAITING_COMMAND_ACK, 1) \
  STATE(STOP_ONLINE_END_STATE, 3)

#define RING_SET_PARAMETERS_STATES(STATE)      \
  STATE(SET_PARAMETERS_WAITING_BROADCAST, 0)   \
  STATE(SET_PARAMETERS_WAITING_COMMAND_ACK, 1) \
  STATE(SET_PARAMETERS_WAITING_DATA_ACK, 2)    \
  STATE(SET_PARAMETERS_END_STATE, 3)

#define RING_GET_PARAMETERS_STATES(STATE)      \
  STATE(GET_PARAMETERS_WAITING_BROADCAST, 0)   \
  STATE(GET_PARAMETERS_WAITING_COMMAND_ACK, 1) \
  STATE(GET_PARAMETERS_WAITING_DATA_PACKET, 2) \
  STATE(GET_PARAMETERS_END_STATE, 3)

#define RING_UPLOAD_STATES(STATE)               \
  STATE(UPLOAD_WAITING_BROADCAST, 0)            \
  STATE(UPLOAD_WAITING_COMMAND_ACK, 1)          \
  STATE(UPLOAD_WAITING_BROADCAST_BOOTLOADER, 2) \
  STATE(UPLOAD_WAITING_START_TOKEN_ACK, 3)      \
  STATE(UPLOAD_WAITING_PAGE_TOKEN, 4)           \
  STATE(UPLOAD_WAITING_SECTION_ACK, 5)          \
  STATE(UPLOAD_WAITING_PIC_ID, 6)               \
  STATE(UPLOAD_END_TOKEN, 7)                    \
  STATE(UPLOAD_WAITING_END_TOKEN_ACK, 8)        \
  STATE(UPLOAD_END_STATE, 9)

// A list's constants, one per state, and its table.
#define RING_STATE_VALUE(NAME, value) constexpr std::uint8_t NAME = value;
#define RING_STATE_ENTRY(NAME, value) RingState{value, #NAME},
#define RING_STATE_TABLE(table, STATES)                                     \
  STATES(RING_STATE_VALUE)                                                  \
  inline constexpr RingState table##Entries[] = {STATES(RING_STATE_ENTRY)}; \
  inline constexpr StateTable table{table##Entries};

RING_STATE_TABLE(historyCommandStates, RING_HISTORY_COMMAND_STATES)
RING_STATE_TABLE(historyStates, RING_HISTORY_STATES)
RING_STATE_TABLE(onlineStates, RING_ONLINE_STATES)
RING_STATE_TABLE(stopOnlineStates, RING_STOP_ONLINE_STATES)
RING_STATE_TABLE(setParametersStates, RING_SET_PARAMETERS_STATES)
RING_STATE_TABLE(getParametersStates, RING_GET_PARAMETERS_STATES)
RING_STATE_TABLE(uploadStates, RING_UPLOAD_STATES)

#undef RING_STATE_TABLE
#undef RING_STATE_ENTRY
#undef RING_STATE_VALUE
#undef RING_UPLOAD_STATES
#undef RING_GET_PARAMETERS_STATES
#undef RING_SET_PARAMETERS_STATES
#undef RING_STOP_ONLINE_STATES
#undef RING_ONLINE_STATES
#undef RING_HISTORY_STATES
#undef RING_HISTORY_COMMAND_STATES
