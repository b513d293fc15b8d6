/*
 * Checks and splits a broker URL, then builds topic names and JSON by joining strings, with no
 * state kept between calls. One table of readings ties the parts together: its names are the keys
 * readingMessage writes, the fields the discovery templates pick out and a level of each
 * configuration topic. The configurations also carry the state and availability topics from
 * ringTopics, so Home Assistant finds the readings only when both sides use the same prefix and
 * id.
 */
#include "mqtt_messages.h"

#include <cctype>

#include "summary.h"

namespace ringtool {

namespace {

// The values of a reading under the names of the record's columns, without
// the reading's number, and as Home Assistant shows them.
struct ReadingValue {
  // Also a key of readingMessage and part of the unique_id, so a change here has to be made there
  // too.
  const char* name;
  const char* title;
  const char* unit;  // empty: none
  const char* icon;
};

const ReadingValue readingValues[] = {
    {"sensor", "Sensor value", "", "mdi:chart-bell-curve"},
    {"pulse_length", "Pulse length", "", "mdi:pulse"},
    {"hr", "Heart rate", "bpm", "mdi:heart-pulse"},
};

// Seconds after the last reading when Home Assistant shows a value as unavailable.
constexpr int EXPIRE_AFTER_SECONDS = 10;

bool isTopicCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
// check. "65536" is refused at the end and "00080" gives 80. The port may already be overwritten
// when the answer is false.
bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  port = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

// Levels of letters, digits, '_' and '-' between single slashes.
bool isPrefix(const std::string& prefix) {
  if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/') return false;
  // "home//ring" fails at i = 4, where one slash follows another. prefix[i + 1] stays inside the
  // text because its last character is known not to be a slash.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] == '/' ? prefix[i + 1] == '/' : !isTopicCharacter(prefix[i])) return false;
  return true;
}

// Escapes nothing: a quote or backslash in the text would break the JSON.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string discoveryConfig(const ReadingValue& value, const RingTopics& topics, const std::string& id) {
  std::string json = "{\"name\":" + quoted(value.title);
  json += ",\"unique_id\":" + quoted("ringlink_" + id + "_" + value.name);
  json += ",\"object_id\":" + quoted("ringlink_" + id + "_" + value.name);
  json += ",\"state_topic\":" + quoted(topics.state);
  // For hr this gives {{ value_json.hr }}, which Home Assistant evaluates on each state message.
  json += ",\"value_template\":" + quoted(std::string("{{ value_json.") + value.name + " }}");
  if (*value.unit) json += ",\"unit_of_measurement\":" + quoted(value.unit);
  json += ",\"state_class\":\"measurement\",\"icon\":" + quoted(value.icon);
  json += ",\"availability_topic\":" + quoted(topics.availability);
  json += ",\"expire_after\":" + std::to_string(EXPIRE_AFTER_SECONDS);
  json += ",\"device\":{\"identifiers\":[" + quoted("ringlink_" + id) + "],\"name\":" + quoted("Ring " + id) +
          ",\"model\":\"heart-rate ring\"}";
  return json + "}";
}

}  // namespace

bool parseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error) {
  // Set before any check, so that each plain return false below carries it. It stays set on
  // success as well; only the returned value tells the outcome.
  error = "--mqtt needs mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://..., not '" + url + "'";
  address = BrokerAddress{};
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    address.tls = true;
    address.port = 8883;
  } else {
    return false;
  }
  const std::size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    address.prefix = rest.substr(slash + 1);
    rest.erase(slash);
    if (!isPrefix(address.prefix)) return false;
  }
  // The last '@' ends the user, so a user name may hold one itself.
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    address.user = rest.substr(0, at);
    rest.erase(0, at + 1);
    if (address.user.empty()) return false;
    if (address.user.find(':') != std::string::npos) {
      error = "--mqtt takes no password: give it in RINGLINK_MQTT_PASSWORD or --mqtt-password-file";
      return false;
    }
  }
  const std::size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    if (!parsePort(rest.substr(colon + 1), address.port)) return false;
    rest.erase(colon);
  }
  address.host = rest;
  for (char c : address.host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  return !address.host.empty();
}

std::string brokerName(const BrokerAddress& address) {
  return std::string(address.tls ? "mqtts://" : "mqtt://") + address.host + ":" +
         std::to_string(address.port);
}

bool isTopicId(const std::string& id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!isTopicCharacter(c)) return false;
  return true;
}

std::string defaultRingId(const std::string& host, unsigned device) {
  std::string id;
  // "my.host" with device 0 becomes "my_host_stick0"; an empty name becomes "host_stick0".
  for (char c : host) id += isTopicCharacter(c) ? c : '_';
  return (id.empty() ? "host" : id) + "_stick" + std::to_string(device);
}

RingTopics ringTopics(const std::string& prefix, const std::string& id) {
  const std::string base = prefix + "/" + id + "/";
  return {base + "state", base + "availability"};
}

std::string readingMessage(const OnlineSample& sample, const std::string& time) {
  const std::string hr =
      history::isValidHeartRate(sample.currentHR) ? std::to_string(sample.currentHR) : "null";
  return "{\"time\":" + quoted(time) + ",\"sensor\":" + std::to_string(sample.currentSensor) +
         ",\"pulse_length\":" + std::to_string(sample.currentPulseLen) + ",\"hr\":" + hr + "}";
}

std::vector<TopicMessage> discoveryMessages(const RingTopics& topics, const std::string& id) {
  std::vector<TopicMessage> messages;
  for (const ReadingValue& value : readingValues)
    messages.push_back(
        {"homeassistant/sensor/" + id + "/" + value.name + "/config", discoveryConfig(value, topics, id)});
  return messages;
}

}  // namespace ringtool
