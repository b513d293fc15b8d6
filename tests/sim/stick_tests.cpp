// The stick model on its own: the state a stick keeps and how it answers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "stick.h"

// Shown by GoogleTest when a comparison fails.
void PrintTo(const StickMessage& m, std::ostream* out) {
  *out << "id 0x" << std::hex << unsigned{m.id} << " [";
  for (std::size_t i = 0; i < m.length; ++i) *out << (i ? " " : "") << unsigned{m.data[i]};
  *out << "]" << std::dec;
}

namespace {

const StickMessage reset(MESG_SYSTEM_RESET_ID, {0});
const StickMessage assign(MESG_ASSIGN_CHANNEL_ID, {0, CHANNEL_TYPE_SLAVE, 0});
const StickMessage unassign(MESG_UNASSIGN_CHANNEL_ID, {0});
const StickMessage setId(MESG_CHANNEL_ID_ID, {0, 0, 0, 0x81, 0});
const StickMessage setPeriod(MESG_CHANNEL_MESG_PERIOD_ID, {0, 0xAA, 0x02});
const StickMessage setFrequency(MESG_CHANNEL_RADIO_FREQ_ID, {0, 0x39});
const StickMessage open(MESG_OPEN_CHANNEL_ID, {0});
const StickMessage close(MESG_CLOSE_CHANNEL_ID, {0});
const StickMessage acknowledged(MESG_ACKNOWLEDGED_DATA_ID, {0, 'h', 0, 0, 0, 0, 0, 0, 0});
const StickMessage broadcast(MESG_BROADCAST_DATA_ID, {0, 'b', 0, 0, 0, 0, 0, 0, 0});
const StickMessage burst(MESG_BURST_DATA_ID, {0, 1, 2, 3, 4, 5, 6, 7, 8});
const StickMessage extendedAcknowledged(MESG_EXT_ACKNOWLEDGED_DATA_ID,
                                        {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});

struct ResponseCase {
  const char* name;
  std::vector<StickMessage> commands;
  // The stick's answers to the last command.
  std::vector<StickMessage> answers;
};

std::ostream& operator<<(std::ostream& out, const ResponseCase& c) { return out << c.name; }

StickMessage response(UCHAR answered, UCHAR code, UCHAR channel = 0) {
  return StickMessage(MESG_RESPONSE_EVENT_ID, {channel, answered, code});
}

StickMessage event(UCHAR code) { return StickMessage(MESG_RESPONSE_EVENT_ID, {0, MESG_EVENT_ID, code}); }

class StickAnswers : public testing::TestWithParam<ResponseCase> {};

// The commands a second apart, so that the stick has started again after a reset.
TEST_P(StickAnswers, TheLastCommand) {
  Stick stick;
  std::vector<StickMessage> answers;
  Ticks t = 0;
  for (const StickMessage& command : GetParam().commands) {
    stick.output().clear();
    stick.command(command, t);
    t += TICKS_PER_SECOND;
    stick.runTimers(t);
  }
  answers.assign(stick.output().begin(), stick.output().end());
  EXPECT_EQ(answers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StickAnswers,
    testing::Values(
        ResponseCase{"ResetSendsTheStartupMessage", {reset}, {StickMessage(MESG_STARTUP_MESG_ID, {0x20})}},
        ResponseCase{"NetworkKey",
                     {StickMessage(MESG_NETWORK_KEY_ID, {0, 1, 2, 3, 4, 5, 6, 7, 8})},
                     {response(MESG_NETWORK_KEY_ID, RESPONSE_NO_ERROR)}},
        ResponseCase{"NetworkKeyOfAMissingNetwork",
                     {StickMessage(MESG_NETWORK_KEY_ID, {8, 1, 2, 3, 4, 5, 6, 7, 8})},
                     {response(MESG_NETWORK_KEY_ID, INVALID_NETWORK_NUMBER, 8)}},
        ResponseCase{"Assign", {assign}, {response(MESG_ASSIGN_CHANNEL_ID, RESPONSE_NO_ERROR)}},
        ResponseCase{
            "AssignTwice", {assign, assign}, {response(MESG_ASSIGN_CHANNEL_ID, CHANNEL_IN_WRONG_STATE)}},
        ResponseCase{"AssignAMissingChannel",
                     {StickMessage(MESG_ASSIGN_CHANNEL_ID, {8, 0, 0})},
                     {response(MESG_ASSIGN_CHANNEL_ID, INVALID_MESSAGE, 8)}},
        ResponseCase{"AssignAMissingNetwork",
                     {StickMessage(MESG_ASSIGN_CHANNEL_ID, {0, 0, 8})},
                     {response(MESG_ASSIGN_CHANNEL_ID, INVALID_NETWORK_NUMBER)}},
        ResponseCase{"AssignASharedChannel",
                     {StickMessage(MESG_ASSIGN_CHANNEL_ID, {0, 0x20, 0})},
                     {response(MESG_ASSIGN_CHANNEL_ID, INVALID_PARAMETER_PROVIDED)}},
        ResponseCase{"ChannelIdOfAnUnassignedChannel",
                     {setId},
                     {response(MESG_CHANNEL_ID_ID, CHANNEL_IN_WRONG_STATE)}},
        ResponseCase{"ChannelId", {assign, setId}, {response(MESG_CHANNEL_ID_ID, RESPONSE_NO_ERROR)}},
        ResponseCase{
            "Period", {assign, setPeriod}, {response(MESG_CHANNEL_MESG_PERIOD_ID, RESPONSE_NO_ERROR)}},
        ResponseCase{"PeriodZero",
                     {assign, StickMessage(MESG_CHANNEL_MESG_PERIOD_ID, {0, 0, 0})},
                     {response(MESG_CHANNEL_MESG_PERIOD_ID, INVALID_PARAMETER_PROVIDED)}},
        ResponseCase{
            "Frequency", {assign, setFrequency}, {response(MESG_CHANNEL_RADIO_FREQ_ID, RESPONSE_NO_ERROR)}},
        ResponseCase{"FrequencyOutOfBand",
                     {assign, StickMessage(MESG_CHANNEL_RADIO_FREQ_ID, {0, 125})},
                     {response(MESG_CHANNEL_RADIO_FREQ_ID, INVALID_PARAMETER_PROVIDED)}},
        ResponseCase{"SettingsAreLostInAReset",
                     {assign, reset, setId},
                     {response(MESG_CHANNEL_ID_ID, CHANNEL_IN_WRONG_STATE)}},
        ResponseCase{"OpenUnassigned", {open}, {response(MESG_OPEN_CHANNEL_ID, CHANNEL_IN_WRONG_STATE)}},
        ResponseCase{"Open", {assign, open}, {response(MESG_OPEN_CHANNEL_ID, RESPONSE_NO_ERROR)}},
        ResponseCase{
            "OpenTwice", {assign, open, open}, {response(MESG_OPEN_CHANNEL_ID, CHANNEL_IN_WRONG_STATE)}},
        ResponseCase{"UnassignOpen",
                     {assign, open, unassign},
                     {response(MESG_UNASSIGN_CHANNEL_ID, CHANNEL_IN_WRONG_STATE)}},
        ResponseCase{"CloseEndsInChannelClosed",
                     {assign, open, close},
                     {response(MESG_CLOSE_CHANNEL_ID, RESPONSE_NO_ERROR), event(EVENT_CHANNEL_CLOSED)}},
        ResponseCase{
            "CloseClosed", {assign, close}, {response(MESG_CLOSE_CHANNEL_ID, CHANNEL_IN_WRONG_STATE)}},
        ResponseCase{"UnassignClosed",
                     {assign, open, close, unassign},
                     {response(MESG_UNASSIGN_CHANNEL_ID, RESPONSE_NO_ERROR)}},
        ResponseCase{
            "UnassignUnassigned", {unassign}, {response(MESG_UNASSIGN_CHANNEL_ID, CHANNEL_IN_WRONG_STATE)}},
        ResponseCase{"ReassignAfterUnassign",
                     {assign, unassign, assign},
                     {response(MESG_ASSIGN_CHANNEL_ID, RESPONSE_NO_ERROR)}},
        ResponseCase{"DataOnAClosedChannel",
                     {assign, acknowledged},
                     {response(MESG_ACKNOWLEDGED_DATA_ID, CHANNEL_NOT_OPENED)}},
        ResponseCase{"DataOnAnOpenChannelIsAnsweredLater", {assign, open, acknowledged}, {}},
        ResponseCase{
            "BurstsAreNotSupported", {assign, open, burst}, {response(MESG_BURST_DATA_ID, INVALID_MESSAGE)}},
        ResponseCase{"AcknowledgedWhileAnAcknowledgedMessageWaits",
                     {assign, open, acknowledged, acknowledged},
                     {response(MESG_ACKNOWLEDGED_DATA_ID, TRANSFER_IN_PROGRESS)}},
        ResponseCase{"BurstWhileAnAcknowledgedMessageWaits",
                     {assign, open, acknowledged, burst},
                     {response(MESG_BURST_DATA_ID, TRANSFER_IN_PROGRESS)}},
        ResponseCase{"ExtendedAcknowledgedWhileAnAcknowledgedMessageWaits",
                     {assign, open, acknowledged, extendedAcknowledged},
                     {response(MESG_EXT_ACKNOWLEDGED_DATA_ID, TRANSFER_IN_PROGRESS)}},
        ResponseCase{"BroadcastWhileAnAcknowledgedMessageWaits",
                     {assign, open, acknowledged, broadcast},
                     {response(MESG_BROADCAST_DATA_ID, TRANSFER_IN_PROGRESS)}},
        ResponseCase{"BroadcastReplacesBroadcast", {assign, open, broadcast, broadcast}, {}},
        ResponseCase{"AcknowledgedReplacesBroadcast", {assign, open, broadcast, acknowledged}, {}},
        ResponseCase{
            "AcknowledgedAfterTheChannelClosed", {assign, open, acknowledged, close, open, acknowledged}, {}},
        ResponseCase{"StatusOfASearchingChannel",
                     {assign, open, StickMessage(MESG_REQUEST_ID, {0, MESG_CHANNEL_STATUS_ID})},
                     {StickMessage(MESG_CHANNEL_STATUS_ID, {0, 2})}},
        ResponseCase{"StatusOfAMaster",
                     {StickMessage(MESG_ASSIGN_CHANNEL_ID, {0, CHANNEL_TYPE_MASTER, 1}),
                      StickMessage(MESG_REQUEST_ID, {0, MESG_CHANNEL_STATUS_ID})},
                     {StickMessage(MESG_CHANNEL_STATUS_ID, {0, 0x15})}},
        ResponseCase{"ChannelIdRequest",
                     {assign, StickMessage(MESG_CHANNEL_ID_ID, {0, 0x34, 0x12, 0x81, 5}),
                      StickMessage(MESG_REQUEST_ID, {0, MESG_CHANNEL_ID_ID})},
                     {StickMessage(MESG_CHANNEL_ID_ID, {0, 0x34, 0x12, 0x81, 5})}},
        ResponseCase{"Capabilities",
                     {StickMessage(MESG_REQUEST_ID, {0, MESG_CAPABILITIES_ID})},
                     {StickMessage(MESG_CAPABILITIES_ID, {8, 8, 0, 0x02, 0, 0})}},
        ResponseCase{"Version",
                     {StickMessage(MESG_REQUEST_ID, {0, MESG_VERSION_ID})},
                     {StickMessage(MESG_VERSION_ID, {'S', 'I', 'M', '1', '.', '0', '0', 0})}},
        ResponseCase{"RequestOfAnUnknownMessage",
                     {StickMessage(MESG_REQUEST_ID, {0, 0x99})},
                     {response(MESG_REQUEST_ID, INVALID_MESSAGE)}}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

Ticks ms(unsigned milliseconds) { return Ticks{milliseconds} * TICKS_PER_SECOND / 1000; }

SimSettings settings(const std::string& text) {
  SimSettings parsed;
  std::string error;
  EXPECT_TRUE(parseSimSettings(text, parsed, error)) << error;
  return parsed;
}

// The time from a reset command to the startup message.
Ticks resetTime(Stick& stick, Ticks t) {
  stick.command(reset, t);
  EXPECT_TRUE(stick.output().empty());
  return stick.nextTimer() - t;
}

TEST(StickReset, TakesFrom50To350MillisecondsDrawnFromTheSeed) {
  std::set<Ticks> times;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Stick stick(settings("seed=" + std::to_string(seed)));
    const Ticks first = resetTime(stick, 0);
    EXPECT_GE(first, ms(50));
    EXPECT_LE(first, ms(350));
    times.insert(first);
    Stick again(settings("seed=" + std::to_string(seed)));
    EXPECT_EQ(resetTime(again, 0), first);
  }
  EXPECT_GT(times.size(), 30u);
  EXPECT_LT(*times.begin(), ms(120));
  EXPECT_GT(*times.rbegin(), ms(280));
}

TEST(StickReset, EachResetDrawsItsOwnTime) {
  Stick stick;
  std::set<Ticks> times;
  Ticks t = 0;
  for (int i = 0; i < 10; ++i) {
    times.insert(resetTime(stick, t));
    t += TICKS_PER_SECOND;
    stick.runTimers(t);
    stick.output().clear();
  }
  EXPECT_GT(times.size(), 5u);
}

// Until the startup message the stick takes nothing, and answers nothing.
TEST(StickReset, CommandsBeforeTheStartupMessageAreLost) {
  Stick stick;
  stick.command(assign, 0);
  stick.command(open, 0);
  stick.output().clear();
  const Ticks startup = resetTime(stick, 0);
  for (const StickMessage& command :
       {assign, setId, open, acknowledged, reset, StickMessage(MESG_REQUEST_ID, {0, MESG_CAPABILITIES_ID})}) {
    stick.command(command, startup - 1);
  }
  stick.runTimers(startup - 1);
  EXPECT_TRUE(stick.output().empty());
  EXPECT_EQ(stick.status(0), ChannelStatus::Unassigned);
  stick.runTimers(startup);
  ASSERT_EQ(stick.output().size(), 1u);
  EXPECT_EQ(stick.output().front().id, MESG_STARTUP_MESG_ID);
  stick.output().clear();
  stick.command(assign, startup);
  ASSERT_EQ(stick.output().size(), 1u);
  EXPECT_EQ(stick.output().front(), response(MESG_ASSIGN_CHANNEL_ID, RESPONSE_NO_ERROR));
  EXPECT_EQ(stick.nextTimer(), NEVER);
}

struct ModelCase {
  const char* settings;
  UCHAR startupReason;
  UCHAR networks;
};

class StickModel : public testing::TestWithParam<ModelCase> {};

TEST_P(StickModel, StartupReasonAndNetworks) {
  Stick stick(settings(GetParam().settings));
  stick.runTimers(resetTime(stick, 0));
  ASSERT_EQ(stick.output().size(), 1u);
  EXPECT_EQ(stick.output().front(), StickMessage(MESG_STARTUP_MESG_ID, {GetParam().startupReason}));
  stick.output().clear();
  const UCHAR last = static_cast<UCHAR>(GetParam().networks - 1);
  const UCHAR missing = GetParam().networks;
  const Ticks t = TICKS_PER_SECOND;
  stick.command(StickMessage(MESG_NETWORK_KEY_ID, {last, 1, 2, 3, 4, 5, 6, 7, 8}), t);
  stick.command(StickMessage(MESG_NETWORK_KEY_ID, {missing, 1, 2, 3, 4, 5, 6, 7, 8}), t);
  stick.command(StickMessage(MESG_ASSIGN_CHANNEL_ID, {0, 0, missing}), t);
  stick.command(StickMessage(MESG_ASSIGN_CHANNEL_ID, {0, 0, last}), t);
  stick.command(StickMessage(MESG_REQUEST_ID, {0, MESG_CAPABILITIES_ID}), t);
  EXPECT_EQ(std::vector<StickMessage>(stick.output().begin(), stick.output().end()),
            (std::vector<StickMessage>{response(MESG_NETWORK_KEY_ID, RESPONSE_NO_ERROR, last),
                                       response(MESG_NETWORK_KEY_ID, INVALID_NETWORK_NUMBER, missing),
                                       response(MESG_ASSIGN_CHANNEL_ID, INVALID_NETWORK_NUMBER),
                                       response(MESG_ASSIGN_CHANNEL_ID, RESPONSE_NO_ERROR),
                                       StickMessage(MESG_CAPABILITIES_ID, {8, missing, 0, 0x02, 0, 0})}));
}

INSTANTIATE_TEST_SUITE_P(Models, StickModel,
                         testing::Values(ModelCase{"", 0x20, 8}, ModelCase{"startup=0 networks=3", 0x00, 3},
                                         ModelCase{"startup=0x40 networks=1", 0x40, 1}));

// With ackreplace the older model's buffer: the newer message replaces the waiting one.
TEST(StickWithAckReplace, TakesEveryDataMessageWithoutAnswer) {
  Stick stick(settings("ackreplace=1"));
  for (const StickMessage& command : {assign, open, acknowledged, acknowledged, broadcast})
    stick.command(command, 0);
  stick.output().pop_front();
  stick.output().pop_front();
  EXPECT_TRUE(stick.output().empty());
}

}  // namespace
