// Publishes the ring's online stream to an MQTT broker through libmosquitto:
// a state message per reading, the ring's availability (also as the last
// will) and Home Assistant's discovery configurations.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "commandline.h"
#include "demo.h"
#include "mqtt_messages.h"

struct mosquitto;
struct mosquitto_message;

namespace ringtool {

struct MqttSettings {
  BrokerAddress broker;
  std::string password;  // taken with a user only
  std::string cafile;    // mqtts: empty for the system's certificates
  std::string id;        // the ring's, in its topics
  bool discovery = true;
};

// The settings of --mqtt and the options with it; false with the reason
// when the password file cannot be read.
bool mqttSettingsOf(const CommandLine& line, MqttSettings& settings, std::string& error);

class MqttPublisher {
 public:
  explicit MqttPublisher(const MqttSettings& settings);
  // Publishes "offline" and closes the connection.
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Connects and waits for the broker to take the connection; false with
  // "MQTT broker URL: reason". From then on the library reconnects by itself.
  bool connect(std::string& error);
  // Both readings of the message, each as its own state message; dropped
  // while the broker is away. Says when the broker was lost and when it is back.
  void publish(const OnlineReading& reading, const std::string& time);

  unsigned long published() const { return sent.load(); }
  unsigned long dropped() const { return droppedReadings.load(); }

 private:
  static void onConnect(mosquitto* client, void* self, int code);
  static void onDisconnect(mosquitto* client, void* self, int code);
  static void onPublish(mosquitto* client, void* self, int messageId);
  static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);
  static void onLog(mosquitto* client, void* self, int level, const char* text);

  void announce();
  void reportConnection();
  bool startFailed(const std::string& reason, std::string& error);

  MqttSettings settings;
  RingTopics topics;
  mosquitto* client = nullptr;
  bool looping = false;

  std::atomic<bool> connected{false};
  // The broker's answer to the first connection: -1 before it, or CONNECTION_FAILED + the library's error.
  std::atomic<int> firstAnswer{-1};
  std::atomic<int> lastPublished{0};
  std::atomic<unsigned long> losses{0};
  std::atomic<unsigned long> connections{0};
  std::atomic<unsigned long> sent{0};
  std::atomic<unsigned long> droppedReadings{0};
  unsigned long lossesShown = 0;  // on the thread of publish
  unsigned long connectionsShown = 1;
  unsigned long droppedShown = 0;

  std::mutex logMutex;
  std::string firstError;  // the library's first error line
};

}  // namespace ringtool
