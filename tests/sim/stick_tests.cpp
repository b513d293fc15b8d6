// The stick model on its own: the state a stick keeps and how it answers.
#include <gtest/gtest.h>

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

TEST_P(StickAnswers, TheLastCommand) {
  Stick stick;
  std::vector<StickMessage> answers;
  for (const StickMessage& command : GetParam().commands) {
    stick.output().clear();
    stick.command(command, 0);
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
        ResponseCase{"BurstsAreNotSupported",
                     {assign, open, StickMessage(MESG_BURST_DATA_ID, {0, 1, 2, 3, 4, 5, 6, 7, 8})},
                     {response(MESG_BURST_DATA_ID, INVALID_MESSAGE)}},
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

}  // namespace
