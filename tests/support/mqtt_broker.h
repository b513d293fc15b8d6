// A mosquitto broker of the test's own on 127.0.0.1, and a subscriber to
// every topic of it through libmosquitto.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/process.h"

struct mosquitto;
struct mosquitto_message;

namespace testsupport {

// Waits until done() holds or the time is up.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// A port of 127.0.0.1 that was free a moment ago.
int freePort();

// Debian's mosquitto with a configuration file in the folder given, on a
// port picked here: mosquitto 2.0 cannot pick one itself. Its log goes to
// mosquitto.log in the folder; settings are further lines of its configuration.
class TestBroker {
 public:
  TestBroker(const std::string& folder, const std::string& settings);

  // On a free port, another when the one picked was taken meanwhile; true once it answers.
  bool start();
  // On the same port as before.
  bool restart();
  // Killed, by its process id.
  void stop();
  // What the broker logged: its clients' connections and how they ended.
  std::string log() const;

  int port = 0;

 private:
  bool startOn(int chosen);

  std::string folder;
  std::string settings;
  std::unique_ptr<ChildProcess> broker;
};

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained;
  std::chrono::steady_clock::time_point received;
};

// Subscribed to every topic; keeps what comes.
class MqttSubscriber {
 public:
  struct Login {
    std::string cafile;  // TLS with these certificates; empty: none
    std::string user;
    std::string password;
  };

  explicit MqttSubscriber(int port, const Login& login = {});
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  bool ready() const { return connected; }
  void send(const std::string& topic, const std::string& payload);

  std::vector<MqttMessage> messages(const std::string& topic) const;
  std::vector<MqttMessage> messagesUnder(const std::string& prefix) const;
  bool waitFor(const std::string& topic, std::size_t count,
               std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const;
  // Until the last message of the topic is the payload.
  bool waitForPayload(const std::string& topic, const std::string& payload,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const;

 private:
  static void onConnect(mosquitto* client, void* self, int code);
  static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);

  mosquitto* client = nullptr;
  bool connected = false;
  std::atomic<bool> subscribed{false};
  mutable std::mutex mutex;
  std::vector<MqttMessage> all;
};

}  // namespace testsupport
