// The library as ringlink loads it: the entry points by name, the callback
// contract, the stick's opening and closing, and the ANTSIM settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "libant.h"
#include "networkkeys.h"
#include "support/process.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Byte 1 of a channel event's buffer.
constexpr UCHAR CHANNEL_EVENT = 0x01;

struct Call {
  bool response;
  UCHAR channel;
  UCHAR code;
  std::array<UCHAR, ANT_CALLBACK_BUFFER_SIZE> buffer;
  std::thread::id thread;
  Clock::time_point time;
  bool bufferChangedDuringCall;
};

// Everything the library called, for the test to wait on and look at.
class CallLog {
 public:
  void record(bool response, UCHAR channel, UCHAR code, const UCHAR* buffer) {
    if (++inside_ > 1) overlapped_ = true;
    Call call{response, channel, code, {}, std::this_thread::get_id(), Clock::now(), false};
    std::memcpy(call.buffer.data(), buffer, call.buffer.size());
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // room for the library to misbehave
    call.bufferChangedDuringCall = std::memcmp(call.buffer.data(), buffer, call.buffer.size()) != 0;
    --inside_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
    }
    changed_.notify_all();
  }

  // Waits at most 5 s until the predicate holds for the calls so far.
  bool waitFor(const std::function<bool(const std::vector<Call>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return done(calls_); });
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    overlapped_ = false;
  }
  bool overlapped() const { return overlapped_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

CallLog callLog;
UCHAR responseBuffer[ANT_CALLBACK_BUFFER_SIZE];
UCHAR channelBuffer[ANT_CALLBACK_BUFFER_SIZE];

BOOL ANT_CALL onResponse(UCHAR channel, UCHAR messageId) {
  callLog.record(true, channel, messageId, responseBuffer);
  return TRUE;
}

BOOL ANT_CALL onChannelEvent(UCHAR channel, UCHAR event) {
  callLog.record(false, channel, event, channelBuffer);
  return TRUE;
}

// As the program does: each event answered with a call into the library.
BOOL ANT_CALL onChannelEventCallingIn(UCHAR channel, UCHAR event) {
  callLog.record(false, channel, event, channelBuffer);
  UCHAR payload[8] = {};
  ANT_SendBroadcastData(0, payload);
  return TRUE;
}

std::function<bool(const std::vector<Call>&)> atLeast(unsigned n, bool response, UCHAR code) {
  return [=](const std::vector<Call>& calls) {
    unsigned count = 0;
    for (const Call& call : calls) count += call.response == response && call.code == code;
    return count >= n;
  };
}

const Call* find(const std::vector<Call>& calls, bool response, UCHAR code, UCHAR answered = 0) {
  for (const Call& call : calls) {
    if (call.response == response && call.code == code && (answered == 0 || call.buffer[1] == answered))
      return &call;
  }
  return nullptr;
}

UCHAR antNetworkKey[8] = {RINGLINK_ANT_NETWORK_KEY_BYTES};

class Library : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(ANT_Load()); }

  void open(const std::string& settings = "speed=100") {
    testsupport::setSimSettings(settings);
    ASSERT_TRUE(ANT_Init(0, 57600));
    callLog.clear();
    ANT_AssignResponseFunction(onResponse, responseBuffer);
    ANT_AssignChannelEventFunction(0, onChannelEvent, channelBuffer);
  }

  // The program's steps for the wake-up network, with its pause after the reset.
  void configureWakeUp(ULONG pauseMs = 1000) {
    ANT_ResetSystem();
    ANT_Nap(pauseMs);
    EXPECT_TRUE(ANT_SetNetworkKey(0, antNetworkKey));
    EXPECT_TRUE(ANT_AssignChannel(0, 0, 0));
    EXPECT_TRUE(ANT_SetChannelId(0, 0, 0x78, 0));
    EXPECT_TRUE(ANT_SetChannelRFFreq(0, 0x39));
    EXPECT_TRUE(ANT_SetChannelPeriod(0, 8070));
    EXPECT_TRUE(ANT_OpenChannel(0));
  }

  void TearDown() override {
    ANT_Close();
    testsupport::setSimSettings("");
  }
};

TEST_F(Library, ExportsEveryEntryPoint) {
#define EXPECT_BOUND(name, type, result, params, required) EXPECT_NE(name, nullptr) << #name;
  ANT_ENTRY_POINTS(EXPECT_BOUND)
#undef EXPECT_BOUND
  EXPECT_TRUE(ANT_LibVersionSupport());
}

TEST_F(Library, CallsBackOnItsOwnThreadOneCallAtATime) {
  open();
  configureWakeUp();
  ASSERT_TRUE(callLog.waitFor(atLeast(20, false, EVENT_RX_BROADCAST)));
  const std::vector<Call> calls = callLog.calls();
  for (const Call& call : calls) {
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.thread, calls.front().thread);
  }
  EXPECT_FALSE(callLog.overlapped());
}

TEST_F(Library, FillsTheBufferBeforeEachCallAndLeavesItAloneDuringIt) {
  open();
  configureWakeUp();
  ASSERT_TRUE(callLog.waitFor(atLeast(20, false, EVENT_RX_BROADCAST)));
  const std::vector<Call> calls = callLog.calls();
  const Call* startup = find(calls, true, MESG_STARTUP_MESG_ID);
  ASSERT_NE(startup, nullptr);
  EXPECT_EQ(startup->buffer[0], 0x20);
  const Call* assigned = find(calls, true, MESG_RESPONSE_EVENT_ID, MESG_ASSIGN_CHANNEL_ID);
  ASSERT_NE(assigned, nullptr);
  EXPECT_EQ(assigned->buffer[0], 0);
  EXPECT_EQ(assigned->buffer[2], RESPONSE_NO_ERROR);
  const Call* broadcast = find(calls, false, EVENT_RX_BROADCAST);
  ASSERT_NE(broadcast, nullptr);
  EXPECT_EQ(broadcast->channel, 0);
  EXPECT_EQ(broadcast->buffer[0], 0);
  for (const Call& call : calls) EXPECT_FALSE(call.bufferChangedDuringCall);
}

TEST_F(Library, KeepsTheRegistrationsAcrossAReset) {
  open();
  configureWakeUp();
  ASSERT_TRUE(callLog.waitFor(atLeast(1, false, EVENT_RX_BROADCAST)));
  callLog.clear();
  configureWakeUp();
  EXPECT_TRUE(callLog.waitFor(atLeast(1, true, MESG_STARTUP_MESG_ID)));
  EXPECT_TRUE(callLog.waitFor(atLeast(3, false, EVENT_RX_BROADCAST)));
}

TEST_F(Library, ReportsTheDeliveryAfterTheSendHasReturned) {
  open();
  configureWakeUp();
  ASSERT_TRUE(callLog.waitFor(atLeast(1, false, EVENT_RX_BROADCAST)));
  UCHAR historyCommand[8] = {'h'};
  ANT_SendAcknowledgedData(0, historyCommand);
  const Clock::time_point returned = Clock::now();
  ASSERT_TRUE(callLog.waitFor(atLeast(1, false, EVENT_TRANSFER_TX_COMPLETED)));
  const std::vector<Call> calls = callLog.calls();
  const Call* completed = find(calls, false, EVENT_TRANSFER_TX_COMPLETED);
  EXPECT_GT(completed->time, returned);
  EXPECT_EQ(completed->buffer[1], CHANNEL_EVENT);
}

// At the ring's real period both messages reach the stick well before the
// ring's next slot, also on a busy machine.
TEST_F(Library, RefusesASecondAcknowledgedMessageThroughTheResponseCallback) {
  open("speed=1");
  configureWakeUp();
  ASSERT_TRUE(callLog.waitFor(atLeast(2, false, EVENT_RX_BROADCAST)));
  callLog.clear();
  ASSERT_TRUE(callLog.waitFor(atLeast(1, false, EVENT_RX_BROADCAST)));
  UCHAR first[8] = {'x'};
  UCHAR second[8] = {'y'};
  EXPECT_TRUE(ANT_SendAcknowledgedData(0, first));
  EXPECT_TRUE(ANT_SendAcknowledgedData(0, second));
  ASSERT_TRUE(callLog.waitFor([](const std::vector<Call>& calls) {
    return find(calls, true, MESG_RESPONSE_EVENT_ID, MESG_ACKNOWLEDGED_DATA_ID) != nullptr;
  }));
  ASSERT_TRUE(callLog.waitFor(atLeast(1, false, EVENT_TRANSFER_TX_COMPLETED)));
  const std::vector<Call> calls = callLog.calls();
  const Call* refused = find(calls, true, MESG_RESPONSE_EVENT_ID, MESG_ACKNOWLEDGED_DATA_ID);
  EXPECT_EQ(refused->channel, 0);
  EXPECT_EQ(refused->buffer[0], 0);
  EXPECT_EQ(refused->buffer[2], TRANSFER_IN_PROGRESS);
  std::this_thread::sleep_for(1s);  // four periods more
  unsigned outcomes = 0;
  for (const Call& call : callLog.calls())
    outcomes +=
        !call.response && (call.code == EVENT_TRANSFER_TX_COMPLETED || call.code == EVENT_TRANSFER_TX_FAILED);
  EXPECT_EQ(outcomes, 1u);
}

// Without the pause the stick is still starting up when the settings come:
// they are lost without an answer, and the ring is never heard.
TEST_F(Library, AClientThatDoesNotPauseAfterTheResetNeverHearsTheRing) {
  open("speed=1");
  configureWakeUp(0);
  ASSERT_TRUE(callLog.waitFor(atLeast(1, true, MESG_STARTUP_MESG_ID)));
  std::this_thread::sleep_for(600ms);  // more than two of the ring's periods
  const std::vector<Call> calls = callLog.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, MESG_STARTUP_MESG_ID);
}

TEST_F(Library, SendsNoCallbackAfterClose) {
  open();
  configureWakeUp();
  ASSERT_TRUE(callLog.waitFor(atLeast(3, false, EVENT_RX_BROADCAST)));
  ASSERT_TRUE(ANT_Close());
  const std::size_t calls = callLog.calls().size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(callLog.calls().size(), calls);
  EXPECT_FALSE(ANT_OpenChannel(0));
  EXPECT_FALSE(ANT_Close());
}

// Under ThreadSanitizer: the stick is not let go while its thread may still call in.
TEST_F(Library, ClosesWhileItsCallbacksCallIn) {
  open();
  ANT_AssignChannelEventFunction(0, onChannelEventCallingIn, channelBuffer);
  configureWakeUp();
  ASSERT_TRUE(callLog.waitFor(atLeast(3, false, EVENT_RX_BROADCAST)));
  EXPECT_TRUE(ANT_Close());
}

TEST_F(Library, NapsInRadioTime) {
  open("speed=100");
  const Clock::time_point start = Clock::now();
  ANT_Nap(1000);
  const auto napped = Clock::now() - start;
  EXPECT_GE(napped, 10ms);
  EXPECT_LT(napped, 500ms);
}

TEST_F(Library, FailsTheCallsNamedInTheSettings) {
  open("speed=100 fail=ANT_SetChannelId");
  ANT_ResetSystem();
  EXPECT_TRUE(ANT_AssignChannel(0, 0, 0));
  EXPECT_FALSE(ANT_SetChannelId(0, 0, 0x78, 0));
  EXPECT_TRUE(ANT_SetChannelRFFreq(0, 0x39));
  ASSERT_TRUE(callLog.waitFor([](const std::vector<Call>& calls) {
    return find(calls, true, MESG_RESPONSE_EVENT_ID, MESG_CHANNEL_RADIO_FREQ_ID) != nullptr;
  }));
  EXPECT_EQ(find(callLog.calls(), true, MESG_RESPONSE_EVENT_ID, MESG_CHANNEL_ID_ID), nullptr);
}

struct InitCase {
  const char* settings;
  UCHAR device;
  bool opens;
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const InitCase& c) {
  return out << "\"" << c.settings << "\" device " << unsigned{c.device};
}

class LibraryInit : public Library, public testing::WithParamInterface<InitCase> {};

TEST_P(LibraryInit, OpensTheSticksThatTheSettingsHave) {
  testsupport::setSimSettings(GetParam().settings);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ANT_Init(GetParam().device, 57600), GetParam().opens ? TRUE : FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryInit,
    testing::Values(InitCase{"", 0, true, ""}, InitCase{"", 1, false, ""}, InitCase{"sticks=2", 1, true, ""},
                    InitCase{"sticks=0", 0, false, ""}, InitCase{"fail=ANT_Init", 0, false, ""},
                    InitCase{"speed=10 los=0.1", 0, false, "ANTSIM: unknown setting \"los\"\n"},
                    InitCase{
                        "dump=/nonexistent/folder/history.txt", 0, false,
                        "ANTSIM: cannot write the ring's history to \"/nonexistent/folder/history.txt\"\n"}));

TEST_F(Library, OpensOnceUntilClosed) {
  open();
  EXPECT_FALSE(ANT_Init(0, 57600));
  EXPECT_TRUE(ANT_Close());
  EXPECT_TRUE(ANT_Init(0, 57600));
}

TEST_F(Library, WritesTheRingsHistoryWhenOpened) {
  testsupport::TempDir dir;
  open("sections=3 seed=4 dump=" + dir.file("history.txt"));
  const std::vector<std::string> lines = testsupport::readLines(dir.file("history.txt"));
  ASSERT_EQ(lines.size(), 21u);
  for (const std::string& line : lines) EXPECT_LT(std::stoi(line), 256);
}

}  // namespace
