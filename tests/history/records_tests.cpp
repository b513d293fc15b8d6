// Cutting history bytes into records by the layout table, and the records'
// times.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "records.h"
#include "time_zone.h"

using history::Alignment;
using history::CutOrder;
using history::RecordLayout;

namespace {

// Each byte's value is its own index, so the values in an expected record read as positions in the
// input. This holds up to 256 bytes, where the count wraps to 0.
std::vector<std::uint8_t> countingBytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Widening the raw bytes to unsigned lets a whole cut be compared with the nested number lists of
// the cases below.
std::vector<std::vector<unsigned>> rawBytes(const history::Cut& cut) {
  std::vector<std::vector<unsigned>> raw;
  for (const history::Record& record : cut.records) raw.emplace_back(record.raw.begin(), record.raw.end());
  return raw;
}

TEST(RecordsTest, LayoutTableChoosesOrderAlignmentAndFields) {
  history_test::setTimeZone(history_test::PLUS_ONE);
  // 14 bytes make two records of 6 with 2 left over. With a multiple of 6, both alignments would
  // give the same records and the test could not tell them apart.
  const std::vector<std::uint8_t> twoSections = countingBytes(14);
  struct Case {
    const char* what;
    RecordLayout layout;
    std::vector<std::vector<unsigned>> raw;
    std::size_t unused;
  };
  // Each variant changes one setting of the default table. As sent, the bytes run 6 to 0 and then
  // 13 to 7; aligned to the end, 6 and 5 drop out, and the first record, 4 3 2 1 0 13, spans both
  // sections.
  RecordLayout asSent = history::RECORD_LAYOUT;
  asSent.order = CutOrder::SECTION_AS_SENT;
  RecordLayout fromStart = history::RECORD_LAYOUT;
  fromStart.alignment = Alignment::START;
  const Case cases[] = {
      {"the file's order, aligned to the end",
       history::RECORD_LAYOUT,
       {{2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13}},
       2},
      {"each section as sent", asSent, {{4, 3, 2, 1, 0, 13}, {12, 11, 10, 9, 8, 7}}, 2},
      {"aligned to the start", fromStart, {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const history::Cut cut = history::cutRecords(twoSections, 0, c.layout);
    EXPECT_EQ(rawBytes(cut), c.raw);
    EXPECT_EQ(cut.unusedBytes, c.unused);
  }

  // The default cut gives a first record of 2 to 7, so hr_1 from byte 5 must read 7 and energy_2
  // from byte 0 must read 2, while the untouched hr_2 still reads 3 from byte 1.
  RecordLayout swapped = history::RECORD_LAYOUT;
  swapped.fields[history::HR_1].byte = 5;
  swapped.fields[history::ENERGY_2].byte = 0;
  swapped.secondsApart = 60;
  // The time passed in belongs to the last record: 1394024829045 is 14:07:09.045 at +01:00, and
  // the record before it lies secondsApart, here 60 s, earlier.
  const history::Cut cut = history::cutRecords(twoSections, 1394024829045, swapped);
  ASSERT_EQ(cut.records.size(), 2u);
  EXPECT_EQ(cut.records[0].fields[history::HR_1], 7u);
  EXPECT_EQ(cut.records[0].fields[history::HR_2], 3u);
  EXPECT_EQ(cut.records[0].fields[history::ENERGY_2], 2u);
  EXPECT_EQ(history::isoTime(cut.records[0].time), "2014-03-05T14:06:09.045+01:00");
  EXPECT_EQ(history::isoTime(cut.records[1].time), "2014-03-05T14:07:09.045+01:00");
}

// In these zone strings the sign is that of POSIX, positive to the west: XXX-1 is written as
// +01:00 and XXX+5 as -05:00. The last case checks the leap day of 2000 and that 999 ms are kept,
// not rounded up.
TEST(RecordsTest, TimesAreWrittenInLocalTimeWithTheirOffset) {
  struct Case {
    const char* zone;
    std::int64_t utcMs;
    const char* iso;
  };
  const Case cases[] = {
      {"XXX-1", 1394024829045, "2014-03-05T14:07:09.045+01:00"},
      {"XXX+5", 1394024829045, "2014-03-05T08:07:09.045-05:00"},
      {"XXX-5:30", 1394024829000, "2014-03-05T18:37:09.000+05:30"},
      {"UTC0", 951782400999, "2000-02-29T00:00:00.999+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The zone must be set before localMoment runs, since that call works out the offset.
    history_test::setTimeZone(c.zone);
    EXPECT_EQ(history::isoTime(history::localMoment(c.utcMs)), c.iso);
  }
}

TEST(RecordsTest, NotesSayHowTheRecordsWereMade) {
  const std::vector<std::string> notes = history::layoutNotes();
  // Stops the test on a wrong count, as the indexing below would otherwise read past the end.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(
      notes[0],
      "records of 6 bytes cut from the valid history bytes in the order of the file's data lines, aligned "
      "to the end: the bytes left over at the start are not decoded");
  EXPECT_EQ(
      notes[1],
      "fields: hr_1 byte 0, hr_2 byte 1, movement_1 byte 2, movement_2 byte 3, energy_1 byte 4, energy_2 "
      "byte 5 (the header's sequence HR, HR, movement, movement, energy, energy)");
}

#ifndef _WIN32
// Windows' C library knows no daylight-saving rules but those of the US.
TEST(RecordsTest, TheLocalClockGivesEachTimeItsOwnOffsetAcrossAChange) {
  // Set forward at 02:07 local time (01:07 UTC), within a quarter of an hour.
  history_test::setTimeZone("XXX-1YYY-2,M3.5.0/2:07,M10.5.0/3");
  // One clock serves all six calls, so an offset it kept from an earlier call would show up as a
  // wrong time in a later one.
  history::LocalClock clock;
  std::vector<std::string> times;
  // 1806196020 is 01:07:00 UTC, the moment of the change: 20 s after 02:06:40 the local time is
  // 03:07:00. The added 5 ms must come through as .005.
  for (const std::int64_t utcSeconds : {1806195580, 1806196000, 1806196020, 1806196040, 1806196900,
                                        1806195580})  // and back before the change
    times.push_back(history::isoTime(clock.at(utcSeconds * 1000 + 5)));
  // The parentheses around the expected vector keep the macro from splitting its braced list at
  // the commas.
  EXPECT_EQ(times,
            (std::vector<std::string>{"2027-03-28T01:59:40.005+01:00", "2027-03-28T02:06:40.005+01:00",
                                      "2027-03-28T03:07:00.005+02:00", "2027-03-28T03:07:20.005+02:00",
                                      "2027-03-28T03:21:40.005+02:00", "2027-03-28T01:59:40.005+01:00"}));
}
#endif

}  // namespace
