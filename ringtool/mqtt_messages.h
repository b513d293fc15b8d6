// What ringtool publishes over MQTT: the broker's address from its URL, the
// topics of a ring, one JSON message per reading and the retained discovery
// configurations of Home Assistant. No connection here.
#pragma once

#include <string>
#include <vector>

#include "demo.h"

namespace ringtool {

// mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://...
struct BrokerAddress {
  bool tls = false;
  std::string user;  // empty: none
  std::string host;
  int port = 1883;
  std::string prefix = "ringlink";
};

// False with the reason when the URL is not one of the forms above.
bool parseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error);
// "mqtt://HOST:PORT" or "mqtts://HOST:PORT", as the console names the broker.
std::string brokerName(const BrokerAddress& address);

// Letters, digits, '_' and '-': what an id may hold in a topic and a unique_id.
bool isTopicId(const std::string& id);
// The ring's id when none is given: the host's name, each character other than
// those of isTopicId made '_', and the stick's device number, "HOST_stickN".
std::string defaultRingId(const std::string& host, unsigned device);

// Home Assistant announces itself there with "online".
constexpr const char* HOME_ASSISTANT_STATUS = "homeassistant/status";

struct RingTopics {
  std::string state;         // PREFIX/ID/state: one reading a message
  std::string availability;  // PREFIX/ID/availability: "online" or "offline", retained
};
RingTopics ringTopics(const std::string& prefix, const std::string& id);

// {"time":"...","sensor":786,"pulse_length":52,"hr":72}; a heart rate that
// is not valid is null.
std::string readingMessage(const OnlineSample& sample, const std::string& time);

struct TopicMessage {
  std::string topic;
  std::string payload;
};
// One retained configuration a value of the readings, under
// homeassistant/sensor/ID/VALUE/config.
std::vector<TopicMessage> discoveryMessages(const RingTopics& topics, const std::string& id);

}  // namespace ringtool
