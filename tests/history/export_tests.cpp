// The export of the records as CSV and JSON Lines.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "export.h"
#include "history_text.h"
#include "time_zone.h"

namespace {

// Checks the export functions in-process, from a generated history to the CSV, JSON Lines and
// notes text. readText parses what historyText makes, the records then go to csvText,
// jsonLinesText or writeExport, and the history itself to exportNotes; lines cuts the results for
// comparison. Expected times depend on the process's time zone, which the fixture sets before each
// test. The last tests drive writeExport with a counting source and a recording sink, to show how
// reading and writing alternate and how a refused write ends the export.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The parse is checked with EXPECT because a fatal assertion cannot be used in a function that
// returns a value. After a failure the test goes on with whatever the parser left in history.
history::HistoryFile readText(const std::string& text) {
  history::HistoryFile history;
  std::string error;
  EXPECT_TRUE(history::parseHistory(text, "h.csv", history, error)) << error;
  return history;
}

// The time zone is a setting of the whole process, so a test that changes it would affect those
// after it. SetUp runs before each test and puts UTC+1 back.
class ExportTest : public testing::Test {
 protected:
  void SetUp() override { history_test::setTimeZone(history_test::PLUS_ONE); }
};

TEST_F(ExportTest, CsvHasTheHeaderFirstThenOneLinePerRecordWithRawAfter0x) {
  const history::HistoryFile history = readText(history_test::historyText(6));
  const std::vector<std::string> out = lines(history::csvText(history.records));
  ASSERT_EQ(out.size(), 1u + 7);
  EXPECT_EQ(out[0], "time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw");
  // Data lines 16331 to 16372 hold 203 to 244.
  EXPECT_EQ(out[1], "2014-03-05T14:05:09.045+01:00,203,204,205,206,207,208,0xcbcccdcecfd0");
  // The seventh record begins 36 bytes after the first, at 16331 + 36 = 16367, and 16367 modulo
  // 256 is 239. It carries the download time, and the first record is six steps of 20 seconds
  // earlier.
  EXPECT_EQ(out[7], "2014-03-05T14:07:09.045+01:00,239,240,241,242,243,244,0xeff0f1f2f3f4");
}

TEST_F(ExportTest, JsonLinesAreOneRecordObjectEach) {
  // One section has 7 valid bytes but a record takes 6, so one byte is left over. The record holds
  // 239 to 244, the last six bytes of the data: records are aligned to the end, and the odd byte
  // is dropped at the front.
  const history::HistoryFile history = readText(history_test::historyText(1));
  const std::vector<std::string> out = lines(history::jsonLinesText(history.records));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0],
            "{\"time\":\"2014-03-05T14:07:09.045+01:00\",\"hr_1\":239,\"hr_2\":240,\"movement_1\":241,"
            "\"movement_2\":242,\"energy_1\":243,\"energy_2\":244,\"raw\":\"0xeff0f1f2f3f4\"}");
}

TEST_F(ExportTest, NotesSayWhereTheRecordsComeFromOneALine) {
  const history::HistoryFile history = readText(history_test::historyText(6));
  // The quotes in the file name must come through unchanged.
  const std::vector<std::string> notes =
      lines(history::notesText(history::exportNotes("a \"b\".csv", history)));
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(notes[0],
            "source: a \"b\".csv, downloaded 2014-03-05T14:07:09.045+01:00 (line 1), 6 of 2339 sections "
            "received (42 valid bytes)");
  EXPECT_EQ(notes[1], "7 records; 0 valid bytes left over by the cut, not decoded");
  EXPECT_EQ(
      notes[5],
      "flag and time records (the header's \"flags only when sleeping\") are not recognised and show as "
      "records");
}

// The line feed in the name becomes \x0A, so the notes stay at six lines. The backslash is escaped
// as well, to \x5C; otherwise a name that really contains the characters \x0A could not be told
// from one with a line feed.
TEST_F(ExportTest, AFileNameWithALineEndStaysOnItsNoteLine) {
  const history::HistoryFile history = readText(history_test::historyText(6));
  const std::vector<std::string> notes =
      lines(history::notesText(history::exportNotes("a\nb\\.csv", history)));
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(notes[0].rfind("source: a\\x0Ab\\x5C.csv, downloaded ", 0), 0u) << notes[0];
}

#ifndef _WIN32
// Windows' C library knows no daylight-saving rules but those of the US.
TEST_F(ExportTest, ALine1TimeTheClockSkippedIsNamedAsSuchInTheNotes) {
  // 02:30 does not exist on this day. Read with the winter offset +01:00 it is 01:30 UTC, which
  // the clock shows as 03:30 at +02:00.
  const char* const SKIPPED =
      "line 1's 28-03-2027 02:30:00.000 is in the hour skipped at the change to summer time: the clock never "
      "showed it; taken as 2027-03-28T03:30:00.000+02:00";
  struct Case {
    const char* dateLine;
    const char* downloaded;
    const char* skippedNote;  // none when the clock showed the time
  };
  // The second and third cases are the edges of the gap, the last second before it and the first
  // moment after it; neither may get the extra note. For the hour shown twice downloaded is null,
  // so the choice between the two offsets is left unchecked.
  const Case cases[] = {
      {"28-03-2027 (GG-MM-YYYY) 02:30:00.000 (HH:MM:SS.MMM)", "2027-03-28T03:30:00.000+02:00", SKIPPED},
      {"28-03-2027 (GG-MM-YYYY) 01:59:59.000 (HH:MM:SS.MMM)", "2027-03-28T01:59:59.000+01:00", nullptr},
      {"28-03-2027 (GG-MM-YYYY) 03:00:00.000 (HH:MM:SS.MMM)", "2027-03-28T03:00:00.000+02:00", nullptr},
      // Shown twice when the clock is set back: shown all the same.
      {"31-10-2027 (GG-MM-YYYY) 02:30:00.000 (HH:MM:SS.MMM)", nullptr, nullptr},
  };
  // The same change is given once as a named zone and once as a POSIX rule: last Sunday in March
  // at the default 02:00, last Sunday in October at 03:00.
  for (const char* zone : {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    history_test::setTimeZone(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + ", " + c.dateLine);
      const history::HistoryFile history =
          readText(history_test::historyText(6, history_test::lineNumberByte, c.dateLine));
      const std::vector<std::string> notes = history::exportNotes("h.csv", history);
      if (c.downloaded) {
        EXPECT_EQ(notes[0].rfind(std::string("source: h.csv, downloaded ") + c.downloaded + " (line 1), ", 0),
                  0u)
            << notes[0];
      }
      // The note on the skipped time is inserted right after the source line, so there are seven
      // notes and the record count moves from index 1 to 2.
      ASSERT_EQ(notes.size(), c.skippedNote ? 7u : 6u);
      if (c.skippedNote) {
        EXPECT_EQ(notes[1], c.skippedNote);
      }
      EXPECT_EQ(notes[c.skippedNote ? 2 : 1], "7 records; 0 valid bytes left over by the cut, not decoded");
    }
  }
}
#endif

TEST_F(ExportTest, NoSectionsGiveNoRecordsAndANote) {
  const history::HistoryFile history = readText(history_test::historyText(0));
  const std::vector<std::string> notes = history::exportNotes("h.csv", history);
  EXPECT_EQ(notes[1], "no sections received: no records");
  // Without records the CSV still has its header, while JSON Lines is completely empty.
  EXPECT_EQ(history::csvText(history.records),
            "time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw\n");
  EXPECT_EQ(history::jsonLinesText(history.records), "");
}

// The records, counting in taken those handed out.
history::RecordSource counted(const std::vector<history::Record>& records, std::size_t& taken) {
  // The returned function holds references only, so the records and the counter must outlive it.
  return [&records, &taken](const std::function<bool(const history::Record&)>& each) {
    for (const history::Record& record : records) {
      // Counts before handing the record on, so a write made for the first record already sees 1.
      ++taken;
      // Stops as soon as the receiver returns false; the count then tells how far the export got.
      if (!each(record)) return;
    }
  };
}

// Through a sink: each record's line is written before the next record is
// asked for.
struct SinkCase {
  history::ExportFormat format;
  std::vector<std::string> first;  // the pieces before the records'
  std::string last;                // the newest record's piece
};

TEST_F(ExportTest, ThroughASinkEachRecordIsOneWriteBeforeTheNextIsTaken) {
  const history::HistoryFile history = readText(history_test::historyText(6));
  const SinkCase cases[] = {
      {history::ExportFormat::CSV,
       {"time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw\n"},
       "2014-03-05T14:07:09.045+01:00,239,240,241,242,243,244,0xeff0f1f2f3f4\n"},
      {history::ExportFormat::JSON_LINES,
       {},
       "{\"time\":\"2014-03-05T14:07:09.045+01:00\",\"hr_1\":239,\"hr_2\":240,\"movement_1\":241,"
       "\"movement_2\":242,\"energy_1\":243,\"energy_2\":244,\"raw\":\"0xeff0f1f2f3f4\"}\n"},
  };
  for (const SinkCase& c : cases) {
    std::size_t taken = 0;
    std::vector<std::size_t> takenAtWrite;
    std::vector<std::string> pieces;
    // Notes with each piece how many records had been taken by then, which makes the order of
    // reading and writing visible.
    const history::ExportSink sink = [&](const std::string& text) {
      pieces.push_back(text);
      takenAtWrite.push_back(taken);
      return true;
    };
    EXPECT_TRUE(history::writeExport(c.format, sink, counted(history.records, taken)));
    // Fatal, because the range and back() below need the pieces to be there.
    ASSERT_EQ(pieces.size(), c.first.size() + 7);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.begin() + c.first.size()), c.first);
    EXPECT_EQ(pieces.back(), c.last);
    std::vector<std::size_t> expectedTaken(c.first.size(), 0);  // the header before any record
    for (std::size_t record = 1; record <= 7; ++record) expectedTaken.push_back(record);
    EXPECT_EQ(takenAtWrite, expectedTaken);
  }
}

TEST_F(ExportTest, ASinkThatRefusesAPieceEndsTheExportThere) {
  const history::HistoryFile history = readText(history_test::historyText(6));
  for (const std::size_t refused : {1u, 3u}) {  // the header, the second record
    std::size_t writes = 0;
    std::size_t taken = 0;
    // The write numbered refused is the first to return false: for 3, writes 1 and 2 succeed and 3
    // does not.
    const history::ExportSink sink = [&](const std::string&) { return ++writes < refused; };
    EXPECT_FALSE(history::writeExport(history::ExportFormat::CSV, sink, counted(history.records, taken)));
    EXPECT_EQ(writes, refused);
    // The header is a write without a record, so the count is one behind: refusing the header
    // takes no record, and refusing the third piece happens at the second record.
    EXPECT_EQ(taken, refused - 1);
  }
}

}  // namespace
