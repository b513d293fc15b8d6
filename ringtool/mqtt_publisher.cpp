/*
 * Keeps one libmosquitto client connected and sends the readings through it from two threads. The
 * caller's thread runs connect, publish and the destructor; the library's thread, started in
 * connect, runs the callbacks. They meet in atomics: onConnect, onDisconnect and onPublish record
 * what happened, while connect and the destructor poll for it and publish turns it into console
 * lines. Only the first error text needs a mutex. connect has to succeed before publish can send
 * anything, and each later connection repeats the announcements without the caller's help.
 */
#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "output.h"

namespace ringtool {

namespace {

// By the MQTT standard a broker that hears nothing for one and a half times this, about 22
// seconds, gives the client up and publishes its last will.
constexpr int KEEPALIVE_SECONDS = 15;
constexpr unsigned FIRST_RECONNECT_DELAY_SECONDS = 1;
constexpr unsigned LONGEST_RECONNECT_DELAY_SECONDS = 30;
constexpr auto CONNECT_WAIT = std::chrono::seconds(10);
constexpr auto OFFLINE_WAIT = std::chrono::seconds(3);
// Added to the library's error when the first connection failed before the broker answered.
constexpr int CONNECTION_FAILED = 1000;
constexpr int QOS_AT_MOST_ONCE = 0;
constexpr int QOS_AT_LEAST_ONCE = 1;

// "ringtool-PID-RANDOM": no two runs share it, and the broker drops neither for the other.
std::string runClientId() {
  std::random_device random;
  char id[64];
  std::snprintf(id, sizeof id, "ringtool-%ld-%08x", static_cast<long>(getpid()), random());
  return id;
}

// Waits until done() holds or the time is up.
template <typename Done>
bool waitUntil(Done done, std::chrono::steady_clock::duration limit) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// messageId receives the number the library gives the message, the same one onPublish gets later.
int publishText(mosquitto* client, const std::string& topic, const std::string& payload, int qos, bool retain,
                int* messageId = nullptr) {
  return mosquitto_publish(client, messageId, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                           qos, retain);
}

std::string hostName() {
  // Zeroed and offered one byte short, so that a name cut to fit still ends in a null character.
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

}  // namespace

bool mqttSettingsOf(const CommandLine& line, MqttSettings& settings, std::string& error) {
  parseBrokerUrl(line.mqttUrl, settings.broker, error);  // checked with the command line
  settings.cafile = line.mqttCafile;
  settings.id = line.mqttId.empty() ? defaultRingId(hostName(), line.device) : line.mqttId;
  settings.discovery = line.mqttDiscovery;
  if (line.mqttPasswordFile.empty()) {
    const char* password = std::getenv("RINGLINK_MQTT_PASSWORD");
    // An unset variable counts as an empty password, which connect hands over as none.
    settings.password = password ? password : "";
    return true;
  }
  std::ifstream file(line.mqttPasswordFile);
  // Only the first line is the password; a carriage return from a Windows text file is taken off
  // below.
  if (!file || !std::getline(file, settings.password)) {
    error = "cannot read the MQTT password from " + line.mqttPasswordFile + ": " + std::strerror(errno);
    return false;
  }
  if (!settings.password.empty() && settings.password.back() == '\r') settings.password.pop_back();
  return true;
}

MqttPublisher::MqttPublisher(const MqttSettings& settings_)
    : settings(settings_), topics(ringTopics(settings_.broker.prefix, settings_.id)) {
  mosquitto_lib_init();
  // The true asks for a clean session: the broker forgets the subscriptions at each disconnect,
  // and onConnect has to renew them. The this pointer comes back to the callbacks as self.
  client = mosquitto_new(runClientId().c_str(), true, this);
  if (!client) return;
  mosquitto_connect_callback_set(client, onConnect);
  mosquitto_disconnect_callback_set(client, onDisconnect);
  mosquitto_publish_callback_set(client, onPublish);
  mosquitto_message_callback_set(client, onMessage);
  mosquitto_log_callback_set(client, onLog);
  mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);  // a reading waits for no other
  // The delay grows from 1 second up to 30 between failed attempts.
  mosquitto_reconnect_delay_set(client, FIRST_RECONNECT_DELAY_SECONDS, LONGEST_RECONNECT_DELAY_SECONDS, true);
  // The will travels with the connection request, so it has to be set before connect. 7 is the
  // length of "offline".
  mosquitto_will_set(client, topics.availability.c_str(), 7, "offline", QOS_AT_LEAST_ONCE, true);
}

MqttPublisher::~MqttPublisher() {
  // A regular disconnect makes the broker discard the last will, so "offline" has to be published
  // by hand. The wait ends when the broker confirms the message, the connection is lost or 3
  // seconds are over.
  if (looping && connected) {
    int offline = 0;
    if (publishText(client, topics.availability, "offline", QOS_AT_LEAST_ONCE, true, &offline) ==
        MOSQ_ERR_SUCCESS)
      waitUntil([this, offline] { return lastPublished.load() == offline || !connected; }, OFFLINE_WAIT);
  }
  if (client) mosquitto_disconnect(client);
  // Without force this waits for the thread to end by itself, which it does only after the
  // disconnect above.
  if (looping) mosquitto_loop_stop(client, false);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
}

// Always returns false, so connect can return its result directly. The lock is needed because
// onLog may be writing firstError on the library's thread.
bool MqttPublisher::startFailed(const std::string& reason, std::string& error) {
  error = "MQTT broker " + brokerName(settings.broker) + ": " + reason;
  std::lock_guard<std::mutex> lock(logMutex);
  if (!firstError.empty()) error += " (" + firstError + ")";
  return false;
}

bool MqttPublisher::connect(std::string& error) {
  if (!client) return startFailed("the MQTT library cannot make a client", error);
  const BrokerAddress& broker = settings.broker;
  if (!broker.user.empty())
    mosquitto_username_pw_set(client, broker.user.c_str(),
                              settings.password.empty() ? nullptr : settings.password.c_str());
  if (broker.tls) {
    const int tls = settings.cafile.empty() ? mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                            : mosquitto_tls_set(client, settings.cafile.c_str(), nullptr,
                                                                nullptr, nullptr, nullptr);
    if (tls != MOSQ_ERR_SUCCESS)
      return startFailed("cannot read the certificates of " + settings.cafile, error);
  }
  // Success here means only that the connection was opened and the request sent; the broker's
  // answer arrives through onConnect once the thread runs.
  const int rc = mosquitto_connect(client, broker.host.c_str(), broker.port, KEEPALIVE_SECONDS);
  if (rc != MOSQ_ERR_SUCCESS)
    return startFailed(std::string("cannot connect: ") +
                           (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)),
                       error);
  // Remembered for the destructor, which has no thread to stop when this failed.
  looping = mosquitto_loop_start(client) == MOSQ_ERR_SUCCESS;
  if (!looping) return startFailed("the MQTT library cannot start its thread", error);
  if (!waitUntil([this] { return firstAnswer.load() >= 0; }, CONNECT_WAIT))
    return startFailed("no answer to the connection", error);
  // Three ranges share this number: 0 is accepted, a value below 1000 is the broker's refusal, and
  // from 1000 on it is a library error. So 5 is explained as a refusal, but 1005 as the library's
  // error 5.
  const int answer = firstAnswer.load();
  if (answer >= CONNECTION_FAILED)
    return startFailed(std::string("cannot connect: ") + mosquitto_strerror(answer - CONNECTION_FAILED),
                       error);
  if (answer != 0) return startFailed(std::string("refused: ") + mosquitto_connack_string(answer), error);
  showf(LineKind::Detail, "Publishing to %s under %s/%s\n", brokerName(broker).c_str(), broker.prefix.c_str(),
        settings.id.c_str());
  return true;
}

void MqttPublisher::publish(const OnlineReading& reading, const std::string& time) {
  reportConnection();
  for (const OnlineSample& sample : reading.sample) {
    // Counted as sent once the library takes it; at this quality of service the broker confirms
    // nothing.
    if (connected && publishText(client, topics.state, readingMessage(sample, time), QOS_AT_MOST_ONCE,
                                 false) == MOSQ_ERR_SUCCESS)
      ++sent;
    else
      ++droppedReadings;
  }
}

// One line when the broker is lost, one when it is back.
void MqttPublisher::reportConnection() {
  const std::string name = brokerName(settings.broker);
  // Runs only from publish, so a loss shows with the next message of the ring. Several losses
  // since then make one line.
  if (losses.load() > lossesShown) {
    lossesShown = losses.load();
    printError("MQTT broker " + name + " lost: readings are dropped until it is back");
  }
  // connectionsShown starts at 1, so the first connection is not reported as a return.
  if (connections.load() > connectionsShown) {
    connectionsShown = connections.load();
    const unsigned long dropped = droppedReadings.load();
    // Only the drops since the last such line: with 14 in total and 4 already shown, it says 10.
    showf(LineKind::Result, "MQTT broker %s back: %lu readings dropped while it was away\n", name.c_str(),
          dropped - droppedShown);
    droppedShown = dropped;
  }
}

// The availability and the discovery configurations, after each connection.
void MqttPublisher::announce() {
  // Retained, so it replaces the "offline" that the last will may have left at the broker.
  publishText(client, topics.availability, "online", QOS_AT_LEAST_ONCE, true);
  if (!settings.discovery) return;
  for (const TopicMessage& message : discoveryMessages(topics, settings.id))
    publishText(client, message.topic, message.payload, QOS_AT_LEAST_ONCE, true);
}

void MqttPublisher::onConnect(mosquitto* client, void* self, int code) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  int none = -1;
  // Changes firstAnswer only while it is still -1; later reconnections leave the first answer
  // alone.
  publisher->firstAnswer.compare_exchange_strong(none, code);
  if (code != 0) return;
  if (publisher->settings.discovery)
    mosquitto_subscribe(client, nullptr, HOME_ASSISTANT_STATUS, QOS_AT_LEAST_ONCE);
  publisher->announce();
  // Set after announce, so that no reading goes out ahead of "online" and the configurations.
  publisher->connected = true;
  ++publisher->connections;
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int code) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  int none = -1;
  publisher->firstAnswer.compare_exchange_strong(none, CONNECTION_FAILED + code);
  // The exchange counts a loss only when there was a connection; failed attempts to reconnect add
  // nothing.
  if (publisher->connected.exchange(false)) ++publisher->losses;
}

void MqttPublisher::onPublish(mosquitto*, void* self, int messageId) {
  static_cast<MqttPublisher*>(self)->lastPublished = messageId;
}

// Home Assistant started again: it takes the configurations anew.
void MqttPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  // The payload comes with a length and need not end in a null character.
  const std::string payload(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(message->payloadlen));
  if (std::strcmp(message->topic, HOME_ASSISTANT_STATUS) == 0 && payload == "online") publisher->announce();
}

// A TLS handshake that fails in the library's thread shows only here.
void MqttPublisher::onLog(mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR) return;
  auto* publisher = static_cast<MqttPublisher*>(self);
  {
    std::lock_guard<std::mutex> lock(publisher->logMutex);
    if (publisher->firstError.empty()) publisher->firstError = text;
  }
  int none = -1;
  // Gives connect its answer at once, where it would otherwise wait out CONNECT_WAIT.
  if (std::strncmp(text, "OpenSSL Error", 13) == 0)
    publisher->firstAnswer.compare_exchange_strong(none, CONNECTION_FAILED + MOSQ_ERR_TLS);
}

}  // namespace ringtool
