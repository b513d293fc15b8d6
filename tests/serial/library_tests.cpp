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
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "device_tree.h"
#include "pty.h"
#include "serial_library.h"
#include "support/process.h"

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

// The library pointed at a device tree of its own for each test.
class SerialLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ant().complete) << "cannot load " << SERIAL_LIBRARY;
    for (const auto& [name, value] : tree.environment()) setenv(name.c_str(), value.c_str(), 1);
    resetCalls();
  }
  void TearDown() override {
    ant().ANT_Close();
    for (const auto& [name, value] : tree.environment()) unsetenv(name.c_str());
  }

  void openStick() {
    tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
    ASSERT_TRUE(ant().ANT_Init(0, 57600));
    ant().ANT_AssignResponseFunction(recordResponse, responseBuffer);
    ant().ANT_AssignChannelEventFunction(0, recordChannelEvent, channelBuffer);
  }

  testsupport::TempDir dir;
  DeviceTree tree{dir.path()};
  Pty pty;
};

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

class CommandTest : public SerialLibraryTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, SendsTheMessageOnTheSerialLine) {
  openStick();
  EXPECT_TRUE(GetParam().call());
  EXPECT_EQ(pty.read(GetParam().wire.size(), 2s), GetParam().wire);
  EXPECT_TRUE(pty.read(1, 20ms).empty()) << "nothing more";
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, CommandTest, testing::ValuesIn(COMMAND_CASES),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                           return std::string(info.param.name);
                         });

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
  ASSERT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4A, 0x00, 0xEF}));
  pty.write({0xA4, 0x01, 0x6F, 0x20, 0xEA});
  EXPECT_THAT(waitForCalls(1), testing::ElementsAre(responseCall(0, MESG_STARTUP_MESG_ID, {0x20})));

  ant().ANT_Close();
  ASSERT_TRUE(ant().ANT_Init(0, 57600));
  pty.write({0xA4, 0x01, 0x6F, 0x20, 0xEA});
  ASSERT_TRUE(ant().ANT_ResetSystem());  // the reset's bytes come back after the startup message was read
  EXPECT_EQ(pty.read(5, 2s), (Bytes{0xA4, 0x01, 0x4A, 0x00, 0xEF}));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(callsSoFar().size(), 1u) << "no callback after ANT_Close";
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
                "/class/tty for a USB device with vendor id 0fcf and found 0\n");
}

TEST_F(SerialLibraryTest, DeviceNumberBeyondTheSticksFoundNamesThem) {
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ant().ANT_Init(1, 57600), FALSE);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("no ANT stick number 1: searched the serial devices in " + tree.sysfs() +
                        "/class/tty for a USB device with "
                        "vendor id 0fcf and found 1: ttyUSB0\n"));
}

TEST_F(SerialLibraryTest, SecondStickIsDeviceNumberOne) {
  Pty second;
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", pty.devicePath());
  tree.addUsbSerial("ttyUSB1", "0fcf", "1009", second.devicePath());
  ASSERT_TRUE(ant().ANT_Init(1, 57600));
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
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ANT library: ANT stick number 0: " + tree.dev() +
                "/ttyUSB0 (ttyUSB0) is busy, another program is using it\n");
  close(other);
}

TEST_F(SerialLibraryTest, StickThatVanishesIsReportedOnceAndCommandsFail) {
  openStick();
  testing::internal::CaptureStderr();
  pty.hangUp();
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (ant().ANT_SendAcknowledgedData(0, historyCommand) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ant().ANT_OpenChannel(0), FALSE);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, testing::StartsWith("ANT library: lost the ANT stick at " + tree.dev() +
                                          "/ttyUSB0 (ttyUSB0): "));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_TRUE(ant().ANT_Close());
}

}  // namespace
