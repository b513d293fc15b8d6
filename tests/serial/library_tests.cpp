// The serial library in this process, its stick a pseudo-terminal that the
// test reads and writes: the bytes each entry point sends, and the callbacks
// and buffers each message of the stick gives.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "device_tree.h"
#include "pty.h"
#include "pty_stick.h"
#include "serial_library.h"
#include "support/process.h"
#include "trace_replay.h"
#include "usb_port.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using Bytes = std::vector<UCHAR>;

namespace {

const SerialLibrary& ant() { return serialLibrary(); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What the callbacks saw, call by call.
struct Call {
  bool response;
  UCHAR channel;
  UCHAR code;
  Bytes buffer;
  std::thread::id thread;

  bool operator==(const Call& o) const {
    return response == o.response && channel == o.channel && code == o.code && buffer == o.buffer;
  }
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
  out << (c.response ? "response" : "channel event") << " channel " << unsigned{c.channel} << " code 0x"
      << std::hex << unsigned{c.code} << " buffer";
  for (UCHAR byte : c.buffer) out << ' ' << unsigned{byte};
  return out << std::dec;
}

Call responseCall(UCHAR channel, UCHAR code, Bytes buffer) {
  buffer.resize(ANT_CALLBACK_BUFFER_SIZE);
  return {true, channel, code, buffer, {}};
}

Call eventCall(UCHAR channel, UCHAR code, Bytes buffer) {
  buffer.resize(ANT_CALLBACK_BUFFER_SIZE);
  return {false, channel, code, buffer, {}};
}

UCHAR responseBuffer[ANT_CALLBACK_BUFFER_SIZE];
UCHAR channelBuffer[ANT_CALLBACK_BUFFER_SIZE];
std::mutex callsMutex;
std::vector<Call> calls;
std::atomic<int> inside{0};
std::atomic<bool> reentered{false};
std::atomic<bool> bufferChanged{false};
std::chrono::milliseconds callbackDelay{0};

// Holds the buffer for the delay and checks nothing touched it meanwhile.
BOOL record(bool response, UCHAR channel, UCHAR code) {
  if (inside.fetch_add(1) != 0) reentered = true;
  const UCHAR* buffer = response ? responseBuffer : channelBuffer;
  const Bytes seen(buffer, buffer + ANT_CALLBACK_BUFFER_SIZE);
  if (callbackDelay.count() > 0) std::this_thread::sleep_for(callbackDelay);
  if (Bytes(buffer, buffer + ANT_CALLBACK_BUFFER_SIZE) != seen) bufferChanged = true;
  {
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back({response, channel, code, seen, std::this_thread::get_id()});
  }
  inside.fetch_sub(1);
  return TRUE;
}

BOOL recordResponse(UCHAR channel, UCHAR messageId) { return record(true, channel, messageId); }
BOOL recordChannelEvent(UCHAR channel, UCHAR event) { return record(false, channel, event); }

std::vector<Call> callsSoFar() {
  std::lock_guard<std::mutex> lock(callsMutex);
  return calls;
}

// Waits for count calls, at most two seconds.
std::vector<Call> waitForCalls(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (callsSoFar().size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return callsSoFar();
}

void resetCalls() {
  std::lock_guard<std::mutex> lock(callsMutex);
  calls.clear();
  reentered = false;
  bufferChanged = false;
  callbackDelay = 0ms;
}

// What ANT_Init sends: fifteen zeros that flush the stick's receive state,
// the reset, and, when no startup message came, a capabilities request.
const Bytes FLUSH_AND_RESET = join({Bytes(15, 0x00), {0xA4, 0x01, 0x4A, 0x00, 0xEF}});
const Bytes CAPABILITIES_REQUEST = {0xA4, 0x02, 0x4D, 0x00, 0x54, 0xBF};
const Bytes STARTUP = {0xA4, 0x01, 0x6F, 0x20, 0xEA};
const Bytes CAPABILITIES = {0xA4, 0x06, 0x54, 0x08, 0x03, 0x00, 0xBA, 0x36, 0x00, 0x71};
const Bytes RESET = {0xA4, 0x01, 0x4A, 0x00, 0xEF};

// ANT_Init with the test playing the stick on pty: it answers the reset.
BOOL initAnswered(Pty& pty, UCHAR device = 0) {
  std::future<BOOL> init = std::async(std::launch::async, [device] { return ant().ANT_Init(device, 57600); });
  EXPECT_EQ(pty.read(FLUSH_AND_RESET.size(), 2s), FLUSH_AND_RESET);
  pty.write(STARTUP);
  return init.get();
}

// How the test's stick is reached: through the tty that the kernel made for
// it, or through its USB bulk endpoints, libusb's calls going to the
// stand-in that leads them to the same pseudo-terminal.
enum class Way { Tty, Usb };
const Way WAYS[] = {Way::Tty, Way::Usb};

// The case's own name over the tty, with _over_usb added over USB.
template <typename Case>
std::string nameOver(const testing::TestParamInfo<std::tuple<Case, Way>>& info) {
  const std::string name = std::get<0>(info.param).name;
  return std::get<1>(info.param) == Way::Tty ? name : name + "_over_usb";
}

// The library pointed at a device tree of its own for each test.
class SerialLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ant().complete) << "cannot load " << SERIAL_LIBRARY;
    for (const auto& [name, value] : tree.environment()) setenv(name.c_str(), value.c_str(), 1);
    setenv("RINGLINK_SERIAL_LIBUSB", FAKE_LIBUSB, 1);
    setenv("FAKE_LIBUSB", ("log=" + usbCalls).c_str(), 1);
    resetCalls();
  }
  void TearDown() override {
    ant().ANT_Close();
    for (const auto& [name, value] : tree.environment()) unsetenv(name.c_str());
    for (const char* name : {"RINGLINK_SERIAL_STICK", "RINGLINK_SERIAL_TRANSPORT", "RINGLINK_SERIAL_TRACE",
                             "RINGLINK_SERIAL_LIBUSB", "FAKE_LIBUSB"})
      unsetenv(name);
  }

  // The stick on the terminal, reached the way asked; returns how the
  // library's messages describe it.
  std::string plugIn(const Pty& stick, Way way, const char* productId = "1008") {
    if (way == Way::Usb) return tree.addUsbDevice("0fcf", productId, stick.devicePath()).described();
    tree.addUsbSerial("ttyUSB0", "0fcf", productId, stick.devicePath());
    return tree.dev() + "/ttyUSB0 (ttyUSB0)";
  }

  void openStickOver(Way way) {
    described = plugIn(pty, way);
    ASSERT_TRUE(initAnswered(pty));
    registerCallbacks();
  }

  void registerCallbacks() {
    ant().ANT_AssignResponseFunction(recordResponse, responseBuffer);
    ant().ANT_AssignChannelEventFunction(0, recordChannelEvent, channelBuffer);
  }

  void openStick() { openStickOver(Way::Tty); }

  testsupport::TempDir dir;
  DeviceTree tree{dir.path()};
  Pty pty;
  const std::string usbCalls = dir.file("usb-calls");  // what the stand-in for libusb was asked
  std::string described;
};

class WayTest : public SerialLibraryTest, public testing::WithParamInterface<Way> {};

// ---------------------------------------------------------------------------
// From the program to the stick

UCHAR payload[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
UCHAR historyCommand[] = {0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
UCHAR extendedPayload[] = {0x51, 0x2A, 0x78, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
UCHAR burstData[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,
                     0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
UCHAR extendedBurstData[] = {0x51, 0x2A, 0x78, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x51, 0x2A, 0x78, 0x01, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

struct CommandCase {
  const char* name;
  std::function<bool()> call;  // true when the entry point reported success
  Bytes wire;
};

std::ostream& operator<<(std::ostream& out, const CommandCase& c) { return out << c.name; }

bool ok(BOOL result) { return result == TRUE; }

// Checksums worked out by hand.
const CommandCase COMMAND_CASES[] = {
    {"SetNetworkKey",
     [] { return ok(ant().ANT_SetNetworkKey(0, payload)); },
     {0xA4, 0x09, 0x46, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xE3}},
    {"AssignChannel",
     [] { return ok(ant().ANT_AssignChannel(0, 0, 0)); },
     {0xA4, 0x03, 0x42, 0x00, 0x00, 0x00, 0xE5}},
    {"AssignChannelExt",
     [] { return ok(ant().ANT_AssignChannelExt(1, 0x10, 0, 0x01)); },
     {0xA4, 0x04, 0x42, 0x01, 0x10, 0x00, 0x01, 0xF2}},
    {"UnAssignChannel", [] { return ok(ant().ANT_UnAssignChannel(0)); }, {0xA4, 0x01, 0x41, 0x00, 0xE4}},
    {"SetChannelId_device_0x2A51",
     [] { return ok(ant().ANT_SetChannelId(0, 0x2A51, 0x78, 0x01)); },
     {0xA4, 0x05, 0x51, 0x00, 0x51, 0x2A, 0x78, 0x01, 0xF2}},
    {"SetChannelId_device_0x512A",
     [] { return ok(ant().ANT_SetChannelId(0, 0x512A, 0x81, 0x05)); },
     {0xA4, 0x05, 0x51, 0x00, 0x2A, 0x51, 0x81, 0x05, 0x0F}},
    {"SetChannelPeriod_8070",
     [] { return ok(ant().ANT_SetChannelPeriod(0, 8070)); },
     {0xA4, 0x03, 0x43, 0x00, 0x86, 0x1F, 0x7D}},
    {"SetChannelPeriod_682",
     [] { return ok(ant().ANT_SetChannelPeriod(0, 682)); },
     {0xA4, 0x03, 0x43, 0x00, 0xAA, 0x02, 0x4C}},
    {"SetChannelSearchTimeout",
     [] { return ok(ant().ANT_SetChannelSearchTimeout(0, 12)); },
     {0xA4, 0x02, 0x44, 0x00, 0x0C, 0xEE}},
    {"SetChannelRFFreq",
     [] { return ok(ant().ANT_SetChannelRFFreq(0, 0x39)); },
     {0xA4, 0x02, 0x45, 0x00, 0x39, 0xDA}},
    {"SetTransmitPower",
     [] { return ok(ant().ANT_SetTransmitPower(3)); },
     {0xA4, 0x02, 0x47, 0x00, 0x03, 0xE2}},
    {"ResetSystem", [] { return ok(ant().ANT_ResetSystem()); }, {0xA4, 0x01, 0x4A, 0x00, 0xEF}},
    {"OpenChannel", [] { return ok(ant().ANT_OpenChannel(0)); }, {0xA4, 0x01, 0x4B, 0x00, 0xEE}},
    {"CloseChannel", [] { return ok(ant().ANT_CloseChannel(0)); }, {0xA4, 0x01, 0x4C, 0x00, 0xE9}},
    {"RequestMessage",
     [] { return ok(ant().ANT_RequestMessage(0, 0x54)); },
     {0xA4, 0x02, 0x4D, 0x00, 0x54, 0xBF}},
    {"RxExtMesgsEnable",
     [] { return ok(ant().ANT_RxExtMesgsEnable(1)); },
     {0xA4, 0x02, 0x66, 0x00, 0x01, 0xC1}},
    {"SendBroadcastData",
     [] { return ok(ant().ANT_SendBroadcastData(0, payload)); },
     {0xA4, 0x09, 0x4E, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xEB}},
    {"SendAcknowledgedData",
     [] { return ok(ant().ANT_SendAcknowledgedData(0, historyCommand)); },
     {0xA4, 0x09, 0x4F, 0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A}},
    {"SendBurstTransfer", [] { return ok(ant().ANT_SendBurstTransfer(0, burstData, 3)); },
     join({{0xA4, 0x09, 0x50, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0xFD},
           {0xA4, 0x09, 0x50, 0x20, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0xDD},
           {0xA4, 0x09, 0x50, 0xC0, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x3D}})},
    {"AddChannelID",
     [] { return ok(ant().ANT_AddChannelID(0, 0x2A51, 0x78, 0x01, 2)); },
     {0xA4, 0x06, 0x59, 0x00, 0x51, 0x2A, 0x78, 0x01, 0x02, 0xFB}},
    {"ConfigList",
     [] { return ok(ant().ANT_ConfigList(0, 4, 1)); },
     {0xA4, 0x03, 0x5A, 0x00, 0x04, 0x01, 0xF8}},
    {"SetChannelTxPower",
     [] { return ok(ant().ANT_SetChannelTxPower(0, 2)); },
     {0xA4, 0x02, 0x60, 0x00, 0x02, 0xC4}},
    {"SetLowPriorityChannelSearchTimeout",
     [] { return ok(ant().ANT_SetLowPriorityChannelSearchTimeout(0, 3)); },
     {0xA4, 0x02, 0x63, 0x00, 0x03, 0xC6}},
    {"SetSerialNumChannelId",
     [] { return ok(ant().ANT_SetSerialNumChannelId(0, 0x78, 0x01)); },
     {0xA4, 0x03, 0x65, 0x00, 0x78, 0x01, 0xBB}},
    {"EnableLED", [] { return ok(ant().ANT_EnableLED(1)); }, {0xA4, 0x02, 0x68, 0x00, 0x01, 0xCF}},
    {"CrystalEnable", [] { return ok(ant().ANT_CrystalEnable()); }, {0xA4, 0x01, 0x6D, 0x00, 0xC8}},
    {"ConfigFrequencyAgility",
     [] { return ok(ant().ANT_ConfigFrequencyAgility(0, 3, 39, 75)); },
     {0xA4, 0x04, 0x70, 0x00, 0x03, 0x27, 0x4B, 0xBF}},
    {"SetProximitySearch",
     [] { return ok(ant().ANT_SetProximitySearch(0, 5)); },
     {0xA4, 0x02, 0x71, 0x00, 0x05, 0xD2}},
    {"OpenRxScanMode", [] { return ok(ant().ANT_OpenRxScanMode()); }, {0xA4, 0x01, 0x5B, 0x00, 0xFE}},
    {"SleepMessage", [] { return ok(ant().ANT_SleepMessage()); }, {0xA4, 0x01, 0xC5, 0x00, 0x60}},
    {"InitCWTestMode", [] { return ok(ant().ANT_InitCWTestMode()); }, {0xA4, 0x01, 0x53, 0x00, 0xF6}},
    {"SetCWTestMode",
     [] { return ok(ant().ANT_SetCWTestMode(3, 0x39)); },
     {0xA4, 0x03, 0x48, 0x00, 0x03, 0x39, 0xD5}},
    {"SendExtBroadcastData",
     [] { return ok(ant().ANT_SendExtBroadcastData(0, extendedPayload)); },
     {0xA4, 0x0D, 0x5D, 0x00, 0x51, 0x2A, 0x78, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFE}},
    {"SendExtAcknowledgedData",
     [] { return ok(ant().ANT_SendExtAcknowledgedData(0, extendedPayload)); },
     {0xA4, 0x0D, 0x5E, 0x00, 0x51, 0x2A, 0x78, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFD}},
    {"SendExtBurstTransferPacket",
     [] { return ok(ant().ANT_SendExtBurstTransferPacket(0x20, extendedPayload)); },
     {0xA4, 0x0D, 0x5F, 0x20, 0x51, 0x2A, 0x78, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xDC}},
    {"SendExtBurstTransfer", [] { return ant().ANT_SendExtBurstTransfer(0, extendedBurstData, 2) == 2; },
     join({{0xA4, 0x0D, 0x5F, 0x00, 0x51, 0x2A, 0x78, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
            0xFC},
           {0xA4, 0x0D, 0x5F, 0xA0, 0x51, 0x2A, 0x78, 0x01, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
            0x4C}})},
};

class CommandTest : public SerialLibraryTest,
                    public testing::WithParamInterface<std::tuple<CommandCase, Way>> {};

TEST_P(CommandTest, SendsTheMessageOnTheSerialLine) {
  const auto& [command, way] = GetParam();
  openStickOver(way);
  EXPECT_TRUE(command.call());
  EXPECT_EQ(pty.read(command.wire.size(), 2s), command.wire);
  EXPECT_TRUE(pty.read(1, 20ms).empty()) << "nothing more";
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, CommandTest,
                         testing::Combine(testing::ValuesIn(COMMAND_CASES), testing::ValuesIn(WAYS)),
                         nameOver<CommandCase>);

TEST_F(SerialLibraryTest, CommandsWithoutAnOpenStickFail) {
  EXPECT_EQ(ant().ANT_OpenChannel(0), FALSE);
  EXPECT_EQ(ant().ANT_SendAcknowledgedData(0, historyCommand), FALSE);
  EXPECT_EQ(ant().ANT_SendExtBurstTransfer(0, extendedBurstData, 2), 0);
  USHORT pid = 0;
  EXPECT_EQ(ant().ANT_GetDeviceUSBPID(&pid), FALSE);
}

// ---------------------------------------------------------------------------
// From the stick to the program

const Bytes PAYLOAD = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

TEST_F(SerialLibraryTest, StickMessagesReachTheCallbacksOnTheLibrarysThread) {
  openStick();
  pty.write(join({
      {0xA4, 0x01, 0x6F, 0x20, 0xEA},                                                  // startup
      {0xA4, 0x03, 0x40, 0x00, 0x46, 0x00, 0xA1},                                      // network key taken
      {0xA4, 0x03, 0x40, 0x00, 0x01, 0x05, 0xE3},                                      // transfer completed
      {0xA4, 0x09, 0x4F, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x6A},  // acknowledged data
      {0xA4, 0x09, 0x4E, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
       0x6A},  // channel 1: none registered
      {0xA4, 0x0E, 0x4E, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x80, 0x51, 0x2A, 0x78, 0x01,
       0xEE},  // flagged broadcast
      {0xA4, 0x0D, 0x5E, 0x00, 0x51, 0x2A, 0x78, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
       0x7D},                                                        // extended acknowledged
      {0xA4, 0x06, 0x54, 0x08, 0x03, 0x00, 0xBA, 0x36, 0x00, 0x71},  // capabilities
  }));
  const std::vector<Call> seen = waitForCalls(7);
  EXPECT_THAT(
      seen,
      testing::ElementsAre(
          responseCall(0, MESG_STARTUP_MESG_ID, {0x20}),
          responseCall(0, MESG_RESPONSE_EVENT_ID, {0x00, 0x46, 0x00}),
          eventCall(0, EVENT_TRANSFER_TX_COMPLETED, {0x00, 0x01, 0x05}),
          eventCall(0, EVENT_RX_ACKNOWLEDGED, join({{0x00}, PAYLOAD})),
          eventCall(0, EVENT_RX_FLAG_BROADCAST, join({{0x00}, PAYLOAD, {0x80, 0x51, 0x2A, 0x78, 0x01}})),
          eventCall(0, EVENT_RX_EXT_ACKNOWLEDGED, join({{0x00, 0x51, 0x2A, 0x78, 0x01}, PAYLOAD})),
          responseCall(0, MESG_CAPABILITIES_ID, {0x08, 0x03, 0x00, 0xBA, 0x36, 0x00})));
  for (const Call& call : seen) {
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.thread, seen.front().thread);
  }
}

// Messages come faster than the callback returns: each waits for the one before.
TEST_F(SerialLibraryTest, CallbackIsNeverReenteredAndItsBufferStaysUntilItReturns) {
  openStick();
  callbackDelay = 5ms;
  Bytes stream;
  for (UCHAR n = 0; n < 20; ++n) {
    const Bytes message = {
        0xA4, 0x09, 0x4F, 0x00, n, 0, 0, 0, 0, 0, 0, 0, static_cast<UCHAR>(0xA4 ^ 0x09 ^ 0x4F ^ n)};
    stream.insert(stream.end(), message.begin(), message.end());
  }
  pty.write(stream);
  const std::vector<Call> seen = waitForCalls(20);
  ASSERT_EQ(seen.size(), 20u);
  for (UCHAR n = 0; n < 20; ++n) EXPECT_EQ(seen[n].buffer[1], n);
  EXPECT_FALSE(reentered);
  EXPECT_FALSE(bufferChanged);
}

TEST_F(SerialLibraryTest, GarbageAndSplitWritesFromTheStickAreSorted) {
  openStick();
  pty.write({0x00, 0x13, 0xA4, 0x03, 0x40});  // noise, then the start of a message
  std::this_thread::sleep_for(20ms);
  pty.write({0x00, 0x01, 0x02, 0xE4});
  EXPECT_THAT(waitForCalls(1), testing::ElementsAre(eventCall(0, EVENT_RX_FAIL, {0x00, 0x01, 0x02})));
}

TEST_F(SerialLibraryTest, RegistrationsHoldAcrossResetAndEndWithClose) {
  openStick();
  ASSERT_TRUE(ant().ANT_ResetSystem());
  ASSERT_EQ(pty.read(5, 2s), RESET);
  pty.write(STARTUP);
  EXPECT_THAT(waitForCalls(1), testing::ElementsAre(responseCall(0, MESG_STARTUP_MESG_ID, {0x20})));

  ant().ANT_Close();
  EXPECT_EQ(pty.read(5, 2s), RESET) << "the stick reset as the next run needs it";
  ASSERT_TRUE(initAnswered(pty));
  ASSERT_TRUE(ant().ANT_ResetSystem());
  EXPECT_EQ(pty.read(5, 2s), RESET);
  pty.write(STARTUP);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(callsSoFar().size(), 1u) << "no callback after ANT_Close";
}

// ANT_Close closes the channel the program opened, waits for the stick to
// say so (the callbacks hear nothing of it any more), and resets the stick.
TEST_F(SerialLibraryTest, CloseClosesTheOpenChannelAndResetsTheStick) {
  openStick();
  ASSERT_TRUE(ant().ANT_OpenChannel(0));
  ASSERT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4B, 0x00, 0xEE}));
  std::future<BOOL> close = std::async(std::launch::async, [] { return ant().ANT_Close(); });
  EXPECT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4C, 0x00, 0xE9}));
  EXPECT_TRUE(pty.read(1, 100ms).empty()) << "the reset waits for the channel to close";
  pty.write({0xA4, 0x03, 0x40, 0x00, 0x4C, 0x00, 0xAB});  // close taken
  pty.write({0xA4, 0x03, 0x40, 0x00, 0x01, 0x07, 0xE1});  // channel closed
  EXPECT_EQ(pty.read(5, 2s), RESET);
  EXPECT_TRUE(close.get());
  EXPECT_TRUE(callsSoFar().empty());
}

// A channel the program closed itself is not closed again; one the stick
// closed on its own is refused, and the reset follows at once.
TEST_F(SerialLibraryTest, CloseSendsOnlyTheResetForChannelsClosedBefore) {
  openStick();
  ASSERT_TRUE(ant().ANT_OpenChannel(0));
  ASSERT_TRUE(ant().ANT_CloseChannel(0));
  ASSERT_TRUE(ant().ANT_OpenChannel(1));
  ASSERT_EQ(
      pty.read(15, 2s),
      join({{0xA4, 0x01, 0x4B, 0x00, 0xEE}, {0xA4, 0x01, 0x4C, 0x00, 0xE9}, {0xA4, 0x01, 0x4B, 0x01, 0xEF}}));
  std::future<BOOL> close = std::async(std::launch::async, [] { return ant().ANT_Close(); });
  EXPECT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4C, 0x01, 0xE8}));
  pty.write({0xA4, 0x03, 0x40, 0x01, 0x4C, 0x15, 0xBF});  // channel in wrong state
  EXPECT_EQ(pty.read(5, 2s), RESET);
  EXPECT_TRUE(close.get());
}

TEST_F(SerialLibraryTest, SecondInitBeforeCloseFailsAndLeavesTheOpenStick) {
  openStick();
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: ANT stick number 0: a stick is open already (" + tree.dev() +
                "/ttyUSB0), ANT_Close it first\n");
  EXPECT_TRUE(ant().ANT_OpenChannel(0));
  EXPECT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4B, 0x00, 0xEE}));
}

std::atomic<BOOL> closeFromCallback{TRUE};

BOOL closeChannelCallback(UCHAR, UCHAR) {
  closeFromCallback = serialLibrary().ANT_Close();
  return record(false, 0, 0);
}

TEST_F(SerialLibraryTest, CloseFromWithinACallbackIsRefused) {
  openStick();
  ant().ANT_AssignChannelEventFunction(0, closeChannelCallback, channelBuffer);
  pty.write({0xA4, 0x03, 0x40, 0x00, 0x01, 0x07, 0xE1});
  ASSERT_EQ(waitForCalls(1).size(), 1u);
  EXPECT_EQ(closeFromCallback, FALSE);
  EXPECT_TRUE(ant().ANT_OpenChannel(0)) << "still open";
  EXPECT_TRUE(ant().ANT_Close());
}

TEST_F(SerialLibraryTest, StickIsDescribedByItsUsbDevice) {
  openStick();
  USHORT pid = 0;
  EXPECT_TRUE(ant().ANT_GetDeviceUSBPID(&pid));
  EXPECT_EQ(pid, 0x1008);
  UCHAR product[256] = {};
  UCHAR serial[256] = {};
  EXPECT_TRUE(ant().ANT_GetDeviceUSBInfo(0, product, serial));
  EXPECT_STREQ(reinterpret_cast<char*>(product), "Stick 1");
  EXPECT_STREQ(reinterpret_cast<char*>(serial), "SN1");
  EXPECT_FALSE(ant().ANT_GetDeviceUSBInfo(1, product, serial));
  ASSERT_NE(ant().ANT_LibVersion(), nullptr);
  EXPECT_GT(std::strlen(reinterpret_cast<const char*>(ant().ANT_LibVersion())), 0u);
}

TEST_F(SerialLibraryTest, NapSleepsTheMillisecondsAndZeroReturns) {
  const auto start = std::chrono::steady_clock::now();
  ant().ANT_Nap(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  ant().ANT_Nap(0);
}

// ---------------------------------------------------------------------------
// Sticks that are not there, busy, or gone

TEST_F(SerialLibraryTest, NoStickNamesWhatWasSearched) {
  tree.addUsbSerial("ttyUSB0", "10c4", "ea60", pty.devicePath());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: no ANT stick number 0: searched the serial devices in " + tree.sysfs() +
                "/class/tty for a USB device with vendor id 0fcf, and the USB devices in " + tree.sysfs() +
                "/bus/usb/devices for 0fcf:1008 and 0fcf:1009 and found 0\n");
}

TEST_F(SerialLibraryTest, DeviceNumberBeyondTheSticksFoundNamesThem) {
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(1, 57600), FALSE);
  EXPECT_THAT(
      testing::internal::GetCapturedStderr(),
      HasSubstr("no ANT stick number 1: searched the serial devices in " + tree.sysfs() +
                "/class/tty for a USB device with vendor id 0fcf, and the USB devices in " + tree.sysfs() +
                "/bus/usb/devices for 0fcf:1008 and 0fcf:1009 and found 1: ttyUSB0\n"));
}

TEST_F(SerialLibraryTest, SecondStickIsDeviceNumberOne) {
  Pty second;
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  tree.addUsbSerial("ttyUSB1", "0fcf", "1009", second.devicePath());
  ASSERT_TRUE(initAnswered(second, 1));
  USHORT pid = 0;
  EXPECT_TRUE(ant().ANT_GetDeviceUSBPID(&pid));
  EXPECT_EQ(pid, 0x1009);
  EXPECT_TRUE(ant().ANT_ResetSystem());
  EXPECT_EQ(second.read(5, 2s), (Bytes{0xA4, 0x01, 0x4A, 0x00, 0xEF}));
  EXPECT_TRUE(pty.read(1, 20ms).empty());
}

TEST_F(SerialLibraryTest, BusyStickFailsInit) {
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  const int other = open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "ANT library: ANT stick number 0: " + tree.dev() +
          "/ttyUSB0 (ttyUSB0) is busy, another program is using it; end that program (another ringlink, "
          "a terminal or modem program) or choose another stick\n");
  close(other);
}

TEST_P(WayTest, StickThatVanishesIsReportedOnceAndCommandsFail) {
  openStickOver(GetParam());
  testing::internal::CaptureStderr();
  pty.hangUp();
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (ant().ANT_SendAcknowledgedData(0, historyCommand) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ant().ANT_OpenChannel(0), FALSE);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, testing::StartsWith("ANT library: lost the ANT stick at " + described + ": "));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_TRUE(ant().ANT_Close());
}

INSTANTIATE_TEST_SUITE_P(Ways, WayTest, testing::ValuesIn(WAYS), [](const testing::TestParamInfo<Way>& info) {
  return std::string(info.param == Way::Tty ? "tty" : "usb");
});

// ---------------------------------------------------------------------------
// Taking the stick: the flush, the reset and the stick's answer

struct StickAnswer {
  const char* name;
  Bytes toReset;  // written once the reset is in
  bool asksCapabilities;
  Bytes toRequest;  // written once the capabilities request is in
  bool opens;
};

std::ostream& operator<<(std::ostream& out, const StickAnswer& c) { return out << c.name; }

const StickAnswer STICK_ANSWERS[] = {
    {"startup_after_the_reset_command", STARTUP, false, {}, true},
    {"startup_after_power_on", {0xA4, 0x01, 0x6F, 0x00, 0xCA}, false, {}, true},
    {"startup_behind_junk", {0x00, 0x55, 0xA4, 0xF0, 0xA4, 0x01, 0x6F, 0x20, 0xEA}, false, {}, true},
    {"no_startup_but_capabilities", {}, true, CAPABILITIES, true},
    {"startup_for_another_reason_then_capabilities",
     {0xA4, 0x01, 0x6F, 0x02, 0xC8},
     true,
     CAPABILITIES,
     true},
    {"other_messages_only",
     {0xA4, 0x03, 0x40, 0x00, 0x01, 0x02, 0xE4},
     true,
     {0xA4, 0x03, 0x40, 0x00, 0x4D, 0x28, 0x82},
     false},
    {"dead_tty", {}, true, {}, false},
};

class StickAnswerTest : public SerialLibraryTest,
                        public testing::WithParamInterface<std::tuple<StickAnswer, Way>> {};

TEST_P(StickAnswerTest, InitOpensTheStickOnlyWhenItAnswers) {
  const StickAnswer& c = std::get<0>(GetParam());
  described = plugIn(pty, std::get<1>(GetParam()));
  testing::internal::CaptureStderr();
  std::future<BOOL> init = std::async(std::launch::async, [] { return ant().ANT_Init(0, 57600); });
  EXPECT_EQ(pty.read(FLUSH_AND_RESET.size(), 2s), FLUSH_AND_RESET);
  pty.write(c.toReset);
  if (c.asksCapabilities) {
    EXPECT_EQ(pty.read(CAPABILITIES_REQUEST.size(), 3s), CAPABILITIES_REQUEST);
    pty.write(c.toRequest);
  }
  EXPECT_EQ(init.get(), c.opens ? TRUE : FALSE);
  const std::string errors = testing::internal::GetCapturedStderr();
  if (c.opens) {
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(ant().ANT_OpenChannel(0));
    EXPECT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4B, 0x00, 0xEE}));
  } else {
    EXPECT_EQ(errors,
              "ANT library: ANT stick number 0: " + described +
                  " does not answer: no startup message within 1.0 s of a reset, no "
                  "capabilities within 0.5 s of a request; unplug the stick and plug it in again, or try "
                  "another device number or name the stick in RINGLINK_SERIAL_STICK\n");
    EXPECT_EQ(ant().ANT_OpenChannel(0), FALSE) << "no stick open";
    EXPECT_TRUE(pty.read(1, 20ms).empty()) << "the device was let go";
  }
}

INSTANTIATE_TEST_SUITE_P(Sticks, StickAnswerTest,
                         testing::Combine(testing::ValuesIn(STICK_ANSWERS), testing::ValuesIn(WAYS)),
                         nameOver<StickAnswer>);

// Whatever was registered has had the message that ended ANT_Init's wait by
// the time ANT_Init returns, so it cannot reach callbacks registered after.
TEST_F(SerialLibraryTest, StartupThatEndsInitIsDeliveredBeforeInitReturns) {
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  registerCallbacks();
  callbackDelay = 100ms;
  ASSERT_TRUE(initAnswered(pty));
  EXPECT_THAT(callsSoFar(), testing::ElementsAre(responseCall(0, MESG_STARTUP_MESG_ID, {0x20})));
}

struct LineCase {
  const char* productId;
  speed_t speed;
};

// Read back from the terminal while the library holds it, as the kernel's
// driver would get them.
TEST_F(SerialLibraryTest, LineSettingsFollowTheProductId) {
  const LineCase cases[] = {{"1004", B115200}, {"1008", B57600}, {"1009", B57600}};
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.productId);
    Pty stick;
    DeviceTree own(dir.file(c.productId));
    own.addUsbSerial("ttyUSB0", "0fcf", c.productId, stick.devicePath());
    setenv("RINGLINK_SERIAL_SYSFS", own.sysfs().c_str(), 1);
    setenv("RINGLINK_SERIAL_DEV", own.dev().c_str(), 1);
    ASSERT_TRUE(initAnswered(stick));
    const termios settings = stick.lineSettings();
    EXPECT_EQ(cfgetospeed(&settings), c.speed);
    EXPECT_EQ(cfgetispeed(&settings), c.speed);
    EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "8N1, no flow control";
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_TRUE(ant().ANT_Close());
  }
}

// ---------------------------------------------------------------------------
// Several sticks: the one the user names

struct NamedStick {
  const char* name;
  std::function<std::string(const DeviceTree&, const Pty&)> variable;
};

std::ostream& operator<<(std::ostream& out, const NamedStick& c) { return out << c.name; }

const NamedStick NAMED_STICKS[] = {
    {"by_path", [](const DeviceTree& tree, const Pty&) { return tree.dev() + "/ttyUSB1"; }},
    {"by_the_device_file_it_leads_to",
     [](const DeviceTree&, const Pty& second) { return second.devicePath(); }},
    {"by_name", [](const DeviceTree&, const Pty&) { return std::string("ttyUSB1"); }},
    {"by_usb_serial_number", [](const DeviceTree&, const Pty&) { return std::string("SN2"); }},
};

class NamedStickTest : public SerialLibraryTest, public testing::WithParamInterface<NamedStick> {};

TEST_P(NamedStickTest, IsDeviceNumberZero) {
  Pty second;
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  tree.addUsbSerial("ttyUSB1", "0fcf", "1009", second.devicePath());
  setenv("RINGLINK_SERIAL_STICK", GetParam().variable(tree, second).c_str(), 1);
  ASSERT_TRUE(initAnswered(second, 0));
  USHORT pid = 0;
  EXPECT_TRUE(ant().ANT_GetDeviceUSBPID(&pid));
  EXPECT_EQ(pid, 0x1009);
  UCHAR product[256] = {};
  UCHAR serial[256] = {};
  EXPECT_TRUE(ant().ANT_GetDeviceUSBInfo(0, product, serial));
  EXPECT_STREQ(reinterpret_cast<char*>(serial), "SN2");
  EXPECT_FALSE(ant().ANT_GetDeviceUSBInfo(1, product, serial)) << "the others are not counted";
  EXPECT_TRUE(pty.read(1, 20ms).empty()) << "the other stick is left alone";
}

INSTANTIATE_TEST_SUITE_P(Variable, NamedStickTest, testing::ValuesIn(NAMED_STICKS),
                         [](const testing::TestParamInfo<NamedStick>& info) {
                           return std::string(info.param.name);
                         });

// A name that fits no stick, and a path with nothing there, which no stick
// can have.
struct UnfitName {
  const char* name;
  const char* variable;
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const UnfitName& c) { return out << c.name; }

const UnfitName UNFIT_NAMES[] = {
    {"fitting_no_stick", "ttyUSB7",
     "ANT library: RINGLINK_SERIAL_STICK=ttyUSB7 names none of the 2 ANT sticks found: ttyUSB0 (serial SN1), "
     "ttyUSB1 (serial SN2)\n"},
    {"a_path_to_nothing", "/dev/does-not-exist",
     "ANT library: RINGLINK_SERIAL_STICK=/dev/does-not-exist: no such file or folder; the 2 ANT sticks "
     "found: "
     "ttyUSB0 (serial SN1), ttyUSB1 (serial SN2)\n"},
};

class UnfitNameTest : public SerialLibraryTest, public testing::WithParamInterface<UnfitName> {};

TEST_P(UnfitNameTest, SaysWhyAndListsTheSticksFound) {
  Pty second;
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  tree.addUsbSerial("ttyUSB1", "0fcf", "1009", second.devicePath());
  setenv("RINGLINK_SERIAL_STICK", GetParam().variable, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().message);
  EXPECT_TRUE(pty.read(1, 20ms).empty());
  EXPECT_TRUE(second.read(1, 20ms).empty());
}

INSTANTIATE_TEST_SUITE_P(Variable, UnfitNameTest, testing::ValuesIn(UNFIT_NAMES),
                         [](const testing::TestParamInfo<UnfitName>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Faults on the line from the stick

const Bytes BROADCAST_1 = {0xA4, 0x09, 0x4E, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xE2};
const Bytes BROADCAST_2 = {0xA4, 0x09, 0x4E, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0xE1};
const Bytes BROADCAST_3 = {0xA4, 0x09, 0x4E, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0xE0};

struct LineFault {
  const char* name;
  Bytes before;   // ahead of the first real frame
  Bytes between;  // between the first and the second
};

std::ostream& operator<<(std::ostream& out, const LineFault& c) { return out << c.name; }

const LineFault LINE_FAULTS[] = {
    {"stray_sync_with_a_long_length", {0xA4, 0xF0}, {}},
    {"stray_sync_with_the_longest_length", {0xA4, 0xFF}, {0xA4, 0xFF}},
    {"zero_length", {0xA4, 0x00}, {0xA4, 0x00, 0x4A, 0xEE}},
    {"junk_between_frames", {}, {0x00, 0x13, 0xFF, 0xA4, 0x55}},
    {"frame_cut_in_two", {0xA4, 0x09, 0x4E, 0x00, 0x07}, {0xA4, 0x09, 0x4E}},
    {"bit_flipped_in_a_frame", {0xA4, 0x09, 0x4E, 0x00, 0x01, 0, 0, 0, 0x10, 0, 0, 0, 0xE2}, {}},
    {"flipped_length_byte", {0xA4, 0x19, 0x4E, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xE2}, {}},
};

class LineFaultTest : public SerialLibraryTest,
                      public testing::WithParamInterface<std::tuple<LineFault, Way>> {};

// Nothing follows the frames: a fault that held them back would keep them.
TEST_P(LineFaultTest, RealFramesBehindTheFaultAreAllDelivered) {
  const auto& [fault, way] = GetParam();
  openStickOver(way);
  pty.write(join({fault.before, BROADCAST_1, fault.between, BROADCAST_2, BROADCAST_3}));
  EXPECT_THAT(waitForCalls(3),
              testing::ElementsAre(eventCall(0, EVENT_RX_BROADCAST, {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}),
                                   eventCall(0, EVENT_RX_BROADCAST, {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}),
                                   eventCall(0, EVENT_RX_BROADCAST, {0x00, 0x03, 0, 0, 0, 0, 0, 0, 0})));
}

INSTANTIATE_TEST_SUITE_P(Faults, LineFaultTest,
                         testing::Combine(testing::ValuesIn(LINE_FAULTS), testing::ValuesIn(WAYS)),
                         nameOver<LineFault>);

TEST_F(SerialLibraryTest, SerialErrorOfTheStickIsReportedOnceWithItsCode) {
  openStick();
  testing::internal::CaptureStderr();
  pty.write({0xA4, 0x04, 0xAE, 0x02, 0xA4, 0x01, 0x4A, 0xE3});
  pty.write({0xA4, 0x02, 0xAE, 0x00, 0x13, 0x1B});
  const std::vector<Call> seen = waitForCalls(2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: the ANT stick at " + tree.dev() +
                "/ttyUSB0 (ttyUSB0) reports a serial error, code 0x02: a message with a wrong checksum came "
                "from this library (further serial errors are not reported)\n");
  EXPECT_THAT(seen, testing::ElementsAre(responseCall(0, 0xAE, {0x02, 0xA4, 0x01, 0x4A}),
                                         responseCall(0, 0xAE, {0x00, 0x13})));
}

// Channel responses (0x40: channel, message id, code) go to the response
// callback whatever the code, the refusal of a second waiting transfer included.
TEST_F(SerialLibraryTest, EveryChannelResponseReachesTheResponseCallback) {
  openStick();
  pty.write(join({
      {0xA4, 0x03, 0x40, 0x00, 0x4F, 0x1F, 0xB7},  // acknowledged data: TRANSFER_IN_PROGRESS
      {0xA4, 0x03, 0x40, 0x00, 0x50, 0x1F, 0xA8},  // burst data: TRANSFER_IN_PROGRESS
      {0xA4, 0x03, 0x40, 0x01, 0x4B, 0x15, 0xB8},  // open channel 1: CHANNEL_IN_WRONG_STATE
      {0xA4, 0x03, 0x40, 0x00, 0x4F, 0x16, 0xBE},  // acknowledged data: CHANNEL_NOT_OPENED
      {0xA4, 0x03, 0x40, 0x00, 0x42, 0x00, 0xA5},  // assign channel: RESPONSE_NO_ERROR
  }));
  EXPECT_THAT(waitForCalls(5),
              testing::ElementsAre(responseCall(0, MESG_RESPONSE_EVENT_ID, {0x00, 0x4F, 0x1F}),
                                   responseCall(0, MESG_RESPONSE_EVENT_ID, {0x00, 0x50, 0x1F}),
                                   responseCall(1, MESG_RESPONSE_EVENT_ID, {0x01, 0x4B, 0x15}),
                                   responseCall(0, MESG_RESPONSE_EVENT_ID, {0x00, 0x4F, 0x16}),
                                   responseCall(0, MESG_RESPONSE_EVENT_ID, {0x00, 0x42, 0x00})));
}

// ---------------------------------------------------------------------------
// Over USB: how the stick is taken and let go, and what goes wrong there

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct UsbOpening {
  const char* name;
  const char* settings;  // FAKE_LIBUSB
  std::vector<std::string> calls;
};

std::ostream& operator<<(std::ostream& out, const UsbOpening& c) { return out << c.name; }

// Each run: the flush, the reset, the program's reset, the reset of ANT_Close.
const UsbOpening USB_OPENINGS[] = {
    {"configured_already",
     "",
     {"init without device discovery", "wrap_sys_device", "set_auto_detach_kernel_driver 1",
      "get_configuration", "get_active_config_descriptor", "claim_interface 0", "clear_halt 0x81",
      "clear_halt 0x01", "bulk out 0x01 15", "bulk out 0x01 5", "bulk out 0x01 5", "bulk out 0x01 5",
      "release_interface 0", "close", "exit"}},
    {"unconfigured_with_endpoints_of_its_own",
     "configuration=0 interrupt=0x81 in=0x82 out=0x03 packet=512",
     {"init without device discovery", "wrap_sys_device", "set_auto_detach_kernel_driver 1",
      "get_configuration", "set_configuration 1", "get_active_config_descriptor", "claim_interface 0",
      "clear_halt 0x82", "clear_halt 0x03", "bulk out 0x03 15", "bulk out 0x03 5", "bulk out 0x03 5",
      "bulk out 0x03 5", "release_interface 0", "close", "exit"}},
};

class UsbOpeningTest : public SerialLibraryTest, public testing::WithParamInterface<UsbOpening> {};

// The stand-in takes transfers only on the endpoints its descriptor names,
// and reads of whole packets only: the message from the stick arrives.
TEST_P(UsbOpeningTest, StickIsTakenAndLetGoInLibusbsOrder) {
  setenv("FAKE_LIBUSB", ("log=" + usbCalls + " " + GetParam().settings).c_str(), 1);
  openStickOver(Way::Usb);
  ASSERT_TRUE(ant().ANT_ResetSystem());
  EXPECT_EQ(pty.read(RESET.size(), 2s), RESET);
  pty.write(BROADCAST_1);
  EXPECT_THAT(waitForCalls(1),
              testing::ElementsAre(eventCall(0, EVENT_RX_BROADCAST, {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_TRUE(ant().ANT_Close());
  EXPECT_EQ(linesOf(usbCalls), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Sticks, UsbOpeningTest, testing::ValuesIn(USB_OPENINGS),
                         [](const testing::TestParamInfo<UsbOpening>& info) {
                           return std::string(info.param.name);
                         });

const char USB_BUSY_WAY_OUT[] =
    "; end that program (another ringlink, or a program that uses ANT sticks over USB) or choose another "
    "stick";

// Another program that has claimed the interface holds the device file open:
// the message names it.
TEST_F(SerialLibraryTest, UsbStickClaimedByAnotherProgramIsBusyAndNamesIt) {
  const UsbDevice usb = tree.addUsbDevice("0fcf", "1008", pty.devicePath());
  setenv("FAKE_LIBUSB", ("log=" + usbCalls + " claim=busy").c_str(), 1);
  testsupport::ChildProcess holder({"/bin/sh", "-c", "exec sleep 30 3<>" + usb.deviceFile}, dir.path());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (antserial::holdersOf(usb.deviceFile).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const std::string holders = antserial::holdersOf(usb.deviceFile);
  ASSERT_THAT(holders, testing::MatchesRegex("process [0-9]+ \\(sleep\\)"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: ANT stick number 0: " + usb.described() +
                " is busy, another program holds its interface: " + holders + USB_BUSY_WAY_OUT + "\n");
  EXPECT_TRUE(pty.read(1, 20ms).empty()) << "nothing written";
  EXPECT_THAT(linesOf(usbCalls), testing::IsSupersetOf({"claim_interface 0", "close", "exit"}));
  EXPECT_THAT(linesOf(usbCalls), testing::Not(testing::Contains("release_interface 0")));
}

TEST_F(SerialLibraryTest, UsbStickClaimedByNoProgramSeenIsBusyAllTheSame) {
  const UsbDevice usb = tree.addUsbDevice("0fcf", "1008", pty.devicePath());
  setenv("FAKE_LIBUSB", "claim=busy", 1);
  const std::string trace = dir.file("trace");
  setenv("RINGLINK_SERIAL_TRACE", trace.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  const std::string busy =
      usb.described() + " is busy, another program or a kernel driver holds its interface" + USB_BUSY_WAY_OUT;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ANT library: ANT stick number 0: " + busy + "\n");
  EXPECT_EQ(traceWithoutTimes(trace), std::vector<std::string>{"event open failed: " + busy});
}

// The stick with a tty is reached over USB when the user forces it, and a
// stick without one is not there when the tty is forced.
TEST_F(SerialLibraryTest, ForcedTransportDecidesHowTheStickIsReached) {
  tree.addUsbSerial("ttyUSB0", "0fcf", "1009", pty.devicePath());
  setenv("RINGLINK_SERIAL_TRANSPORT", "usb", 1);
  ASSERT_TRUE(initAnswered(pty));
  USHORT pid = 0;
  EXPECT_TRUE(ant().ANT_GetDeviceUSBPID(&pid));
  EXPECT_EQ(pid, 0x1009);
  UCHAR product[256] = {};
  UCHAR serial[256] = {};
  EXPECT_TRUE(ant().ANT_GetDeviceUSBInfo(0, product, serial));
  EXPECT_STREQ(reinterpret_cast<char*>(serial), "SN1");
  EXPECT_TRUE(ant().ANT_Close());
  EXPECT_THAT(linesOf(usbCalls), testing::Contains("claim_interface 0"));

  Pty usbOnly;
  DeviceTree own(dir.file("own"));
  own.addUsbDevice("0fcf", "1008", usbOnly.devicePath());
  for (const auto& [name, value] : own.environment()) setenv(name.c_str(), value.c_str(), 1);
  setenv("RINGLINK_SERIAL_TRANSPORT", "tty", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: no ANT stick number 0: searched the serial devices in " + own.sysfs() +
                "/class/tty for a USB device with vendor id 0fcf and found 0\n");
  setenv("RINGLINK_SERIAL_TRANSPORT", "usb", 1);
  setenv("RINGLINK_SERIAL_STICK", "usb:1-2", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: RINGLINK_SERIAL_STICK=usb:1-2 names none of the 1 ANT sticks found: usb:1-1 "
            "(serial SN1)\n");
  setenv("RINGLINK_SERIAL_STICK", "usb:1-1", 1);
  EXPECT_TRUE(initAnswered(usbOnly));
  EXPECT_TRUE(ant().ANT_Close());
  setenv("RINGLINK_SERIAL_TRANSPORT", "serial", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: ANT stick number 0: RINGLINK_SERIAL_TRANSPORT=serial is neither tty nor usb\n");
  EXPECT_FALSE(ant().ANT_GetDeviceUSBInfo(0, product, serial));
}

// A stick that takes nothing more: the transfer's time-out is the loss of
// the stick, said once, and the calls fail from then on without waiting.
TEST_F(SerialLibraryTest, UsbWriteThatTimesOutIsReportedAndFailsTheCall) {
  setenv("FAKE_LIBUSB", ("log=" + usbCalls + " writes=3").c_str(), 1);
  openStickOver(Way::Usb);
  ASSERT_TRUE(ant().ANT_AssignChannel(0, 0, 0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_OpenChannel(0), FALSE);
  EXPECT_EQ(ant().ANT_CloseChannel(0), FALSE);
  const std::vector<std::string> calls = linesOf(usbCalls);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.rfind("bulk out ", 0) == 0; }),
            4)
      << "the flush, the reset, the assignment and the opening that timed out; the closing never went";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: lost the ANT stick at " + described +
                ": writing timed out: the stick took 0 of 5 bytes in 1 s\n");
}

TEST_F(SerialLibraryTest, UsbTransferThatTimesOutWithBytesKeepsThem) {
  setenv("FAKE_LIBUSB", "late=1", 1);
  openStickOver(Way::Usb);
  pty.write(join({BROADCAST_1, BROADCAST_2, BROADCAST_3}));
  EXPECT_THAT(waitForCalls(3),
              testing::ElementsAre(eventCall(0, EVENT_RX_BROADCAST, {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}),
                                   eventCall(0, EVENT_RX_BROADCAST, {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}),
                                   eventCall(0, EVENT_RX_BROADCAST, {0x00, 0x03, 0, 0, 0, 0, 0, 0, 0})));
}

// Without libusb the sticks that have a tty still open; the one that only USB reaches says what is missing.
TEST_F(SerialLibraryTest, WithoutLibusbTtySticksOpenAndUsbSticksSayWhatIsMissing) {
  Pty second;
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  const UsbDevice usb = tree.addUsbDevice("0fcf", "1009", second.devicePath());
  const std::string missing = dir.file("libusb-1.0.so.0");
  setenv("RINGLINK_SERIAL_LIBUSB", missing.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(1, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: ANT stick number 1: " + usb.described() +
                " is reached over USB, and libusb-1.0 cannot "
                "be loaded (" +
                missing +
                ": cannot open shared object file: No such file or directory): install "
                "the package libusb-1.0-0, or bind the kernel's serial driver to the stick\n");
  EXPECT_TRUE(second.read(1, 20ms).empty());
  EXPECT_TRUE(initAnswered(pty, 0));
}

// The system's own libusb is loaded, and refuses a device file that is no USB device.
TEST_F(SerialLibraryTest, SystemLibusbRefusesAFileThatIsNoUsbDevice) {
  unsetenv("RINGLINK_SERIAL_LIBUSB");
  const UsbDevice usb = tree.addUsbDevice("0fcf", "1008", "/dev/null");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ANT library: ANT stick number 0: libusb cannot take " +
                                                        usb.described() + ": Input/Output Error\n");
}

// ---------------------------------------------------------------------------
// The wire trace

std::string flushTraced() {
  std::string zeros;
  for (int i = 0; i < 15; ++i) zeros += "00 ";
  return "out " + zeros + "not_a_message";
}

// Waits until the trace has a line that starts with the text, at most two seconds.
bool waitForTraceLine(const std::string& path, const std::string& start) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : traceWithoutTimes(path))
      if (line.rfind(start, 0) == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_P(WayTest, TraceHoldsEveryFrameAndEveryEventOfTheRun) {
  const std::string trace = dir.file("trace");
  setenv("RINGLINK_SERIAL_TRACE", trace.c_str(), 1);
  openStickOver(GetParam());
  ASSERT_TRUE(ant().ANT_AssignChannel(0, 0, 0));
  EXPECT_EQ(pty.read(7, 2s), (Bytes{0xA4, 0x03, 0x42, 0x00, 0x00, 0x00, 0xE5}));
  pty.write(join({{0x55, 0xA4}, BROADCAST_1}));  // junk is no frame
  ASSERT_EQ(waitForCalls(1).size(), 1u);
  pty.hangUp();
  ASSERT_TRUE(waitForTraceLine(trace, "event lost "));
  EXPECT_TRUE(ant().ANT_Close());

  std::vector<std::string> lines = traceWithoutTimes(trace);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_THAT(lines[7], testing::StartsWith("event lost "));
  lines.erase(lines.begin() + 7);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "event open " + described + (GetParam() == Way::Tty ? " tty" : " usb"),
                       flushTraced(),
                       "out A4 01 4A 00 EF system_reset",
                       "in A4 01 6F 20 EA startup",
                       "event handshake answered",
                       "out A4 03 42 00 00 00 E5 assign_channel",
                       "in A4 09 4E 00 01 00 00 00 00 00 00 00 E2 broadcast_data",
                       "event close",
                   }));
}

TEST_F(SerialLibraryTest, TraceOfAStickThatDoesNotAnswerSaysWhy) {
  const std::string trace = dir.file("trace");
  setenv("RINGLINK_SERIAL_TRACE", trace.c_str(), 1);
  described = plugIn(pty, Way::Usb);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(0, 57600), FALSE);
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::vector<std::string> lines = traceWithoutTimes(trace);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "out A4 02 4D 00 54 BF request_message");
  EXPECT_EQ("ANT library: ANT stick number 0: " +
                lines[4].substr(std::string("event handshake failed: ").size()) + "\n",
            errors);
}

TEST_F(SerialLibraryTest, TraceThatCannotBeWrittenIsSaidAndTheStickStillOpens) {
  const std::string trace = dir.file("no-folder/trace");
  setenv("RINGLINK_SERIAL_TRACE", trace.c_str(), 1);
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(initAnswered(pty));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ANT library: RINGLINK_SERIAL_TRACE=" + trace +
                                                        ": cannot write the trace " + trace +
                                                        ": No such file or directory\n");
}

// The same calls of the program, the stick answering each; each call waits
// for the answer to the one before, so that both traces hold one order.
void channelSession() {
  ASSERT_TRUE(ant().ANT_AssignChannel(0, 0, 0));
  ASSERT_EQ(waitForCalls(1).size(), 1u);
  ASSERT_TRUE(ant().ANT_OpenChannel(0));
  ASSERT_EQ(waitForCalls(2).size(), 2u);
  ASSERT_TRUE(ant().ANT_SendAcknowledgedData(0, historyCommand));
  ASSERT_EQ(waitForCalls(3).size(), 3u);
  EXPECT_TRUE(ant().ANT_Close());
}

// A trace taken over USB, played back as the stick behind a terminal on the
// tty: the library sends what it sent the first time, and the second trace
// is the first.
TEST_F(SerialLibraryTest, TraceReplayedAsTheStickGivesTheSameRun) {
  const std::string recorded = dir.file("recorded");
  setenv("RINGLINK_SERIAL_TRACE", recorded.c_str(), 1);
  described = plugIn(pty, Way::Usb);
  std::thread stick([this] {
    EXPECT_EQ(pty.read(FLUSH_AND_RESET.size(), 2s), FLUSH_AND_RESET);
    pty.write(STARTUP);
    EXPECT_EQ(pty.read(7, 2s), (Bytes{0xA4, 0x03, 0x42, 0x00, 0x00, 0x00, 0xE5}));
    pty.write({0xA4, 0x03, 0x40, 0x00, 0x42, 0x00, 0xA5});
    EXPECT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4B, 0x00, 0xEE}));
    pty.write({0xA4, 0x03, 0x40, 0x00, 0x4B, 0x00, 0xAC});
    EXPECT_EQ(pty.read(13, 2s).size(), 13u);
    pty.write({0xA4, 0x03, 0x40, 0x00, 0x01, 0x05, 0xE3});  // transfer completed
    EXPECT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4C, 0x00, 0xE9}));
    pty.write({0xA4, 0x03, 0x40, 0x00, 0x01, 0x07, 0xE1});  // channel closed
    EXPECT_EQ(pty.read(5, 2s), RESET);
  });
  std::future<BOOL> init = std::async(std::launch::async, [] { return ant().ANT_Init(0, 57600); });
  ASSERT_TRUE(init.get());
  registerCallbacks();
  channelSession();
  stick.join();

  resetCalls();
  Pty replayed;
  DeviceTree own(dir.file("own"));
  own.addUsbSerial("ttyUSB0", "0fcf", "1008", replayed.devicePath());
  for (const auto& [name, value] : own.environment()) setenv(name.c_str(), value.c_str(), 1);
  const std::string again = dir.file("again");
  setenv("RINGLINK_SERIAL_TRACE", again.c_str(), 1);
  TraceReplay replay(replayed, readTrace(recorded), 2s);
  ASSERT_TRUE(ant().ANT_Init(0, 57600));
  registerCallbacks();
  channelSession();
  EXPECT_EQ(replay.finish(), "");

  std::vector<std::string> first = traceWithoutTimes(recorded);
  std::vector<std::string> second = traceWithoutTimes(again);
  ASSERT_EQ(first.size(), 15u);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(first.front(), "event open " + described + " usb");
  EXPECT_EQ(second.front(), "event open " + own.dev() + "/ttyUSB0 (ttyUSB0) tty");
  EXPECT_EQ(std::vector<std::string>(second.begin() + 1, second.end()),
            std::vector<std::string>(first.begin() + 1, first.end()));
}

// ---------------------------------------------------------------------------
// Against the strict stick behind the terminal

class StrictStickTest : public SerialLibraryTest {
 protected:
  void openStrictStick() {
    tree.addUsbSerial("ttyUSB0", "0fcf", "1008", stick.devicePath());
    ASSERT_TRUE(ant().ANT_Init(0, 57600));
    registerCallbacks();
  }

  // Waits for the call, at most two seconds.
  bool waitForCall(const Call& call) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<Call> seen = callsSoFar();
      if (std::find(seen.begin(), seen.end(), call) != seen.end()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  PtyStick stick{"seed=4"};
};

TEST_F(StrictStickTest, SecondWaitingAcknowledgedMessageIsRefusedAndTheRefusalReachesTheProgram) {
  openStrictStick();
  // A channel that searches for ever on a network nobody is on: the message waits.
  ASSERT_TRUE(ant().ANT_AssignChannel(0, 0, 0));
  ASSERT_TRUE(ant().ANT_OpenChannel(0));
  ASSERT_TRUE(waitForCall(responseCall(0, MESG_RESPONSE_EVENT_ID, {0x00, 0x4B, 0x00})));
  ASSERT_TRUE(ant().ANT_SendAcknowledgedData(0, historyCommand));
  ASSERT_TRUE(ant().ANT_SendAcknowledgedData(0, payload));
  EXPECT_TRUE(waitForCall(responseCall(0, MESG_RESPONSE_EVENT_ID, {0x00, 0x4F, TRANSFER_IN_PROGRESS})));
  EXPECT_EQ(stick.transfersRefused(), 1u);
}

TEST_F(StrictStickTest, CommandsBeforeTheStartupMessageAreLost) {
  openStrictStick();
  ASSERT_TRUE(ant().ANT_ResetSystem());
  const auto reset = std::chrono::steady_clock::now();
  ASSERT_TRUE(ant().ANT_AssignChannel(0, 0, 0));
  ASSERT_TRUE(waitForCall(responseCall(0, MESG_STARTUP_MESG_ID, {0x20})));
  EXPECT_GE(std::chrono::steady_clock::now() - reset, 50ms);
  EXPECT_EQ(stick.commandsLost(), 1u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(callsSoFar().size(), 1u) << "the assignment got no answer";

  ASSERT_TRUE(ant().ANT_AssignChannel(0, 0, 0));
  EXPECT_TRUE(waitForCall(responseCall(0, MESG_RESPONSE_EVENT_ID, {0x00, 0x42, 0x00})));
}

}  // namespace
