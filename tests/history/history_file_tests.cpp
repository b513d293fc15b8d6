// The history.csv reader: the valid bytes, the records cut from them and
// their times, and the files it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "history_file.h"
#include "history_text.h"
#include "time_zone.h"

using history::HistoryFile;
using history::parseHistory;
using history_test::historyText;
using history_test::withLine;

namespace {

// Builds history texts with historyText, gives them to parseHistory and checks the valid bytes,
// the records cut from them and their times, or the exact error. Before each test the fixture sets
// the zone to PLUS_ONE, because the expected times carry +01:00. Accepted texts go through read(),
// refused ones through refusal(). Valid data line k holds k % 256 and stands on file line k + 9,
// so an expected byte follows from its place. One test goes by way of a file on disk instead, and
// one replaces the zone with its own.
class HistoryFileTest : public testing::Test {
 protected:
  void SetUp() override { history_test::setTimeZone(history_test::PLUS_ONE); }

  // Uses EXPECT_TRUE because GoogleTest's ASSERT macros return without a value and do not compile
  // in a function that returns one. After a failure the history is handed back as parseHistory
  // left it, and the test goes on.
  HistoryFile read(const std::string& text) {
    HistoryFile history;
    std::string error;
    EXPECT_TRUE(parseHistory(text, "h.csv", history, error)) << error;
    return history;
  }

  std::string refusal(const std::string& text) {
    HistoryFile history;
    std::string error;
    EXPECT_FALSE(parseHistory(text, "h.csv", history, error));
    return error;
  }
};

// 2339 sections of 7 bytes are 16373 bytes, and 16373 = 2728 * 6 + 5. Records are cut from the
// end, so the 5 bytes left over are the oldest, k = 0 to 4, and the oldest record starts at k = 5.
TEST_F(HistoryFileTest, CompleteFileGivesRecordsAlignedToTheEnd) {
  const HistoryFile history = read(historyText(2339));
  EXPECT_EQ(history.sections, 2339u);
  ASSERT_EQ(history.validBytes.size(), 16373u);
  EXPECT_EQ(history.unusedBytes, 5u);
  // Stops the test on a wrong count, as front(), back() and records[2726] below need these records
  // to exist.
  ASSERT_EQ(history.records.size(), 2728u);
  const history::Record& oldest = history.records.front();
  EXPECT_EQ(std::vector<unsigned>(oldest.raw.begin(), oldest.raw.end()),
            (std::vector<unsigned>{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(oldest.fields[history::HR_1], 5u);
  EXPECT_EQ(oldest.fields[history::HR_2], 6u);
  EXPECT_EQ(oldest.fields[history::MOVEMENT_1], 7u);
  EXPECT_EQ(oldest.fields[history::MOVEMENT_2], 8u);
  EXPECT_EQ(oldest.fields[history::ENERGY_1], 9u);
  EXPECT_EQ(oldest.fields[history::ENERGY_2], 10u);
  // The newest record is k = 16367 to 16372, and 16367 - 63 * 256 = 239.
  const history::Record& newest = history.records.back();
  EXPECT_EQ(std::vector<unsigned>(newest.raw.begin(), newest.raw.end()),
            (std::vector<unsigned>{239, 240, 241, 242, 243, 244}));
  EXPECT_EQ(history::isoTime(history.downloaded), "2014-03-05T14:07:09.045+01:00");
  EXPECT_EQ(history::isoTime(newest.time), "2014-03-05T14:07:09.045+01:00");
  EXPECT_EQ(history::isoTime(history.records[2726].time), "2014-03-05T14:06:49.045+01:00");
  // 2727 steps of 20 s are 15 h 9 min, which leads from 14:07:09.045 back past midnight to the day
  // before.
  EXPECT_EQ(history::isoTime(oldest.time), "2014-03-04T22:58:09.045+01:00");
  EXPECT_EQ(newest.time.utcMs - oldest.time.utcMs, 2727 * 20000);
}

TEST_F(HistoryFileTest, CrlfLineEndsReadAsLf) {
  const HistoryFile lf = read(historyText(1000));
  // The byte function and the date line are the defaults written out, because the line end is the
  // last parameter. The two texts differ in their line ends alone.
  const HistoryFile crlf = read(historyText(1000, history_test::lineNumberByte,
                                            "05-03-2014 (GG-MM-YYYY) 14:07:09.045 (HH:MM:SS.MMM)", "\r\n"));
  EXPECT_EQ(crlf.validBytes, lf.validBytes);
  ASSERT_EQ(crlf.records.size(), lf.records.size());
  EXPECT_EQ(crlf.records.back().raw, lf.records.back().raw);
}

// n sections give 7n bytes, cut into records of 6: 7000 = 1166 * 6 + 4, 42 = 7 * 6 with nothing
// left over, 7 = 6 + 1. A file of 0 sections is accepted as a history without records.
TEST_F(HistoryFileTest, PartialFilesTakeTheLastSevenNLines) {
  struct Case {
    unsigned sections;
    std::size_t records;
    std::size_t unused;
    std::vector<unsigned> newestRaw;
  };
  // The store's last line is data line 16372, byte 16372 % 256 = 244.
  const Case cases[] = {
      {1000, 1166, 4, {239, 240, 241, 242, 243, 244}},
      {6, 7, 0, {239, 240, 241, 242, 243, 244}},
      {1, 1, 1, {239, 240, 241, 242, 243, 244}},
      {0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sections);
    const HistoryFile history = read(historyText(c.sections));
    EXPECT_EQ(history.sections, c.sections);
    EXPECT_EQ(history.validBytes.size(), 7u * c.sections);
    EXPECT_EQ(history.records.size(), c.records);
    EXPECT_EQ(history.unusedBytes, c.unused);
    // The case of 0 sections has no newest record, and back() on an empty vector is undefined.
    if (!c.newestRaw.empty()) {
      EXPECT_EQ(std::vector<unsigned>(history.records.back().raw.begin(), history.records.back().raw.end()),
                c.newestRaw);
    }
  }
  // The first valid byte of 1000 sections is data line 9373 (file line 9382).
  EXPECT_EQ(read(historyText(1000)).validBytes.front(), 9373 % 256);
}

TEST_F(HistoryFileTest, FilesThatAreNotSuchAHistoryAreRefusedNamingTheLine) {
  const std::string good = historyText(1000);
  struct Case {
    const char* what;
    // A std::string rather than a C string, because one of the texts contains a NUL.
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", "h.csv: line 1: missing: the download's date and time"},
      {"header only", good.substr(0, good.find("- sequence")),
       "h.csv: line 8: missing: the header's description of the history format"},
      {"date line changed", withLine(good, 1, "05.03.2014 14:07:09"),
       "h.csv: line 1: not the download's date and time (\"DD-MM-YYYY (GG-MM-YYYY) HH:MM:SS.MMM "
       "(HH:MM:SS.MMM)\")"},
      {"no such date", withLine(good, 1, "30-02-2014 (GG-MM-YYYY) 14:07:09.045 (HH:MM:SS.MMM)"),
       "h.csv: line 1: no such date and time: '30-02-2014 14:07:09.045'"},
      {"no such hour", withLine(good, 1, "05-03-2014 (GG-MM-YYYY) 24:07:09.045 (HH:MM:SS.MMM)"),
       "h.csv: line 1: no such date and time: '05-03-2014 24:07:09.045'"},
      {"line 2 changed", withLine(good, 2, "saved 42 % of data"),
       "h.csv: line 2: not \"saved P% of data (about M minutes of HR history)\""},
      {"lines 2 and 3 disagree", withLine(good, 2, "saved 42% of data (about 387 minutes of HR history)"),
       "h.csv: line 2: does not agree with line 3: 1000 sections make \"saved 42% of data (about 388 minutes "
       "of HR history)\""},
      {"line 3 changed", withLine(good, 3, "starting valid data at 9382"),
       "h.csv: line 3: not \"starting valid data at L, most recent value at the end\""},
      {"line 3 between sections",
       withLine(good, 3, "starting valid data at 9383, most recent value at the end"),
       "h.csv: line 3: valid data at line 9383 gives no number of sections from 0 to 2339 (it must be 16382 "
       "- "
       "7n)"},
      {"line 3 in the header", withLine(good, 3, "starting valid data at 2, most recent value at the end"),
       "h.csv: line 3: valid data at line 2 gives no number of sections from 0 to 2339 (it must be 16382 - "
       "7n)"},
      {"line 3 past the end", withLine(good, 3, "starting valid data at 16389, most recent value at the end"),
       "h.csv: line 3: valid data at line 16389 gives no number of sections from 0 to 2339 (it must be 16382 "
       "- "
       "7n)"},
      {"header line changed", withLine(good, 5, "- contains heart rates, movement, energy, flags"),
       "h.csv: line 5: not \"- contains heart rates, movement, energy,  flags (time as "
       "year,month,hour,day,seconds,minutes)\""},
      {"value above 255", withLine(good, 100, "256"), "h.csv: line 100: not a byte from 0 to 255: '256'"},
      {"negative value", withLine(good, 16000, "-1"), "h.csv: line 16000: not a byte from 0 to 255: '-1'"},
      {"not a number", withLine(good, 9, "x"), "h.csv: line 9: not a byte from 0 to 255: 'x'"},
      {"empty data line", withLine(good, 20, ""), "h.csv: line 20: not a byte from 0 to 255: ''"},
      {"NUL and tab in a data line", withLine(good, 20, std::string("1\0\t\\2", 5)),
       "h.csv: line 20: not a byte from 0 to 255: '1\\x00\\x09\\x5C2'"},
      {"900 KB data line", withLine(good, 20, std::string(900000, '7')),
       "h.csv: line 20: not a byte from 0 to 255: '" + std::string(40, '7') + "...'"},
      {"too few data lines", good.substr(0, good.size() - 4),
       "h.csv: line 16381: missing: the file ends after 16372 of 16373 data lines"},
      {"too many data lines", good + "0\n",
       "h.csv: line 16382: more than 16373 data lines (a history ends at line 16381)"},
      {"cut inside the last line", good.substr(0, good.size() - 1),
       "h.csv: line 16381: the file ends inside the line (no line end)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.text), c.error);
  }
}

TEST_F(HistoryFileTest, FileIsReadFromDiskAndAMissingOneNamed) {
  const std::string path = testing::TempDir() + "history_file_test.csv";
  // Binary mode keeps Windows from turning each "\n" into "\r\n", so the file holds the text's
  // bytes unchanged.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const std::string text = historyText(6);
  std::fwrite(text.data(), 1, text.size(), file);
  // Closing writes out what is still buffered, so it has to come before the file is read.
  std::fclose(file);
  HistoryFile history;
  std::string error;
  ASSERT_TRUE(history::readHistoryFile(path, history, error)) << error;
  EXPECT_EQ(history.records.size(), 7u);
  // With the file removed, the same path now serves as the missing one.
  std::remove(path.c_str());
  EXPECT_FALSE(history::readHistoryFile(path, history, error));
  // rfind from position 0 can match at the start only, so 0 means that the error begins with the
  // path and this wording. The rest of the message is not compared.
  EXPECT_EQ(error.rfind(path + ": cannot be opened: ", 0), 0u) << error;
}

#ifndef _WIN32
// Windows' C library knows no daylight-saving rules but those of the US.
TEST_F(HistoryFileTest, RecordsAcrossTheSwitchToSummerTimeKeepTheirOwnOffset) {
  // A POSIX rule: UTC+1, and summer time from the last Sunday of March at 02:00 to the last Sunday
  // of October at 03:00. It replaces the zone of SetUp and must be set before read(), as the date
  // line gives local time.
  history_test::setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const HistoryFile history = read(
      historyText(6, history_test::lineNumberByte, "30-03-2014 (GG-MM-YYYY) 03:01:00.000 (HH:MM:SS.MMM)"));
  std::vector<std::string> times;
  for (const history::Record& record : history.records) times.push_back(history::isoTime(record.time));
  // The newest record, 03:01:00+02:00, is 01:01:00 UTC, and the oldest, 6 steps of 20 s earlier,
  // is 00:59:00 UTC or 01:59:00+01:00. The clock jumps at 01:00:00 UTC, so no record shows an hour
  // of 2.
  EXPECT_EQ(times, (std::vector<std::string>{"2014-03-30T01:59:00.000+01:00", "2014-03-30T01:59:20.000+01:00",
                                             "2014-03-30T01:59:40.000+01:00", "2014-03-30T03:00:00.000+02:00",
                                             "2014-03-30T03:00:20.000+02:00", "2014-03-30T03:00:40.000+02:00",
                                             "2014-03-30T03:01:00.000+02:00"}));
}
#endif

}  // namespace
