#include "trace.h"

#include <cerrno>
#include <cstring>

#include "messageids.h"

namespace antserial {

namespace {

struct MessageName {
  UCHAR id;
  const char* name;
};

const MessageName MESSAGE_NAMES[] = {
    {MESG_VERSION_ID, "version"},
    {MESG_RESPONSE_EVENT_ID, "channel_response"},
    {MESG_UNASSIGN_CHANNEL_ID, "unassign_channel"},
    {MESG_ASSIGN_CHANNEL_ID, "assign_channel"},
    {MESG_CHANNEL_MESG_PERIOD_ID, "channel_period"},
    {MESG_CHANNEL_SEARCH_TIMEOUT_ID, "search_timeout"},
    {MESG_CHANNEL_RADIO_FREQ_ID, "radio_frequency"},
    {MESG_NETWORK_KEY_ID, "network_key"},
    {MESG_RADIO_TX_POWER_ID, "transmit_power"},
    {MESG_RADIO_CW_MODE_ID, "cw_test"},
    {MESG_SYSTEM_RESET_ID, "system_reset"},
    {MESG_OPEN_CHANNEL_ID, "open_channel"},
    {MESG_CLOSE_CHANNEL_ID, "close_channel"},
    {MESG_REQUEST_ID, "request_message"},
    {MESG_BROADCAST_DATA_ID, "broadcast_data"},
    {MESG_ACKNOWLEDGED_DATA_ID, "acknowledged_data"},
    {MESG_BURST_DATA_ID, "burst_data"},
    {MESG_CHANNEL_ID_ID, "channel_id"},
    {MESG_CHANNEL_STATUS_ID, "channel_status"},
    {MESG_RADIO_CW_INIT_ID, "cw_init"},
    {MESG_CAPABILITIES_ID, "capabilities"},
    {MESG_ID_LIST_ADD_ID, "id_list_add"},
    {MESG_ID_LIST_CONFIG_ID, "id_list_config"},
    {MESG_OPEN_RX_SCAN_ID, "open_rx_scan"},
    {MESG_EXT_BROADCAST_DATA_ID, "extended_broadcast_data"},
    {MESG_EXT_ACKNOWLEDGED_DATA_ID, "extended_acknowledged_data"},
    {MESG_EXT_BURST_DATA_ID, "extended_burst_data"},
    {MESG_CHANNEL_RADIO_TX_POWER_ID, "channel_transmit_power"},
    {MESG_SET_LP_SEARCH_TIMEOUT_ID, "low_priority_search_timeout"},
    {MESG_SET_SERIAL_NUM_CHANNEL_ID_ID, "serial_number_channel_id"},
    {MESG_RX_EXT_MESGS_ENABLE_ID, "extended_messages"},
    {MESG_ENABLE_LED_FLASH_ID, "led"},
    {MESG_XTAL_ENABLE_ID, "crystal"},
    {MESG_STARTUP_MESG_ID, "startup"},
    {MESG_AUTO_FREQ_CONFIG_ID, "frequency_agility"},
    {MESG_PROX_SEARCH_CONFIG_ID, "proximity_search"},
    {MESG_SERIAL_ERROR_ID, "serial_error"},
    {MESG_SLEEP_ID, "sleep"},
};

std::string hex(const std::vector<UCHAR>& bytes) {
  std::string text;
  char digits[4];
  for (UCHAR byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", byte);
    text += digits;
  }
  return text;
}

}  // namespace

const char* messageName(const SerialMessage& message) {
  if (message.id == MESG_RESPONSE_EVENT_ID && message.data.size() >= 2 && message.data[1] == MESG_EVENT_ID)
    return "channel_event";
  for (const MessageName& known : MESSAGE_NAMES)
    if (known.id == message.id) return known.name;
  return "unknown";
}

std::unique_ptr<Trace> Trace::open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "cannot write the trace " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<Trace>(new Trace(path, file));
}

Trace::Trace(const std::string& path, std::FILE* file)
    : path_(path), file_(file), start_(std::chrono::steady_clock::now()) {}

Trace::~Trace() { std::fclose(file_); }

void Trace::bytesOut(const std::vector<UCHAR>& bytes) {
  MessageReader reader;
  const std::vector<SerialMessage> messages = reader.take(bytes.data(), bytes.size());
  const bool one = messages.size() == 1 && reader.dropped() == 0;
  line("out", hex(bytes) + (one ? messageName(messages.front()) : "not_a_message"));
}

void Trace::messageIn(const SerialMessage& message) {
  line("in", hex(encodeMessage(message)) + messageName(message));
}

void Trace::event(const std::string& text) { line("event", text); }

// Written at once: the trace of a run that crashed is whole up to the crash.
void Trace::line(const char* kind, const std::string& text) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(file_, "%.6f %s %s\n", elapsed.count(), kind, text.c_str());
  std::fflush(file_);
}

}  // namespace antserial
