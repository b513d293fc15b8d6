// The ANTSIM settings parser: every key, and the messages for what is wrong.
#include <gtest/gtest.h>

#include "settings.h"

namespace {

// The settings object is fresh, so these are the values a program gets when nothing is set;
// changing a default means changing its line here.
TEST(SimSettings, DefaultsWhenEmpty) {
  SimSettings settings;
  std::string error;
  // Spaces alone are no setting and no error: parsing succeeds.
  ASSERT_TRUE(parseSimSettings("  ", settings, error));
  EXPECT_EQ(settings.speed, 1);
  EXPECT_EQ(settings.sticks, 1u);
  // With 7 history bytes to a section, 2339 sections make the 16373 bytes that the ring's own
  // tests expect.
  EXPECT_EQ(settings.sections, 2339u);
  EXPECT_EQ(settings.history, HistoryKind::RANDOM);
  EXPECT_EQ(settings.picId, 0x71);
  EXPECT_EQ(settings.pageToken, 0x4B);
  EXPECT_EQ(settings.onlinePeriods, 2u);
  EXPECT_EQ(settings.historyPeriods, 1u);
  EXPECT_EQ(settings.userKey, (NetworkKey{RINGLINK_USER_NETWORK_KEY_BYTES}));
  EXPECT_EQ(settings.antKey, (NetworkKey{RINGLINK_ANT_NETWORK_KEY_BYTES}));
  EXPECT_FALSE(settings.silent);
  // Checked as unset rather than against a number; the same field compares equal to 5 once gap=5
  // is given.
  EXPECT_FALSE(settings.gap);
  EXPECT_EQ(settings.networks, 8u);
  EXPECT_EQ(settings.startupReason, 0x20);
  EXPECT_FALSE(settings.ackReplace);
}

// One string sets the keys together, with numbers that differ from the defaults checked above, so
// a key that is accepted but not stored shows. The combined key "loss" is left to the next test,
// as it would write the same four fields as the single loss keys.
TEST(SimSettings, EveryKeyTakesItsValue) {
  SimSettings s;
  std::string error;
  // The literals are joined into one string, so each piece but the last needs its trailing space;
  // without it "acklossup=0.4" and "silent=1" would run together into one setting.
  ASSERT_TRUE(parseSimSettings(
      "speed=2.5 seed=0x10 sticks=3 sections=12 lossdown=0.1 lossup=0.2 acklossdown=0.3 acklossup=0.4 "
      "silent=1 "
      "silentafter=7 bootsilentafter=8 onlinestopafter=11 gap=5 fail=ANT_SetChannelId,ANT_OpenChannel "
      "picid=0x70 pagetoken=76 "
      "pagedelay=20 "
      "paramperiods=9 onlineperiods=3 historyperiods=4 burst=6 transferwait=1500 userkey=0123456789abcdef "
      "antkey=FEDCBA9876543210 dump=/tmp/d memory=/tmp/m stats=/tmp/s "
      "online=123748FFFE3C1027,0000000000000001 "
      "params=28B4648C01800000 networks=3 startup=0 ackreplace=1 history=night historyshift=4000 "
      "latecompletion=0.05:150",
      s, error))
      << error;
  EXPECT_EQ(s.speed, 2.5);
  // Whole numbers may be hexadecimal: 0x10 is 16.
  EXPECT_EQ(s.seed, 16u);
  EXPECT_EQ(s.sticks, 3u);
  EXPECT_EQ(s.sections, 12u);
  EXPECT_EQ(s.history, HistoryKind::NIGHT);
  // Four different shares, so two loss keys stored in each other's fields would fail. The
  // comparison is exact: the parser must produce the same double as the literal.
  EXPECT_EQ(s.loss.down, 0.1);
  EXPECT_EQ(s.loss.up, 0.2);
  EXPECT_EQ(s.loss.ackDown, 0.3);
  EXPECT_EQ(s.loss.ackUp, 0.4);
  EXPECT_TRUE(s.silent);
  EXPECT_EQ(s.silentAfter, 7u);
  EXPECT_EQ(s.bootSilentAfter, 8u);
  EXPECT_EQ(s.onlineStopAfter, 11u);
  EXPECT_EQ(s.gap, 5u);
  // A set, so the order of the names in the setting does not matter.
  EXPECT_EQ(s.failingCalls, (std::set<std::string>{"ANT_SetChannelId", "ANT_OpenChannel"}));
  EXPECT_EQ(s.picId, 0x70);
  // Decimal 76 is 0x4C, one above the default 0x4B.
  EXPECT_EQ(s.pageToken, 76);
  EXPECT_EQ(s.pageDelayMs, 20u);
  EXPECT_EQ(s.paramPeriods, 9u);
  EXPECT_EQ(s.onlinePeriods, 3u);
  EXPECT_EQ(s.historyPeriods, 4u);
  EXPECT_EQ(s.burstPackets, 6u);
  EXPECT_EQ(s.transferWaitMs, 1500u);
  // Two digits make a byte, the leftmost pair first. This key is given in lower case and the next
  // in upper case, so both are covered. The parentheses keep the commas inside the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(s.userKey, (NetworkKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(s.antKey, (NetworkKey{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}));
  EXPECT_EQ(s.dumpPath, "/tmp/d");
  EXPECT_EQ(s.memoryPath, "/tmp/m");
  EXPECT_EQ(s.statsPath, "/tmp/s");
  // Messages keep the order in which they are given. The second one ends in 1 after zeros, which
  // shows that leading zeros count and that the last pair lands in the last byte.
  EXPECT_EQ(s.onlineMessages, (std::vector<EightBytes>{{0x12, 0x37, 0x48, 0xFF, 0xFE, 0x3C, 0x10, 0x27},
                                                       {0, 0, 0, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(s.parameters, (EightBytes{0x28, 0xB4, 0x64, 0x8C, 0x01, 0x80, 0, 0}));
  EXPECT_EQ(s.networks, 3u);
  // Zero is a value of its own here, not a request for the default 0x20.
  EXPECT_EQ(s.startupReason, 0);
  EXPECT_TRUE(s.ackReplace);
  EXPECT_EQ(s.historyShift, 4000u);
  // The part before the colon is the share, the part after it the milliseconds.
  EXPECT_EQ(s.lateCompletions.share, 0.05);
  EXPECT_EQ(s.lateCompletions.ms, 150u);
}

// Settings apply from left to right: loss=0.25 fills all four shares, then lossup=0 replaces just
// the one, and of two speeds the second stays.
TEST(SimSettings, LossSetsAllFourAndLaterKeysWin) {
  SimSettings s;
  std::string error;
  ASSERT_TRUE(parseSimSettings("loss=0.25 lossup=0 speed=3 speed=4", s, error)) << error;
  EXPECT_EQ(s.loss.down, 0.25);
  EXPECT_EQ(s.loss.up, 0);
  EXPECT_EQ(s.loss.ackDown, 0.25);
  EXPECT_EQ(s.loss.ackUp, 0.25);
  EXPECT_EQ(s.speed, 4);
}

// One faulty setting and the complete message it must give.
struct BadCase {
  const char* text;
  const char* error;
};

class SimSettingsRejects : public testing::TestWithParam<BadCase> {};

// A valid seed=5 stands before each faulty setting. The seed must still be 99 afterwards, so a
// failed parse may not leave behind even the settings it had already read.
TEST_P(SimSettingsRejects, WithAMessageAndLeavesTheSettingsAlone) {
  SimSettings settings;
  settings.seed = 99;
  std::string error;
  EXPECT_FALSE(parseSimSettings(std::string("seed=5 ") + GetParam().text, settings, error));
  // The whole text is compared, so rewording a message in the parser means changing its rows
  // below.
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(settings.seed, 99u);
}

// Each row runs as a test of its own. Numbers are refused outside their range (70000 for sections,
// above 65535) and when something follows the digits (12abc). A list is refused for one bad entry,
// yet the message quotes the full value. For "fail" there are two refusals: a name that is no
// entry point, including the empty one in ",", and an entry point such as ANT_Nap that has no
// result through which to report a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimSettingsRejects,
    testing::Values(
        BadCase{"sped=10", "unknown setting \"sped\""},
        BadCase{"speed", "\"speed\" is not of the form key=value"},
        BadCase{"speed=", "bad value \"\" for speed: expected a value"},
        BadCase{"speed=0", "bad value \"0\" for speed: expected a number from 0.01 to 10000"},
        BadCase{"speed=fast", "bad value \"fast\" for speed: expected a number from 0.01 to 10000"},
        BadCase{"loss=1.5", "bad value \"1.5\" for loss: expected a probability from 0 to 1"},
        BadCase{"lossdown=-0.1", "bad value \"-0.1\" for lossdown: expected a probability from 0 to 1"},
        BadCase{"lossup=10%", "bad value \"10%\" for lossup: expected a probability from 0 to 1"},
        BadCase{"latecompletion=0.1",
                "bad value \"0.1\" for latecompletion: expected SHARE:MS, a probability "
                "from 0 to 1 and milliseconds from 0 to 60000"},
        BadCase{"latecompletion=2:100",
                "bad value \"2:100\" for latecompletion: expected SHARE:MS, a "
                "probability from 0 to 1 and milliseconds from 0 to 60000"},
        BadCase{"sections=70000",
                "bad value \"70000\" for sections: expected a whole number from 0 to 65535"},
        BadCase{"history=week", "bad value \"week\" for history: expected random, night or day"},
        BadCase{"sticks=-1", "bad value \"-1\" for sticks: expected a whole number from 0 to 256"},
        BadCase{"seed=12abc",
                "bad value \"12abc\" for seed: expected a whole number from 0 to 18446744073709551615"},
        BadCase{"picid=0x100", "bad value \"0x100\" for picid: expected a whole number from 0 to 255"},
        BadCase{"silent=yes", "bad value \"yes\" for silent: expected a whole number from 0 to 1"},
        BadCase{"networks=0", "bad value \"0\" for networks: expected a whole number from 1 to 8"},
        BadCase{"networks=9", "bad value \"9\" for networks: expected a whole number from 1 to 8"},
        BadCase{"startup=0x100", "bad value \"0x100\" for startup: expected a whole number from 0 to 255"},
        BadCase{"ackreplace=2", "bad value \"2\" for ackreplace: expected a whole number from 0 to 1"},
        BadCase{"onlineperiods=0",
                "bad value \"0\" for onlineperiods: expected a whole number from 1 to 255"},
        BadCase{"userkey=0123", "bad value \"0123\" for userkey: expected 16 hexadecimal digits"},
        BadCase{"antkey=0123456789abcdeg",
                "bad value \"0123456789abcdeg\" for antkey: expected 16 hexadecimal digits"},
        BadCase{"fail=ANT_Open",
                "bad value \"ANT_Open\" for fail: expected entry point names separated by commas; "
                "\"ANT_Open\" is none"},
        BadCase{"fail=ANT_Nap",
                "bad value \"ANT_Nap\" for fail: expected entry points that return a result; "
                "ANT_Nap returns none"},
        BadCase{"online=123748FFFE3C1027,12",
                "bad value \"123748FFFE3C1027,12\" for online: expected messages of 16 hexadecimal digits "
                "separated by commas"},
        BadCase{"params=28B4", "bad value \"28B4\" for params: expected 16 hexadecimal digits"},
        BadCase{"fail=,",
                "bad value \",\" for fail: expected entry point names separated by commas; \"\" is none"}));

}  // namespace
