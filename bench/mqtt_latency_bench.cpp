// ringtool's MQTT publishing against a mosquitto of its own on 127.0.0.1.
// 1. Latency: 1000 online messages handed to the publisher in this process,
//    5 ms apart, each reading sent on to a subscriber on the same machine:
//    median and 99th percentile from the hand-over to the subscriber's
//    receipt of the message's first reading.
// 2. Processor time of `ringtool online --follow` over its wall time, with
//    and without --mqtt, at the simulated ring's real pace, for SECONDS each.
// mqtt_latency_bench [SECONDS [SETTING]]: SECONDS default 10; SETTING a further
// line of the broker's configuration, such as "set_tcp_nodelay true".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_publisher.h"
#include "output.h"
#include "support/mqtt_broker.h"
#include "support/process.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int MESSAGES = 1000;

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

void measureLatency(int port) {
  ringtool::MqttSettings settings;
  std::string error;
  ringtool::parseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(port) + "/bench", settings.broker, error);
  settings.id = "latency";
  testsupport::MqttSubscriber subscriber(port);
  ringtool::MqttPublisher publisher(settings);
  if (!subscriber.ready() || !publisher.connect(error)) {
    std::printf("latency: no connection: %s\n", error.c_str());
    return;
  }
  std::vector<Clock::time_point> handedOver(MESSAGES);
  for (int i = 0; i < MESSAGES; ++i) {
    OnlineReading reading{};
    reading.sample[0] = {static_cast<ULONG>(i), 52, 72};
    reading.sample[1] = {static_cast<ULONG>(i), 52, 72};
    handedOver[i] = Clock::now();
    publisher.publish(reading, ringtool::isoTimeNow());
    std::this_thread::sleep_for(5ms);
  }
  subscriber.waitFor("bench/latency/state", 2 * MESSAGES, 10000ms);
  std::map<int, double> firstReading;
  const std::regex sensor("\"sensor\":([0-9]+)");
  for (const testsupport::MqttMessage& message : subscriber.messages("bench/latency/state")) {
    std::smatch value;
    if (!std::regex_search(message.payload, value, sensor)) continue;
    const int i = std::stoi(value[1]);
    if (i < MESSAGES && !firstReading.count(i))
      firstReading[i] = std::chrono::duration<double, std::milli>(message.received - handedOver[i]).count();
  }
  std::vector<double> latencies;
  for (const auto& [i, ms] : firstReading) latencies.push_back(ms);
  if (latencies.empty()) return;
  std::printf("latency over %zu of %d messages: median %.3f ms, 99th percentile %.3f ms, maximum %.3f ms\n",
              latencies.size(), MESSAGES, percentile(latencies, 0.5), percentile(latencies, 0.99),
              percentile(latencies, 1.0));
}

void measureProcessorTime(int port, int seconds, bool mqtt) {
  testsupport::TempDir dir;
  std::vector<std::string> argv{RINGTOOL_PROGRAM, "online", "--follow"};
  if (mqtt) argv.insert(argv.end(), {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port) + "/bench"});
  const double cpuBefore = childrenCpuSeconds();
  const auto start = Clock::now();
  testsupport::ChildProcess child(argv, dir.path(), {{"ANTSIM", "speed=1"}});
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  child.write("\n");
  const testsupport::ProcessResult result = child.finish(30s);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = childrenCpuSeconds() - cpuBefore;
  const auto messages = std::count(result.output.begin(), result.output.end(), '\n');
  std::printf(
      "online --follow%s: status %d, %.1f s wall, %.3f s processor time: %.2f %% (%ld console lines)\n",
      mqtt ? " --mqtt" : "", result.exitCode, wall, cpu, 100 * cpu / wall, static_cast<long>(messages));
}

}  // namespace

int main(int argc, char* argv[]) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  testsupport::TempDir dir;
  // Without SETTING as Debian configures it, but for the port: Nagle's algorithm on.
  testsupport::TestBroker broker(dir.path(),
                                 std::string("allow_anonymous true\n") + (argc > 2 ? argv[2] : ""));
  if (!broker.start()) {
    std::printf("the broker did not start\n");
    return 1;
  }
  measureLatency(broker.port);
  measureProcessorTime(broker.port, seconds, false);
  measureProcessorTime(broker.port, seconds, true);
  broker.stop();
  return 0;
}
