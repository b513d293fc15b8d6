// ringtool online --follow --mqtt against a mosquitto broker of the test's
// own on 127.0.0.1, read back through libmosquitto.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/mqtt_broker.h"
#include "support/process.h"

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testsupport::TestBroker;
using Subscriber = testsupport::MqttSubscriber;
using Message = testsupport::MqttMessage;
using namespace std::chrono_literals;

namespace {

// Two online messages the simulated ring sends in turn: sample 1 of the
// first is sensor 786, pulse length 52, heart rate 72; the second is all
// 0xFF: heart rates of 255, not valid.
const char* const TWO_MESSAGES = "speed=20 online=123748FFFE3C1027,FFFFFFFFFFFFFFFF";

const char* const STATE = "test/ring1/state";
const char* const AVAILABILITY = "test/ring1/availability";

class MqttBrokerTest : public testing::Test {
 protected:
  std::vector<std::string> follow(const std::string& url, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args{RINGTOOL_PROGRAM, "online", "--follow", "--mqtt", url,
                                  "--mqtt-id",      "ring1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string url(const TestBroker& broker, const std::string& scheme = "mqtt",
                  const std::string& user = "") const {
    return scheme + "://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(broker.port) +
           "/test";
  }
  std::map<std::string, std::string> simulation(const std::map<std::string, std::string>& more = {}) const {
    std::map<std::string, std::string> environment{{"ANTSIM", TWO_MESSAGES}};
    for (const auto& [name, value] : more) environment[name] = value;
    return environment;
  }
  // Ends the run with Enter, as a user does.
  testsupport::ProcessResult stop(testsupport::ChildProcess& child) const {
    child.write("\n");
    return child.finish(30s);
  }

  testsupport::TempDir dir;
};

// A broker that takes anyone, and a subscriber to it from the start.
class MqttOpenBrokerTest : public MqttBrokerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker.start());
    subscriber = std::make_unique<Subscriber>(broker.port);
    ASSERT_TRUE(subscriber->ready());
  }

  TestBroker broker{dir.path(), "allow_anonymous true\n"};
  std::unique_ptr<Subscriber> subscriber;
};

// The broker logged the run's connection closed as the protocol closes it, not dropped.
void expectCleanDisconnect(const TestBroker& broker) {
  const std::string log = broker.log();
  EXPECT_TRUE(std::regex_search(log, std::regex("Client ringtool-[0-9]+-[0-9a-f]{8} disconnected\\.\n")))
      << log;
  EXPECT_FALSE(std::regex_search(log, std::regex("Client ringtool-[^ ]+ closed its connection"))) << log;
}

// The simulated stick's report, written when its session ends.
bool stickClosed(const testsupport::TempDir& dir) {
  return testsupport::readFile(dir.file("stick.txt")).find("closed=1\n") != std::string::npos;
}

// The state message of a reading of the record's object: its time, and the
// values of sample 1 or 2 under the record's names without the number.
json stateOfRecord(const json& record, const std::string& sample) {
  const unsigned hr = record["hr_" + sample];
  return {{"time", record["time"]},
          {"sensor", record["sensor_" + sample]},
          {"pulse_length", record["pulse_length_" + sample]},
          {"hr", hr == 255 ? json(nullptr) : json(hr)}};
}

TEST_F(MqttOpenBrokerTest, StateMessagesEqualTheRecord) {
  testsupport::ChildProcess child(follow(url(broker), {"--record", "r.jsonl", "--format", "jsonl"}),
                                  dir.path(), simulation());
  ASSERT_TRUE(subscriber->waitFor(STATE, 8));
  const testsupport::ProcessResult result = stop(child);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  ASSERT_TRUE(subscriber->waitForPayload(AVAILABILITY, "offline"));

  const std::vector<std::string> records = testsupport::readLines(dir.file("r.jsonl"));
  const std::vector<Message> states = subscriber->messages(STATE);
  ASSERT_EQ(states.size(), 2 * records.size());
  EXPECT_THAT(result.output,
              HasSubstr("MQTT: " + std::to_string(states.size()) + " readings published, 0 dropped.\n"));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json record = json::parse(records[i]);
    EXPECT_EQ(json::parse(states[2 * i].payload), stateOfRecord(record, "1")) << states[2 * i].payload;
    EXPECT_EQ(json::parse(states[2 * i + 1].payload), stateOfRecord(record, "2"))
        << states[2 * i + 1].payload;
    EXPECT_FALSE(states[2 * i].retained);
  }
  // The first message as the ring sent it, and its all-0xFF neighbour.
  std::vector<json> sent;
  for (std::size_t i = 0; i < 4; ++i) sent.push_back(json::parse(states[i].payload));
  const std::size_t first = sent[0]["sensor"] == 786 ? 0 : 2;
  EXPECT_EQ(sent[first]["pulse_length"], 52);
  EXPECT_EQ(sent[first]["hr"], 72);
  EXPECT_EQ(sent[first + 1]["sensor"], 767);
  EXPECT_EQ(sent[first + 1]["hr"], 60);
  EXPECT_EQ(sent[2 - first]["sensor"], 1023);
  EXPECT_TRUE(sent[2 - first]["hr"].is_null());
}

TEST_F(MqttOpenBrokerTest, AnnouncesTheRingToHomeAssistant) {
  testsupport::ChildProcess child(follow(url(broker)), dir.path(), simulation());
  ASSERT_TRUE(subscriber->waitFor(STATE, 2));
  // Retained: a subscriber that comes later has them.
  Subscriber later(broker.port);
  ASSERT_TRUE(later.waitFor("homeassistant/sensor/ring1/hr/config", 1));
  const std::vector<Message> configs = later.messagesUnder("homeassistant/sensor/ring1/");
  ASSERT_EQ(configs.size(), 3u);
  for (const Message& config : configs) {
    EXPECT_TRUE(config.retained) << config.topic;
    const json fields = json::parse(config.payload);
    EXPECT_EQ(fields["state_topic"], STATE);
    EXPECT_EQ(fields["availability_topic"], AVAILABILITY);
    EXPECT_EQ(fields["state_class"], "measurement");
    EXPECT_EQ(fields["device"]["identifiers"][0], "ringlink_ring1");
  }
  const json hr = json::parse(later.messages("homeassistant/sensor/ring1/hr/config")[0].payload);
  EXPECT_EQ(hr["unit_of_measurement"], "bpm");
  EXPECT_EQ(hr["value_template"], "{{ value_json.hr }}");
  EXPECT_EQ(hr["unique_id"], "ringlink_ring1_hr");
  ASSERT_TRUE(later.waitFor(AVAILABILITY, 1));
  EXPECT_TRUE(later.messages(AVAILABILITY)[0].retained);
  EXPECT_EQ(later.messages(AVAILABILITY)[0].payload, "online");

  // Home Assistant started again: the configurations once more.
  later.send("homeassistant/status", "online");
  EXPECT_TRUE(later.waitFor("homeassistant/sensor/ring1/hr/config", 2));
  const testsupport::ProcessResult result = stop(child);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(later.waitForPayload(AVAILABILITY, "offline"));
}

TEST_F(MqttOpenBrokerTest, DiscoveryOffSendsNoConfigurations) {
  testsupport::ChildProcess child(follow(url(broker), {"--mqtt-discovery", "off"}), dir.path(), simulation());
  ASSERT_TRUE(subscriber->waitFor(STATE, 2));
  subscriber->send("homeassistant/status", "online");
  ASSERT_TRUE(subscriber->waitFor("homeassistant/status", 1));
  ASSERT_TRUE(subscriber->waitFor(STATE, subscriber->messages(STATE).size() + 4));  // had time to answer
  const testsupport::ProcessResult result = stop(child);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(subscriber->messagesUnder("homeassistant/sensor/").empty());
  EXPECT_TRUE(subscriber->waitForPayload(AVAILABILITY, "offline"));
}

TEST_F(MqttOpenBrokerTest, KilledPublisherLeavesItsWillOffline) {
  testsupport::ChildProcess child(follow(url(broker)), dir.path(), simulation());
  ASSERT_TRUE(subscriber->waitFor(STATE, 2));
  ASSERT_EQ(subscriber->messages(AVAILABILITY).back().payload, "online");
  child.kill();
  EXPECT_TRUE(subscriber->waitForPayload(AVAILABILITY, "offline"));
}

TEST_F(MqttBrokerTest, NoBrokerEndsTheRunBeforeTheStickIsOpened) {
  const int port = testsupport::freePort();
  const std::string broker = "mqtt://127.0.0.1:" + std::to_string(port);
  const testsupport::ProcessResult result =
      testsupport::runProcess(follow(broker + "/test", {"--verbose"}), dir.path(), "", 30s, simulation());
  EXPECT_EQ(result.exitCode, 10);
  EXPECT_EQ(result.errors, "ringtool: MQTT broker " + broker + ": cannot connect: Connection refused\n");
  EXPECT_THAT(result.output, Not(HasSubstr("Configuring the module")));
}

// Ctrl-C: "offline" published, the connection closed, the stick closed.
TEST_F(MqttOpenBrokerTest, CtrlCPublishesOfflineAndDisconnects) {
  testsupport::ChildProcess child(follow(url(broker)), dir.path(),
                                  simulation({{"ANTSIM", std::string(TWO_MESSAGES) + " stats=stick.txt"}}));
  ASSERT_TRUE(subscriber->waitFor(STATE, 2));
  child.interrupt();
  const testsupport::ProcessResult result = child.finish(30s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_THAT(result.output, HasSubstr(" readings published, 0 dropped.\n"));
  EXPECT_TRUE(subscriber->waitForPayload(AVAILABILITY, "offline"));
  expectCleanDisconnect(broker);
  EXPECT_TRUE(stickClosed(dir));
}

// The ring's online data stopped by a stop-online through another stick
// after six messages: the run ends at its time limit with status 6, and ends
// as after Ctrl-C.
TEST_F(MqttOpenBrokerTest, StopOnlineEndsTheRunAtItsTimeLimit) {
  const std::string stopped = std::string(TWO_MESSAGES) + " onlinestopafter=6 stats=stick.txt";
  const testsupport::ProcessResult result = testsupport::runProcess(
      follow(url(broker), {"--timeout", "1"}), dir.path(), "", 30s, simulation({{"ANTSIM", stopped}}));
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_EQ(result.errors, "ringtool: no answer from the ring for 1 seconds: the online data stopped\n");
  EXPECT_THAT(result.output, HasSubstr("MQTT: 12 readings published, 0 dropped.\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("Stopped following")));
  ASSERT_TRUE(subscriber->waitForPayload(AVAILABILITY, "offline"));
  EXPECT_EQ(subscriber->messages(STATE).size(), 12u);
  expectCleanDisconnect(broker);
  EXPECT_TRUE(stickClosed(dir));
  // Retained: a subscriber that comes later has it.
  Subscriber later(broker.port);
  ASSERT_TRUE(later.waitFor(AVAILABILITY, 1));
  const Message availability = later.messages(AVAILABILITY).back();
  EXPECT_EQ(availability.payload, "offline");
  EXPECT_TRUE(availability.retained);
}

// The broker gone for 5 s while the ring streams on: one line when it is
// lost, one when it is back, and the readings meanwhile dropped.
TEST_F(MqttBrokerTest, BrokerLostAndBackSlow) {
  TestBroker broker(dir.path(), "allow_anonymous true\n");
  ASSERT_TRUE(broker.start());
  testsupport::ChildProcess child(follow(url(broker)), dir.path(), simulation());
  {
    Subscriber before(broker.port);
    ASSERT_TRUE(before.waitFor(STATE, 2));
  }
  broker.stop();
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(broker.restart());
  Subscriber after(broker.port);
  ASSERT_TRUE(after.ready());
  EXPECT_TRUE(after.waitFor(STATE, 2, 60000ms)) << "nothing published after the broker came back";
  EXPECT_TRUE(after.waitFor("homeassistant/sensor/ring1/hr/config", 1)) << "no discovery after reconnecting";
  EXPECT_FALSE(child.waitFor(0ms)) << "the run ended with the broker";
  const testsupport::ProcessResult result = stop(child);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::string name = "MQTT broker mqtt://127.0.0.1:" + std::to_string(broker.port);
  EXPECT_EQ(result.errors, "ringtool: " + name + " lost: readings are dropped until it is back\n");
  std::smatch back;
  ASSERT_TRUE(std::regex_search(result.output, back,
                                std::regex(name + " back: ([0-9]+) readings dropped while it was away\n")))
      << result.output;
  EXPECT_GT(std::stoul(back[1]), 0u);
  EXPECT_THAT(result.output, HasSubstr(" readings published, " + back[1].str() + " dropped.\n"));
}

// A certificate for 127.0.0.1, signed by itself, and its key.
bool makeCertificate(const testsupport::TempDir& dir, const std::string& name) {
  const testsupport::ProcessResult made = testsupport::runProcess(
      {OPENSSL_PROGRAM, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", name + "-key.pem", "-out", name + ".pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
       "subjectAltName=IP:127.0.0.1"},
      dir.path(), "", 30s);
  return made.exitCode == 0;
}

TEST_F(MqttBrokerTest, TlsWithTheCertificateGiven) {
  ASSERT_TRUE(makeCertificate(dir, "server"));
  ASSERT_TRUE(makeCertificate(dir, "other"));
  TestBroker broker(dir.path(), "allow_anonymous true\ncertfile " + dir.file("server.pem") + "\nkeyfile " +
                                    dir.file("server-key.pem") + "\n");
  ASSERT_TRUE(broker.start());
  Subscriber subscriber(broker.port, {dir.file("server.pem"), "", ""});
  ASSERT_TRUE(subscriber.ready());
  testsupport::ChildProcess child(follow(url(broker, "mqtts"), {"--mqtt-cafile", "server.pem"}), dir.path(),
                                  simulation());
  EXPECT_TRUE(subscriber.waitFor(STATE, 2));
  const testsupport::ProcessResult result = stop(child);
  EXPECT_EQ(result.exitCode, 0) << result.errors;

  // Another certificate than the broker's: refused, with the reason.
  const testsupport::ProcessResult refused =
      testsupport::runProcess(follow(url(broker, "mqtts"), {"--mqtt-cafile", "other.pem", "--verbose"}),
                              dir.path(), "", 30s, simulation());
  EXPECT_EQ(refused.exitCode, 10);
  EXPECT_EQ(refused.errors,
            "ringtool: MQTT broker mqtts://127.0.0.1:" + std::to_string(broker.port) +
                ": cannot connect: A TLS error occurred. (OpenSSL Error[0]: error:0A000086:SSL "
                "routines::certificate verify failed)\n");
  EXPECT_THAT(refused.output, Not(HasSubstr("Configuring the module")));
}

// The broker takes the user anna with the password s3cret only.
class MqttLoginTest : public MqttBrokerTest {
 protected:
  void SetUp() override {
    const testsupport::ProcessResult made = testsupport::runProcess(
        {MOSQUITTO_PASSWD, "-c", "-b", "passwords", "anna", "s3cret"}, dir.path(), "", 30s);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    broker = std::make_unique<TestBroker>(
        dir.path(), "allow_anonymous false\npassword_file " + dir.file("passwords") + "\n");
    ASSERT_TRUE(broker->start());
    std::ofstream(dir.file("right")) << "s3cret\n";
    std::ofstream(dir.file("wrong")) << "secret\n";
  }

  std::unique_ptr<TestBroker> broker;
};

// The command line of the running process, its arguments joined by spaces.
std::string commandLineOf(const std::string& part) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string line = testsupport::readFile(entry.path().string() + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(part) != std::string::npos && line.find(RINGTOOL_PROGRAM) == 0) return line;
  }
  return "";
}

TEST_F(MqttLoginTest, PasswordFromTheEnvironmentOrAFile) {
  Subscriber subscriber(broker->port, {"", "anna", "s3cret"});
  ASSERT_TRUE(subscriber.ready());
  const std::string user = url(*broker, "mqtt", "anna");
  const struct {
    std::vector<std::string> options;
    std::map<std::string, std::string> environment;
  } cases[] = {{{}, {{"RINGLINK_MQTT_PASSWORD", "s3cret"}}},
               {{"--mqtt-password-file", "right"}, {{"RINGLINK_MQTT_PASSWORD", "secret"}}}};
  for (const auto& c : cases) {
    const std::size_t before = subscriber.messages(STATE).size();
    testsupport::ChildProcess child(follow(user, c.options), dir.path(), simulation(c.environment));
    ASSERT_TRUE(subscriber.waitFor(STATE, before + 2));
    const std::string seen = commandLineOf(user);
    EXPECT_THAT(seen, HasSubstr(user));
    EXPECT_THAT(seen, Not(HasSubstr("s3cret")));
    const testsupport::ProcessResult result = stop(child);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
  }
}

TEST_F(MqttLoginTest, WrongPasswordOrNoneRefused) {
  const std::string refused = "ringtool: MQTT broker mqtt://127.0.0.1:" + std::to_string(broker->port) +
                              ": refused: Connection Refused: not authorised.\n";
  const struct {
    std::string user;
    std::vector<std::string> options;
    std::map<std::string, std::string> environment;
  } cases[] = {{"anna", {}, {{"RINGLINK_MQTT_PASSWORD", "secret"}}},
               {"anna", {"--mqtt-password-file", "wrong"}, {{"RINGLINK_MQTT_PASSWORD", "s3cret"}}},
               {"anna", {}, {}},
               {"", {}, {{"RINGLINK_MQTT_PASSWORD", "s3cret"}}}};
  for (const auto& c : cases) {
    const testsupport::ProcessResult result = testsupport::runProcess(
        follow(url(*broker, "mqtt", c.user), c.options), dir.path(), "", 30s, simulation(c.environment));
    EXPECT_EQ(result.exitCode, 10) << c.user;
    EXPECT_EQ(result.errors, refused);
  }
}

TEST_F(MqttLoginTest, PasswordFileThatCannotBeRead) {
  const testsupport::ProcessResult result =
      testsupport::runProcess(follow(url(*broker, "mqtt", "anna"), {"--mqtt-password-file", "missing"}),
                              dir.path(), "", 30s, simulation());
  EXPECT_EQ(result.exitCode, 10);
  EXPECT_EQ(result.errors,
            "ringtool: cannot read the MQTT password from missing: No such file or directory\n");
}

}  // namespace
