#include "support/mqtt_broker.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace testsupport {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

bool answers(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  const bool connected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return connected;
}

}  // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  close(s);
  return ntohs(address.sin_port);
}

TestBroker::TestBroker(const std::string& folder_, const std::string& settings_)
    : folder(folder_), settings(settings_) {}

bool TestBroker::start() {
  for (int attempt = 0; attempt < 5; ++attempt)
    if (startOn(freePort())) return true;
  return false;
}

bool TestBroker::restart() { return startOn(port); }

void TestBroker::stop() {
  if (!broker) return;
  broker->kill();
  broker->finish(10s);
  broker.reset();
}

std::string TestBroker::log() const { return readFile(folder + "/mosquitto.log"); }

bool TestBroker::startOn(int chosen) {
  port = chosen;
  const std::string config = folder + "/mosquitto.conf";
  // Run by root, mosquitto would change to its own user, who cannot read the test's files.
  std::ofstream(config) << "listener " << port << " 127.0.0.1\n"
                        << "persistence false\nuser " << getpwuid(getuid())->pw_name << "\n"
                        << "log_dest file " << folder << "/mosquitto.log\n"
                        << settings;
  broker = std::make_unique<ChildProcess>(std::vector<std::string>{MOSQUITTO_BROKER, "-c", config}, folder);
  if (waitUntil([this] { return answers(port) || broker->waitFor(0ms); }, 10000ms) && !broker->waitFor(0ms))
    return true;
  stop();  // ended on a port taken, or never answered
  return false;
}

MqttSubscriber::MqttSubscriber(int port, const Login& login) {
  mosquitto_lib_init();
  client = mosquitto_new(nullptr, true, this);
  mosquitto_message_callback_set(client, onMessage);
  mosquitto_connect_callback_set(client, onConnect);
  if (!login.cafile.empty())
    mosquitto_tls_set(client, login.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (!login.user.empty()) mosquitto_username_pw_set(client, login.user.c_str(), login.password.c_str());
  connected = mosquitto_connect(client, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(client) == MOSQ_ERR_SUCCESS;
  connected = connected && waitUntil([this] { return subscribed.load(); }, 10000ms);
}

MqttSubscriber::~MqttSubscriber() {
  mosquitto_disconnect(client);
  mosquitto_loop_stop(client, true);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
}

void MqttSubscriber::send(const std::string& topic, const std::string& payload) {
  mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                    false);
}

std::vector<MqttMessage> MqttSubscriber::messages(const std::string& topic) const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<MqttMessage> found;
  for (const MqttMessage& message : all)
    if (message.topic == topic) found.push_back(message);
  return found;
}

std::vector<MqttMessage> MqttSubscriber::messagesUnder(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<MqttMessage> found;
  for (const MqttMessage& message : all)
    if (message.topic.rfind(prefix, 0) == 0) found.push_back(message);
  return found;
}

bool MqttSubscriber::waitFor(const std::string& topic, std::size_t count,
                             std::chrono::milliseconds limit) const {
  return waitUntil([&] { return messages(topic).size() >= count; }, limit);
}

bool MqttSubscriber::waitForPayload(const std::string& topic, const std::string& payload,
                                    std::chrono::milliseconds limit) const {
  return waitUntil(
      [&] {
        const auto found = messages(topic);
        return !found.empty() && found.back().payload == payload;
      },
      limit);
}

void MqttSubscriber::onConnect(mosquitto* client, void* self, int code) {
  if (code == 0 && mosquitto_subscribe(client, nullptr, "#", 1) == MOSQ_ERR_SUCCESS)
    static_cast<MqttSubscriber*>(self)->subscribed = true;
}

void MqttSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* subscriber = static_cast<MqttSubscriber*>(self);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(subscriber->mutex);
  subscriber->all.push_back(
      {message->topic,
       std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
       message->retain, now});
}

}  // namespace testsupport
