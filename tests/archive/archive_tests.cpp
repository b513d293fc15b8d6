/*
 * Checks how the archive stitches overlapping downloads of one long series of records into
 * segments, and how it treats files it cannot use. The tests cut downloads out of the shared
 * series NIGHT with downloadOf, add them to an archive in a temporary folder and compare the
 * segments read back with the same cut of NIGHT, so an expected count follows from the record
 * indexes alone. Later tests go around the Archive class, with plain SQLite calls or raw bytes, to
 * prepare foreign, damaged and older files. Where a test opens an archive a second time or reads
 * its bytes for damaging, an inner block closes the first one beforehand. The last part checks the
 * default path against environment variables.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "archive.h"
#include "layout1.h"
#include "night.h"
#include "schema.h"
#include "support/process.h"

namespace {

using archive::Archive;
using archive::ArchiveError;
using archive::Download;
using archive::Failure;
using archive::Outcome;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr std::int64_t NIGHT_START_MS = 1767222000000;  // 2025-12-31T23:00:00Z
// 8000 records at 20 s each cover 44 hours; the highest index that a download here reaches is
// 7727.
const std::vector<archive::RawRecord> NIGHT = madeUpNight(8000, 11);

// A download of count records of the night from record from on, made
// clockLateMs after its newest record.
Download downloadOf(std::size_t from, std::size_t count, std::int64_t clockLateMs = 30000) {
  // The archive takes newestUtcMs as the time of the newest record, so record k of a download gets
  // NIGHT_START_MS + k * 20000 + clockLateMs. With from 0 and the default lateness, the first
  // record lies 30 s after NIGHT_START_MS.
  Download download;
  download.path = "history-" + std::to_string(from) + ".csv";
  download.records = slice(NIGHT, from, count);
  download.newestUtcMs =
      NIGHT_START_MS + static_cast<std::int64_t>(from + count - 1) * archive::RECORD_MS + clockLateMs;
  // Integer division: 2728 records give 2338 sections.
  download.sections = static_cast<std::int64_t>(count * 6 / 7);
  // The content depends on from and on the newest time. Equal arguments therefore repeat a
  // download byte for byte, while another lateness makes a different file with the same path.
  const std::string content = download.path + " " + std::to_string(download.newestUtcMs);
  download.content.assign(content.begin(), content.end());
  return download;
}

// Drops the times, so that one comparison with a slice of NIGHT checks both the contents and the
// order of the records.
std::vector<archive::RawRecord> raws(const std::vector<archive::TimedRecord>& records) {
  std::vector<archive::RawRecord> all;
  for (const archive::TimedRecord& record : records) all.push_back(record.raw);
  return all;
}

// GoogleTest makes a new fixture for each test, so no archive is carried over from one to the
// next. dir has to be declared before path, whose initial value is made from it. The folders data
// and ringlink do not exist at the start; opening with WRITE makes them.
class ArchiveTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string path = dir.file("data/ringlink/archive.sqlite");
};

// The downloads hold records 0 to 2727, 1000 to 3727 and 2500 to 5227. The second adds 3728 - 2728
// = 1000 records and the third 5228 - 3728 = 1500.
TEST_F(ArchiveTest, ThreeOverlappingDownloadsGiveOneSegmentOfTheNight) {
  Archive archive(path, Archive::Access::WRITE);
  EXPECT_EQ(archive.add(downloadOf(0, 2728)).outcome, Outcome::NEW_SEGMENT);
  const archive::ImportResult second = archive.add(downloadOf(1000, 2728, 50000));
  EXPECT_EQ(second.outcome, Outcome::CONTINUED);
  EXPECT_EQ(second.newRecords, 1000);
  EXPECT_EQ(archive.add(downloadOf(2500, 2728, 10000)).newRecords, 1500);

  const std::vector<archive::Segment> segments = archive.segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].records, 5228);
  // Timed by the first download: its newest record 30 s before its clock.
  EXPECT_EQ(segments[0].firstUtcMs, NIGHT_START_MS + 30000);
  // The lateness of 50 s and 10 s in the second and third downloads leaves no trace: their records
  // continue in 20 s steps from the first.
  EXPECT_EQ(segments[0].lastUtcMs, NIGHT_START_MS + 30000 + 5227 * 20000);
  EXPECT_EQ(raws(archive.segmentRecords(segments[0].id)), slice(NIGHT, 0, 5228));
  EXPECT_EQ(archive.downloadCount(), 3);
}

// The later part of the night, 5000 to 7727, goes in first, so the segment of 0 to 2727 has to be
// put before it.
TEST_F(ArchiveTest, OlderDownloadsAddedLaterAndOneThatBridgesTwoSegments) {
  Archive archive(path, Archive::Access::WRITE);
  archive.add(downloadOf(5000, 2728));
  EXPECT_EQ(archive.add(downloadOf(0, 2728)).outcome, Outcome::NEW_SEGMENT);
  EXPECT_EQ(archive.segments().size(), 2u);
  // 2000 to 4727 reaches the first segment; 2700 to 5427 joins both.
  EXPECT_EQ(archive.add(downloadOf(2000, 2728)).newRecords, 2000);
  // The first segment now ends at 4727 and the second starts at 5000, so only the records 4728 to
  // 4999 are new: 272.
  const archive::ImportResult bridge = archive.add(downloadOf(2700, 2728));
  EXPECT_EQ(bridge.outcome, Outcome::CONTINUED);
  EXPECT_EQ(bridge.newRecords, 272);
  const std::vector<archive::Segment> segments = archive.segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(raws(archive.segmentRecords(segments[0].id)), slice(NIGHT, 0, 7728));
}

// Records 3000 to 5727 are there first. The download of 1000 to 3727 shares 728 of them and puts
// the 2000 before them at the front.
TEST_F(ArchiveTest, AnEarlierDownloadContinuesASegmentBackwards) {
  Archive archive(path, Archive::Access::WRITE);
  archive.add(downloadOf(3000, 2728));
  const archive::ImportResult earlier = archive.add(downloadOf(1000, 2728));
  EXPECT_EQ(earlier.outcome, Outcome::CONTINUED);
  EXPECT_EQ(earlier.newRecords, 2000);
  const std::vector<archive::Segment> segments = archive.segments();
  ASSERT_EQ(segments.size(), 1u);
  // The start moves back by 2000 records while the records already there keep their times. Both
  // downloads are 30 s late, so the new start is also what the second one's clock gives.
  EXPECT_EQ(segments[0].firstUtcMs, NIGHT_START_MS + 1000 * 20000 + 30000);
  EXPECT_EQ(raws(archive.segmentRecords(segments[0].id)), slice(NIGHT, 1000, 4728));
  // Record k lies at k * 20000 + 30000 after NIGHT_START_MS, one and a half steps after k * 20000.
  // The span therefore takes the records 2989 to 3008, 20 in all, on both sides of the old start
  // at 3000.
  EXPECT_EQ(archive.recordCount(NIGHT_START_MS + 2990 * 20000, NIGHT_START_MS + 3010 * 20000), 20);
}

TEST_F(ArchiveTest, AGapGivesTwoSegments) {
  Archive archive(path, Archive::Access::WRITE);
  archive.add(downloadOf(0, 2728));
  // Records 2728 to 2999 are in neither download. With nothing shared there is no agreement to
  // stitch by, and each segment keeps the time of its own download.
  EXPECT_EQ(archive.add(downloadOf(3000, 2728)).outcome, Outcome::NEW_SEGMENT);
  const std::vector<archive::Segment> segments = archive.segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(raws(archive.segmentRecords(segments[0].id)), slice(NIGHT, 0, 2728));
  EXPECT_EQ(raws(archive.segmentRecords(segments[1].id)), slice(NIGHT, 3000, 2728));
  EXPECT_EQ(segments[1].firstUtcMs, NIGHT_START_MS + 3000 * 20000 + 30000);
}

TEST_F(ArchiveTest, AReimportChangesNothing) {
  Archive archive(path, Archive::Access::WRITE);
  const archive::ImportResult first = archive.add(downloadOf(0, 2728));
  // The bytes of the file are compared, so even a write that left the same rows behind would show.
  const std::string before = testsupport::readFile(path);
  const archive::ImportResult again = archive.add(downloadOf(0, 2728));
  EXPECT_EQ(again.outcome, Outcome::ALREADY_THERE);
  EXPECT_EQ(again.download, first.download);
  EXPECT_EQ(testsupport::readFile(path), before);
  EXPECT_EQ(archive.downloadCount(), 1);
  // The same records downloaded again, a new file: kept, the timeline as it was.
  const archive::ImportResult later = archive.add(downloadOf(0, 2728, 90000));
  EXPECT_EQ(later.outcome, Outcome::CONTINUED);
  EXPECT_EQ(later.newRecords, 0);
  EXPECT_EQ(archive.downloadCount(), 2);
  EXPECT_EQ(archive.segments().size(), 1u);
}

TEST_F(ArchiveTest, AContradictingDownloadIsKeptApart) {
  Archive archive(path, Archive::Access::WRITE);
  archive.add(downloadOf(0, 2728));
  Download other = downloadOf(1000, 2728);
  // The clock puts these records at 1000 to 3727, where the first 1728 fall on the segment, but
  // they come from another made-up night. Path and content stay those of downloadOf(1000, 2728),
  // which is why the path below is history-1000.csv.
  other.records = madeUpNight(2728, 12);
  const archive::ImportResult result = archive.add(other);
  EXPECT_EQ(result.outcome, Outcome::KEPT_APART);
  // The 1000 records past the segment's end stay out too: a download that contradicts is not taken
  // in part.
  EXPECT_EQ(result.newRecords, 0);
  const std::vector<archive::Segment> segments = archive.segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(raws(archive.segmentRecords(segments[0].id)), slice(NIGHT, 0, 2728));
  const std::vector<archive::KeptApart> apart = archive.keptApart();
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_EQ(apart[0].path, "history-1000.csv");
  EXPECT_THAT(apart[0].reason, HasSubstr("differ from those of segment"));
}

// The timeline never holds two records for one time.
TEST_F(ArchiveTest, AShortOverlapIsKeptApartAndNotASecondSegment) {
  Archive archive(path, Archive::Access::WRITE);
  archive.add(downloadOf(0, 2728));
  // The records 2708 to 2727 agree, but 20 are fewer than the 30 needed to place a download. The
  // 2708 records after them would be new and still stay out, so the count below remains 2728.
  const archive::ImportResult result = archive.add(downloadOf(2708, 2728));  // 20 records shared
  EXPECT_EQ(result.outcome, Outcome::KEPT_APART);
  EXPECT_EQ(result.apart, "it overlaps segment 1 with fewer than 30 agreeing records, too few to place it");
  ASSERT_EQ(archive.segments().size(), 1u);
  EXPECT_EQ(archive.recordCount(0, INT64_MAX), 2728);
  ASSERT_EQ(archive.keptApart().size(), 1u);
  EXPECT_EQ(archive.keptApart()[0].path, "history-2708.csv");
}

TEST_F(ArchiveTest, ASmallDownloadThatAgreesWhereItFallsAddsNothing) {
  Archive archive(path, Archive::Access::WRITE);
  archive.add(downloadOf(0, 2728));
  // 23 records are also fewer than 30, yet they lie wholly inside the segment and agree with it.
  // The clock is 10.8 s later than the segment's times, 0.54 of a step, so it points slightly
  // nearer to record 1201 than to 1200, where the records belong.
  const archive::ImportResult result = archive.add(downloadOf(1200, 23, 30000 + 10800));
  EXPECT_EQ(result.outcome, Outcome::CONTINUED);
  EXPECT_EQ(result.newRecords, 0);
  EXPECT_FALSE(result.repeated);
  ASSERT_EQ(archive.segments().size(), 1u);
  EXPECT_EQ(archive.recordCount(0, INT64_MAX), 2728);
}

// Records of another time, which a clock 7 minutes early puts over the last
// 10 of the segment.
TEST_F(ArchiveTest, AFewOtherRecordsAtTheSameTimesAreKeptApart) {
  Archive archive(path, Archive::Access::WRITE);
  archive.add(downloadOf(0, 2728));
  // Records 2740 to 5467 are timed 22 steps, or 440 s, too early, as if they were 2718 to 5445.
  // The segment ends at 2727, so 10 times are taken twice. The reason given is the difference, not
  // the small number of shared times.
  const archive::ImportResult result = archive.add(downloadOf(2740, 2728, 30000 - 22 * archive::RECORD_MS));
  EXPECT_EQ(result.outcome, Outcome::KEPT_APART);
  EXPECT_EQ(result.apart, "its records differ from those of segment 1 at the same times");
  ASSERT_EQ(archive.segments().size(), 1u);
  EXPECT_EQ(archive.recordCount(0, INT64_MAX), 2728);
}

// A ring off the finger sends the same record for hours: the download goes
// where most of its records agree, which adds the fewest, with the warning.
TEST_F(ArchiveTest, RepeatedRecordsArePlacedWhereMostAgree) {
  Archive archive(path, Archive::Access::WRITE);
  Download still = downloadOf(0, 2728);
  // With equal records every overlap agrees, so the contents cannot tell where the download
  // belongs; repeated reports this.
  still.records.assign(2728, archive::RawRecord{0xFF, 0xFF, 0, 0, 0, 0});
  archive.add(still);
  Download later = downloadOf(100, 2728, 30000 + 4 * 60 * 1000);  // 100 records on, the clock 4 minutes late
  later.records = still.records;
  const archive::ImportResult result = archive.add(later);
  EXPECT_EQ(result.outcome, Outcome::CONTINUED);
  EXPECT_TRUE(result.repeated);
  // The clock is 4 minutes, or 12 steps, late and so points to position 112 for the first record.
  // Placed at position p the download adds p records. The expected 97 lies 15 steps, or 5 minutes,
  // before the clock's position, and 2728 + 97 gives the 2825 below.
  EXPECT_EQ(result.newRecords, 97);
  const std::vector<archive::Segment> segments = archive.segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].records, 2825);
  EXPECT_EQ(segments[0].firstUtcMs, NIGHT_START_MS + 30000);
}

// Two segments timed by downloads of different lateness, joined by a third:
// the segment that starts first keeps its times, whichever came first.
TEST_F(ArchiveTest, AJoinedSegmentKeepsTheTimesOfTheOneThatStartsFirst) {
  Archive archive(path, Archive::Access::WRITE);
  archive.add(downloadOf(5000, 2728, 90000));
  archive.add(downloadOf(0, 2728, 30000));
  // Records 2600 to 5327 share 128 with the segment at 0 and 328 with the one at 5000. The latter
  // was added first and shares more, yet the joined times follow the segment at 0.
  EXPECT_EQ(archive.add(downloadOf(2600, 2728, 60000)).outcome, Outcome::CONTINUED);
  const std::vector<archive::Segment> segments = archive.segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].firstUtcMs, NIGHT_START_MS + 30000);
  // Record 7727 was 90 s late in its own segment; after the joining it is 30 s late like the rest,
  // so its time has moved back by 60 s.
  EXPECT_EQ(segments[0].lastUtcMs, NIGHT_START_MS + 30000 + 7727 * archive::RECORD_MS);
}

TEST_F(ArchiveTest, ASpanTakesTheRecordsWhoseTimesLieInIt) {
  {
    Archive archive(path, Archive::Access::WRITE);
    archive.add(downloadOf(0, 2728));
    archive.add(downloadOf(3000, 100));
  }
  Archive archive(path, Archive::Access::READ);
  const std::int64_t first = NIGHT_START_MS + 30000;  // the first record's time
  // Both ends of a span belong to it: the bounds are exactly the times of records 1 and 2.
  const std::vector<archive::TimedRecord> span = archive.records(first + 20000, first + 40000);
  ASSERT_EQ(span.size(), 2u);
  EXPECT_EQ(span[0].utcMs, first + 20000);
  EXPECT_EQ(span[0].raw, NIGHT[1]);
  EXPECT_EQ(span[1].raw, NIGHT[2]);
  // This span lies between the times of records 0 and 1 without touching either.
  EXPECT_EQ(archive.records(first + 1, first + 19999).size(), 0u);
  // Across the gap, from both segments.
  EXPECT_EQ(archive.records(first + 2700 * 20000, first + 3009 * 20000).size(), 28u + 10u);
}

TEST_F(ArchiveTest, ASpanOfMoreThanADayComesRecordByRecordInTimeUntilTheCallerStops) {
  {
    Archive archive(path, Archive::Access::WRITE);
    archive.add(downloadOf(0, 2728));
    // 4320 steps of 20 s are 86400 s. Records 2728 to 4319 are missing between the two segments.
    archive.add(downloadOf(4320, 100));  // its first record a day after the night's first
  }
  Archive archive(path, Archive::Access::READ);
  const std::int64_t first = NIGHT_START_MS + 30000;
  const std::int64_t last = first + 4419 * archive::RECORD_MS;
  EXPECT_EQ(archive.recordCount(first, last), 2828);
  // One millisecond off each end leaves out the first and the last record, so 2826 of the 2828
  // remain.
  EXPECT_EQ(archive.recordCount(first + 1, last - 1), 2826);
  std::vector<archive::TimedRecord> all;
  archive.forEachRecord(first, last, [&all](const archive::TimedRecord& record) {
    all.push_back(record);
    // Returning true asks for the next record.
    return true;
  });
  std::vector<archive::RawRecord> night = slice(NIGHT, 0, 2728);
  const std::vector<archive::RawRecord> later = slice(NIGHT, 4320, 100);
  night.insert(night.end(), later.begin(), later.end());
  EXPECT_EQ(raws(all), night);
  ASSERT_EQ(all.size(), 2828u);
  // The last record before the gap and the first one after it stand next to each other in the
  // list, but their times are 1593 steps apart.
  EXPECT_EQ(all[2727].utcMs, first + 2727 * archive::RECORD_MS);
  EXPECT_EQ(all[2728].utcMs, first + 4320 * archive::RECORD_MS);

  std::size_t calls = 0;
  // The third call returns false, and no fourth may follow.
  archive.forEachRecord(first, last, [&calls](const archive::TimedRecord&) { return ++calls < 3; });
  EXPECT_EQ(calls, 3u);
}

// ---------------------------------------------------------------------------
// Files that are not archives of ours

void writeFile(const std::string& path, const std::string& content) {
  // Binary mode keeps the bytes as given on Windows too. The stream is a temporary, closed at the
  // end of the statement, so the file is complete when the next line opens it.
  std::ofstream(path, std::ios::binary) << content;
}

// A failed ASSERT leaves only this helper, not the test that called it. Such helpers have to
// return void for the ASSERT macros to compile.
void runSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Tries both kinds of access, since WRITE could change the file and READ could accept it. The
// bytes are compared after both attempts, when no archive is open any more.
void expectRefusedAndUntouched(const std::string& path, const std::string& message) {
  const std::string before = testsupport::readFile(path);
  for (Archive::Access access : {Archive::Access::WRITE, Archive::Access::READ}) {
    try {
      Archive archive(path, access);
      ADD_FAILURE() << "opened " << path;
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.failure(), Failure::NOT_AN_ARCHIVE);
      EXPECT_THAT(error.what(), HasSubstr(message));
    }
  }
  EXPECT_EQ(testsupport::readFile(path), before);
}

TEST_F(ArchiveTest, AFileThatIsNotOursIsRefusedAndLeftAsItIs) {
  const std::string text = dir.file("notes.txt");
  writeFile(text, std::string(5000, 'x'));
  expectRefusedAndUntouched(text, "notes.txt is not a ringtool archive: not an SQLite database");

  const std::string foreign = dir.file("other.sqlite");
  // The database is sound but sets no application_id, so SQLite leaves it at 0 and the file is
  // refused as another program's.
  runSql(foreign, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('a');");
  expectRefusedAndUntouched(foreign, "an SQLite database of another program");

  const std::string newer = dir.file("newer.sqlite");
  // This application_id is accepted as ringtool's own, so the refusal comes from the layout number
  // alone. A new layout changes the "up to 2" in the message below.
  runSql(newer, "PRAGMA application_id = 1380732491; PRAGMA user_version = 9; CREATE TABLE t (x);");
  expectRefusedAndUntouched(newer, "made by a newer ringtool (layout 9, this one reads up to 2)");
}

TEST_F(ArchiveTest, ADamagedArchiveIsRefusedAndLeftAsItIs) {
  {
    Archive archive(path, Archive::Access::WRITE);
    // Three separate segments of 1500 records make the file long enough for the damage to lie well
    // inside it.
    for (std::size_t from : {0, 3000, 6000}) archive.add(downloadOf(from, 1500));
  }
  // Garbage over a page in the middle of the file: the opening reads only
  // the header, the full check finds it, or SQLite does on the way.
  std::string bytes = testsupport::readFile(path);
  // The damage ends at byte 16384 + 4096 = 20480, so this length also keeps the loop below inside
  // the string.
  ASSERT_GT(bytes.size(), 40000u);
  for (std::size_t i = 0; i < 4096; ++i) bytes[16384 + i] = static_cast<char>(i * 37 % 251);
  writeFile(path, bytes);
  for (Archive::Access access : {Archive::Access::WRITE, Archive::Access::READ}) {
    try {
      Archive archive(path, access);
      // Either result will do: the archive opens and check names a problem, or an ArchiveError
      // comes from the opening or from check. An archive that opens with an empty problem list
      // fails the test.
      EXPECT_THAT(archive.check().problems, Not(IsEmpty()));
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.failure(), Failure::NOT_AN_ARCHIVE) << error.what();
    }
  }
  EXPECT_EQ(testsupport::readFile(path), bytes);
}

TEST_F(ArchiveTest, AnEmptyFileOrDatabaseBecomesAnArchive) {
  const std::string empty = dir.file("empty.sqlite");
  // SQLite takes a file of 0 bytes for an empty database, so there is nothing foreign in it to
  // refuse. Opening with WRITE gives it the layout, and the READ below shows that the download was
  // stored.
  writeFile(empty, "");
  {
    Archive archive(empty, Archive::Access::WRITE);
    archive.add(downloadOf(0, 100));
  }
  Archive archive(empty, Archive::Access::READ);
  EXPECT_EQ(archive.segments().size(), 1u);
}

TEST_F(ArchiveTest, TheLayoutCarriesItsVersion) {
  { Archive archive(path, Archive::Access::WRITE); }
  // The version is read with SQLite itself, so the test sees what is stored in the file and not
  // what the Archive class reports.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
  // The statement has to be finalized first: sqlite3_close refuses to close a connection that
  // still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Records of the night from record from on, at the segment's positions from position on.
void insertLayout1Records(sqlite3* db, std::int64_t segment, std::int64_t position, std::size_t from,
                          std::size_t count) {
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
  // The range is a temporary vector, which the loop keeps alive to its end.
  for (const archive::RawRecord& raw : slice(NIGHT, from, count)) {
    sqlite3_bind_int64(insert, 1, segment);
    sqlite3_bind_int64(insert, 2, position++);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes before the call returns.
    sqlite3_bind_blob(insert, 3, raw.data(), static_cast<int>(raw.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // Without the reset, the bindings for the next record would be refused.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

TEST_F(ArchiveTest, AnArchiveOfLayout1KeepsItsRecordsInTheNewLayout) {
  const std::string old = dir.file("old.sqlite");
  runSql(old, LAYOUT_1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
  // One transaction around the inserts spares SQLite a commit to disk for every record.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  // Position -200 holds record 0, so position p holds record p + 200. Negative positions are those
  // of a segment continued backwards.
  insertLayout1Records(db, 1, -200, 0, 1000);  // positions -200 to 799: across blocks, below 0
  insertLayout1Records(db, 2, 0, 5000, 5);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // Opening with WRITE moves the records to the new layout; the checks below read them from there.
  Archive archive(old, Archive::Access::WRITE);
  const std::vector<archive::Segment> segments = archive.segments();
  ASSERT_EQ(segments.size(), 2u);
  // This is NIGHT_START_MS + 30000, the time of position -200, not of position 0.
  EXPECT_EQ(segments[0].firstUtcMs, 1767222030000);
  EXPECT_EQ(segments[0].lastUtcMs, 1767222030000 + 999 * 20000);
  EXPECT_EQ(segments[1].records, 5);
  EXPECT_EQ(raws(archive.segmentRecords(1)), slice(NIGHT, 0, 1000));
  EXPECT_EQ(raws(archive.segmentRecords(2)), slice(NIGHT, 5000, 5));
  // The span starts 4,000,000 ms, or 200 records, after the segment's first time, which is
  // position 0, and takes positions 0 to 99 with both ends.
  EXPECT_EQ(archive.recordCount(1767226030000, 1767226030000 + 99 * 20000), 100);
  // The layout-1 records go on being stitched to.
  const archive::ImportResult next = archive.add(downloadOf(900, 2728));
  EXPECT_EQ(next.outcome, Outcome::CONTINUED);
  EXPECT_EQ(next.newRecords, 2628);
  EXPECT_EQ(raws(archive.segmentRecords(1)), slice(NIGHT, 0, 3628));
}

TEST_F(ArchiveTest, ReadingAMissingArchiveMakesNothing) {
  try {
    Archive archive(path, Archive::Access::READ);
    ADD_FAILURE() << "opened " << path;
  } catch (const ArchiveError& error) {
    EXPECT_THAT(error.what(), HasSubstr("no archive at " + path));
  }
  // Even the outer folder must not appear, so READ may not prepare the path before it finds the
  // file missing.
  EXPECT_FALSE(std::filesystem::exists(dir.file("data")));
}

#ifdef _WIN32
TEST(ArchivePath, FollowsLocalAppData) {
  const char* localAppData = std::getenv("LOCALAPPDATA");
  // The value is copied because a later change of the variable may invalidate the pointer from
  // getenv. The setting holds for the whole test process and is put back at the end.
  const std::string real = localAppData != nullptr ? localAppData : "";
  testsupport::setEnvironmentVariable("LOCALAPPDATA", "C:\\Users\\someone\\AppData\\Local");
  EXPECT_EQ(archive::defaultArchivePath(), "C:\\Users\\someone\\AppData\\Local\\ringlink\\archive.sqlite");
  testsupport::setEnvironmentVariable("LOCALAPPDATA", "relative");
  // A relative or empty LOCALAPPDATA has no fallback: the path is empty, which tells the caller
  // that there is no default place.
  EXPECT_EQ(archive::defaultArchivePath(), "");
  testsupport::setEnvironmentVariable("LOCALAPPDATA", "");
  EXPECT_EQ(archive::defaultArchivePath(), "");
  testsupport::setEnvironmentVariable("LOCALAPPDATA", real);
}
#else
TEST(ArchivePath, FollowsXdgDataHome) {
  const char* home = std::getenv("HOME");
  const std::string realHome = home != nullptr ? home : "";
  testsupport::setEnvironmentVariable("HOME", "/home/someone");
  // With both variables set, XDG_DATA_HOME wins and HOME plays no part in the path.
  testsupport::setEnvironmentVariable("XDG_DATA_HOME", "/data");
  EXPECT_EQ(archive::defaultArchivePath(), "/data/ringlink/archive.sqlite");
  // Unset, or not absolute as the base directory rules ask: the default.
  testsupport::setEnvironmentVariable("XDG_DATA_HOME", "relative");
  EXPECT_EQ(archive::defaultArchivePath(), "/home/someone/.local/share/ringlink/archive.sqlite");
  testsupport::setEnvironmentVariable("XDG_DATA_HOME", "");
  EXPECT_EQ(archive::defaultArchivePath(), "/home/someone/.local/share/ringlink/archive.sqlite");
  // XDG_DATA_HOME is still empty here, so with HOME empty as well no default place is left and the
  // path is empty.
  testsupport::setEnvironmentVariable("HOME", "");
  EXPECT_EQ(archive::defaultArchivePath(), "");
  testsupport::setEnvironmentVariable("HOME", realHome);
}
#endif

}  // namespace
