// What ringtool publishes over MQTT, built without a broker: the broker's
// URL, the ring's id, the state messages and Home Assistant's discovery.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "commandline.h"
#include "mqtt_messages.h"

using ringtool::BrokerAddress;

namespace {

struct UrlCase {
  const char* url;
  bool tls;
  const char* user;
  const char* host;
  int port;
  const char* prefix;
};

const UrlCase goodUrls[] = {
    {"mqtt://localhost", false, "", "localhost", 1883, "ringlink"},
    {"mqtt://127.0.0.1:1884", false, "", "127.0.0.1", 1884, "ringlink"},
    {"mqtts://broker.example.org", true, "", "broker.example.org", 8883, "ringlink"},
    {"mqtts://anna@broker:9000/home/bedroom", true, "anna", "broker", 9000, "home/bedroom"},
    {"mqtt://u_1@h-2/p", false, "u_1", "h-2", 1883, "p"},
};

TEST(MqttUrlTest, TakesEachForm) {
  for (const UrlCase& c : goodUrls) {
    BrokerAddress address;
    std::string error;
    ASSERT_TRUE(ringtool::parseBrokerUrl(c.url, address, error)) << c.url << ": " << error;
    EXPECT_EQ(address.tls, c.tls) << c.url;
    EXPECT_EQ(address.user, c.user) << c.url;
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
    EXPECT_EQ(address.prefix, c.prefix) << c.url;
  }
}

TEST(MqttUrlTest, RefusesOthers) {
  for (const char* url :
       {"", "http://host", "mqtt://", "mqtt://host:0", "mqtt://host:65536", "mqtt://host:12a",
        "mqtt://host:", "mqtt://@host", "mqtt://host/", "mqtt://host/a//b", "mqtt://host/a/",
        "mqtt://host/a+", "mqtt://host/#", "mqtt://ho st"}) {
    BrokerAddress address;
    std::string error;
    EXPECT_FALSE(ringtool::parseBrokerUrl(url, address, error)) << url;
    EXPECT_EQ(error, std::string("--mqtt needs mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://..., not '") +
                         url + "'");
  }
}

TEST(MqttUrlTest, RefusesAPassword) {
  BrokerAddress address;
  std::string error;
  EXPECT_FALSE(ringtool::parseBrokerUrl("mqtt://anna:secret@host", address, error));
  EXPECT_EQ(error, "--mqtt takes no password: give it in RINGLINK_MQTT_PASSWORD or --mqtt-password-file");
}

TEST(MqttUrlTest, NamesTheBroker) {
  BrokerAddress address;
  std::string error;
  ASSERT_TRUE(ringtool::parseBrokerUrl("mqtts://anna@broker/home", address, error));
  EXPECT_EQ(ringtool::brokerName(address), "mqtts://broker:8883");
}

TEST(MqttTopicsTest, RingIdFromTheHostAndTheStick) {
  EXPECT_EQ(ringtool::defaultRingId("bedroom-pi", 0), "bedroom-pi_stick0");
  EXPECT_EQ(ringtool::defaultRingId("pc.home.lan", 12), "pc_home_lan_stick12");
  EXPECT_EQ(ringtool::defaultRingId("", 1), "host_stick1");
  EXPECT_TRUE(ringtool::isTopicId("Ring_2-b"));
  for (const char* id : {"", "a/b", "a+", "#", "a b"}) EXPECT_FALSE(ringtool::isTopicId(id)) << id;
}

TEST(MqttTopicsTest, StateAndAvailabilityUnderThePrefix) {
  const ringtool::RingTopics topics = ringtool::ringTopics("home/bedroom", "ring1");
  EXPECT_EQ(topics.state, "home/bedroom/ring1/state");
  EXPECT_EQ(topics.availability, "home/bedroom/ring1/availability");
}

TEST(MqttStateTest, OneReadingWithItsTime) {
  const char* time = "2026-03-01T22:15:03.250+01:00";
  EXPECT_EQ(ringtool::readingMessage({786, 52, 72}, time),
            "{\"time\":\"2026-03-01T22:15:03.250+01:00\",\"sensor\":786,\"pulse_length\":52,\"hr\":72}");
  EXPECT_EQ(ringtool::readingMessage({1023, 252, 255}, time),
            "{\"time\":\"2026-03-01T22:15:03.250+01:00\",\"sensor\":1023,\"pulse_length\":252,\"hr\":null}");
}

TEST(MqttStateTest, HeartRatesThatAreNotValidAreNull) {
  const struct {
    unsigned hr;
    const char* sent;
  } cases[] = {{0, "null"}, {24, "null"}, {25, "25"}, {254, "254"}, {255, "null"}};
  for (const auto& c : cases) {
    const nlohmann::json state = nlohmann::json::parse(ringtool::readingMessage({1, 4, c.hr}, "t"));
    EXPECT_EQ(state["hr"].dump(), c.sent) << c.hr;
  }
}

TEST(MqttDiscoveryTest, ARetainedConfigurationForEachValue) {
  const auto messages = ringtool::discoveryMessages(ringtool::ringTopics("ringlink", "ring1"), "ring1");
  ASSERT_EQ(messages.size(), 3u);
  const char* names[] = {"sensor", "pulse_length", "hr"};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].topic, std::string("homeassistant/sensor/ring1/") + names[i] + "/config");
    const nlohmann::json config = nlohmann::json::parse(messages[i].payload);
    EXPECT_EQ(config["unique_id"], std::string("ringlink_ring1_") + names[i]);
    EXPECT_EQ(config["state_topic"], "ringlink/ring1/state");
    EXPECT_EQ(config["value_template"], std::string("{{ value_json.") + names[i] + " }}");
    EXPECT_EQ(config["state_class"], "measurement");
    EXPECT_EQ(config["availability_topic"], "ringlink/ring1/availability");
    EXPECT_EQ(config["expire_after"], 10);
    EXPECT_EQ(config["device"]["identifiers"], nlohmann::json::array({"ringlink_ring1"}));
    EXPECT_EQ(config["device"]["name"], "Ring ring1");
  }
  EXPECT_EQ(nlohmann::json::parse(messages[2].payload)["unit_of_measurement"], "bpm");
  EXPECT_FALSE(nlohmann::json::parse(messages[0].payload).contains("unit_of_measurement"));
}

struct UsageCase {
  std::vector<std::string> args;
  const char* error;
};

TEST(MqttCommandLineTest, UsageErrors) {
  const UsageCase cases[] = {
      {{"online", "--mqtt", "mqtt://h"}, "--mqtt goes with --follow"},
      {{"online", "--follow", "--mqtt-id", "r"},
       "--mqtt-cafile, --mqtt-password-file, --mqtt-id and --mqtt-discovery go with --mqtt"},
      {{"online", "--follow", "--mqtt", "mqtt://h", "--mqtt-id", "a/b"},
       "--mqtt-id needs letters, digits, _ and - only, not 'a/b'"},
      {{"online", "--follow", "--mqtt", "mqtt://h", "--mqtt-discovery", "no"},
       "--mqtt-discovery needs on or off, not 'no'"},
      {{"online", "--follow", "--mqtt", "tcp://h"},
       "--mqtt needs mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://..., not 'tcp://h'"},
  };
  for (const UsageCase& c : cases) {
    ringtool::CommandLine line;
    std::string error;
    EXPECT_FALSE(ringtool::parseCommandLine(c.args, line, error)) << c.args.back();
    EXPECT_EQ(error, c.error);
  }
}

TEST(MqttCommandLineTest, TakesTheSettings) {
  ringtool::CommandLine line;
  std::string error;
  ASSERT_TRUE(
      ringtool::parseCommandLine({"online", "--follow", "--mqtt", "mqtts://u@h/p", "--mqtt-cafile", "ca.pem",
                                  "--mqtt-password-file", "pw", "--mqtt-id", "r1", "--mqtt-discovery", "off"},
                                 line, error))
      << error;
  EXPECT_EQ(line.mqttUrl, "mqtts://u@h/p");
  EXPECT_EQ(line.mqttCafile, "ca.pem");
  EXPECT_EQ(line.mqttPasswordFile, "pw");
  EXPECT_EQ(line.mqttId, "r1");
  EXPECT_FALSE(line.mqttDiscovery);
}

}  // namespace
