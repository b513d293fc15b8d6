/*
 * Keeps every imported download's bytes and lays its records on segments, where position p stands
 * for the segment's origin plus p * RECORD_MS. Adding hashes the bytes, fits the records against
 * segments near them in time, then joins, creates or leaves segments alone, all in one
 * transaction. Readers take each segment's rough bounds from its blocks, turn a time range into
 * positions and let RecordReader hand back what is held there. The check goes the other way: it
 * derives records again from the kept bytes and compares them with the segments. Everything goes
 * through the one connection that the constructor opens and migrates.
 */
#include "archive.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <system_error>

#include "download.h"
#include "record_blocks.h"
#include "schema.h"
#include "sha256.h"
#include "utf8_path.h"

namespace archive {

namespace fs = std::filesystem;

// Paths are UTF-8, as SQLite takes them.
using platform::utf8Name;
using platform::utf8Path;

#ifdef _WIN32
std::string defaultArchivePath() {
  const char* localAppData = std::getenv("LOCALAPPDATA");
  // An unset, empty or relative value gives no default place, so the result never depends on the
  // working directory.
  if (localAppData == nullptr || !utf8Path(localAppData).is_absolute()) return "";
  return utf8Name(utf8Path(localAppData) / "ringlink" / "archive.sqlite");
}
#else
std::string defaultArchivePath() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  fs::path base;
  // A relative XDG_DATA_HOME is passed over like an unset one. With HOME=/home/user the fallback
  // gives /home/user/.local/share/ringlink/archive.sqlite.
  if (dataHome != nullptr && utf8Path(dataHome).is_absolute()) {
    base = utf8Path(dataHome);
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return "";
    base = utf8Path(home) / ".local" / "share";
  }
  return utf8Name(base / "ringlink" / "archive.sqlite");
}
#endif

namespace {

// High half of each byte first, so 0xA7 becomes "a7". The digits must stay lower case: the text is
// compared as it stands with the hashes already stored.
std::string sha256Hex(const std::vector<std::uint8_t>& content) {
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : sha256(content)) {
    text += HEX[byte >> 4];
    text += HEX[byte & 0xF];
  }
  return text;
}

constexpr std::int64_t DAY_MS = 24 * 3600 * 1000;

std::int64_t nowUtcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// READ refuses a missing file instead of leaving an empty one behind. Both kinds of access open
// the file for writing, because the constructor brings the layout up to date for either.
std::unique_ptr<Database> openDatabase(const std::string& path, Archive::Access access) {
  std::error_code error;
  // With an error code given, exists does not throw; a path that cannot be examined counts as
  // missing.
  const bool exists = fs::exists(utf8Path(path), error);
  if (!exists && access == Archive::Access::READ)
    throw ArchiveError(Failure::NOT_AN_ARCHIVE, "no archive at " + path + " yet");
  if (!exists) {
    const fs::path folder = utf8Path(path).parent_path();
    // create_directories also returns false when the folder is already there, so only false
    // together with an error is a failure. A bare file name has no parent folder and skips this.
    if (!folder.empty() && !fs::create_directories(folder, error) && error)
      throw ArchiveError(Failure::CANNOT_WRITE,
                         "cannot create the archive's folder " + folder.string() + ": " + error.message());
  }
  return std::make_unique<Database>(path, !exists, false);
}

// The kept bytes of a download still match the hash they were stored with.
void checkKept(const Database& db, std::int64_t download, const std::string& hash,
               const std::vector<std::uint8_t>& content) {
  if (sha256Hex(content) == hash) return;
  throw ArchiveError(Failure::NOT_AN_ARCHIVE,
                     "the archive " + db.path() + " is damaged: the bytes kept of download " +
                         std::to_string(download) + " no longer match their SHA-256; it is left as it is");
}

// A segment's place on the clock and the positions of its blocks, within
// which those it holds lie.
struct Extent {
  std::int64_t id = 0;
  std::int64_t originMs = 0;
  std::int64_t first = 0;
  std::int64_t end = 0;  // one past the last position
};

// From the blocks' index alone, no block read: an import reads only the blocks near its place.
std::vector<Extent> extents(Database& db) {
  // The order by id matters to callers: add reports the first segment that blocks a download, and
  // forEachRecord hands out records of equal time in this order.
  Statement query(db,
                  "SELECT id, origin_ms,"
                  " (SELECT min(block) FROM record_blocks WHERE segment_id = segments.id),"
                  " (SELECT max(block) FROM record_blocks WHERE segment_id = segments.id)"
                  " FROM segments ORDER BY id");
  std::vector<Extent> all;
  while (query.step())
    if (!query.isNull(2))
      all.push_back({query.integer(0), query.integer(1), query.integer(2) * BLOCK_RECORDS,
                     (query.integer(3) + 1) * BLOCK_RECORDS});
  return all;
}

// The time of a segment's first record.
std::int64_t firstRecordMs(HeldPositions& held, const Extent& segment) {
  return segment.originMs + held.of(segment.id).first * RECORD_MS;
}

// Takes a half-open range, while RecordReader takes both ends as included, hence to - 1. The
// stretch starts at the first record found, which may lie after from.
Stretch loadStretch(Database& db, std::int64_t segment, std::int64_t from, std::int64_t to) {
  Stretch stretch;
  RecordReader(db).read(segment, from, to - 1, [&stretch](std::int64_t position, const RawRecord& raw) {
    if (stretch.records.empty()) stretch.first = position;
    stretch.records.push_back(raw);
  });
  return stretch;
}

struct Placement {
  Extent segment;
  std::int64_t position = 0;  // of the download's first record in the segment
  std::int64_t startsMs = 0;  // the time of the segment's first record
};

// Moves the records and downloads of one segment into another, position p
// becoming p + shift; records the target holds already stay as they are.
void mergeSegment(Database& db, const Extent& from, std::int64_t into, std::int64_t shift) {
  moveRecords(db, from.id, into, shift);
  Statement moveDownloads(
      db, "UPDATE downloads SET segment_id = ?, position = position + ? WHERE segment_id = ?");
  // The downloads move by the same shift as their records, so each one's position still points at
  // its first record; check relies on that. They are moved before the segment's row goes, so none
  // is left naming a deleted segment.
  moveDownloads.bind(1, into).bind(2, shift).bind(3, from.id).run();
  Statement dropSegment(db, "DELETE FROM segments WHERE id = ?");
  dropSegment.bind(1, from.id).run();
}

// Returns how many records the writer reported as added, which can be fewer than were given where
// the segment already holds some. The flush has to come before the count is used and the
// transaction commits.
std::int64_t insertRecords(Database& db, std::int64_t segment, std::int64_t position,
                           const std::vector<RawRecord>& records) {
  RecordWriter writer(db);
  std::int64_t added = 0;
  for (const RawRecord& raw : records) added += writer.add(segment, position++, raw) ? 1 : 0;
  writer.flush();
  return added;
}

std::int64_t newSegment(Database& db, std::int64_t originMs) {
  Statement insert(db, "INSERT INTO segments (origin_ms) VALUES (?)");
  // The origin is the time of the new segment's position 0, where add then puts the download's
  // first record.
  insert.bind(1, originMs).run();
  // Gives the row of the latest insert on this connection, so it must be read before anything else
  // is inserted.
  return sqlite3_last_insert_rowid(db.handle());
}

// C++ division rounds towards zero, which is wrong for times before a segment's origin. For -7 / 2
// it gives -3 with a remainder, and as the signs differ 1 is taken off: -4.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
// Rounds up by rounding the negated value down: for 7 / 2, floorDiv(-7, 2) is -4, so the result is
// 4.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// Where the download's clock puts its first record, as a fraction, since its clock need not agree
// with the segment's grid. It is negative when the download starts before the segment's origin.
double clockPosition(const Extent& segment, std::int64_t firstUtcMs) {
  return static_cast<double>(firstUtcMs - segment.originMs) / RECORD_MS;
}

// The positions of a segment whose times lie from fromUtcMs to toUtcMs
// (both included): origin + p * RECORD_MS within them.
struct Positions {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// The first position is rounded up and the last one down, so no record outside the range gets in.
// When nothing fits, first comes out greater than last: a range from 1 ms after the origin to 1 ms
// before the next record gives first 1 and last 0. Callers must test for that before reading.
Positions positionsWithin(const Extent& segment, std::int64_t fromUtcMs, std::int64_t toUtcMs) {
  return {std::max(segment.first, ceilDiv(fromUtcMs - segment.originMs, RECORD_MS)),
          std::min(segment.end - 1, floorDiv(toUtcMs - segment.originMs, RECORD_MS))};
}

// The times of the first and the last record of all segments; first after
// last when there are none.
std::pair<std::int64_t, std::int64_t> timeline(const std::vector<Extent>& all) {
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (const Extent& segment : all) {
    if (segment.end <= segment.first) continue;
    first = std::min(first, segment.originMs + segment.first * RECORD_MS);
    last = std::max(last, segment.originMs + (segment.end - 1) * RECORD_MS);
  }
  return {first, last};
}

// Both ranges are half-open, so ranges that merely touch do not count: nearby positions from 90 on
// miss a segment that ends at 90. Testing this first spares reading the blocks of segments far
// away.
bool nearInTime(const Extent& segment, double clock, std::size_t count) {
  const auto [from, to] = nearbyPositions(clock, count);
  return from < segment.end && segment.first < to;
}

}  // namespace

Archive::Archive(const std::string& path, Access access) {
  const unsigned rolledBackBefore = journalsRolledBack();
  db_ = openDatabase(path, access);
  checkAndMigrate(*db_);
  // Compared only after checkAndMigrate, because SQLite looks for a leftover journal when the file
  // is first read, not when it is opened.
  journalRolledBack_ = journalsRolledBack() != rolledBackBefore;
}

// Finds the download's place first and writes after, so every segment is judged as it was before
// the import. An exception on the way, or the early return for known content, leaves the
// transaction uncommitted and it rolls back.
ImportResult Archive::add(const Download& download) {
  Database& db = *db_;
  Transaction transaction(db);
  ImportResult result;
  const std::string hash = sha256Hex(download.content);
  // Read past the index, which a damaged file may have lost the download from.
  Statement known(db, "SELECT id, content FROM downloads NOT INDEXED WHERE sha256 = ?");
  known.bind(1, hash);
  if (known.step()) {
    result.download = known.integer(0);
    // The known copy is verified before the import is answered with "already there", so the caller
    // is not told that damaged bytes are kept. The outcome is still its default, ALREADY_THERE,
    // and the segment stays 0.
    checkKept(db, result.download, hash, known.blob(1));
    return result;
  }

  // The file dates its newest record, so the oldest lies one step fewer back than there are
  // records: with 10 records, 9 * RECORD_MS earlier.
  const std::int64_t firstUtcMs =
      download.newestUtcMs - RECORD_MS * (static_cast<std::int64_t>(download.records.size()) - 1);
  std::vector<Placement> continued;
  const Extent* unplaced = nullptr;  // a segment it overlaps unconfirmed
  Relation unplacedBy = Relation::UNRELATED;
  // unplaced points into this vector, so it must stay unchanged until the outcome is decided.
  const std::vector<Extent> all = extents(db);
  HeldPositions held(db);
  for (const Extent& segment : all) {
    const double clock = clockPosition(segment, firstUtcMs);
    if (!nearInTime(segment, clock, download.records.size())) continue;
    const auto [from, to] = nearbyPositions(clock, download.records.size());
    const Fit fit = fitDownload(download.records, clock, loadStretch(db, segment.id, from, to));
    // One download can continue several segments, when it fills the gap between them; all are
    // collected here and joined below.
    if (fit.relation == Relation::CONTINUES) {
      continued.push_back({segment, fit.position, firstRecordMs(held, segment)});
      result.repeated = result.repeated || fit.repeated;
    } else if (fit.relation != Relation::UNRELATED && unplaced == nullptr) {
      unplaced = &segment;
      unplacedBy = fit.relation;
    }
  }

  std::int64_t segment = 0;
  std::int64_t position = 0;
  // One segment that overlaps without confirming the place outweighs all that continue: nothing is
  // merged and no record is added. The repeated flag is cleared because a continued segment may
  // have set it in the loop.
  if (unplaced != nullptr) {
    result.outcome = Outcome::KEPT_APART;
    result.segment = unplaced->id;
    result.repeated = false;
    const std::string id = std::to_string(unplaced->id);
    result.apart = unplacedBy == Relation::CONTRADICTS
                       ? "its records differ from those of segment " + id + " at the same times"
                       : "it overlaps segment " + id + " with fewer than " +
                             std::to_string(MIN_OVERLAP_RECORDS) + " agreeing records, too few to place it";
  } else if (continued.empty()) {
    result.outcome = Outcome::NEW_SEGMENT;
    segment = newSegment(db, firstUtcMs);
  } else {
    // Into the segment that starts first; the others follow it.
    std::sort(continued.begin(), continued.end(),
              [](const Placement& a, const Placement& b) { return a.startsMs < b.startsMs; });
    result.outcome = Outcome::CONTINUED;
    segment = continued.front().segment.id;
    position = continued.front().position;
    // The download's first record is the common point that gives the shift. If it lies at 100 in
    // the target and at 20 in the other segment, the shift is 80, and the other's position 5
    // becomes 85.
    for (std::size_t i = 1; i < continued.size(); ++i)
      mergeSegment(db, continued[i].segment, segment, position - continued[i].position);
  }
  // 0 means no segment, as SQLite numbers new rows from 1. The records go in after the merges, so
  // those that a joined segment already brought are there when the new ones are counted.
  if (segment != 0) {
    result.segment = segment;
    result.newRecords = insertRecords(db, segment, position, download.records);
  }

  Statement insert(db,
                   "INSERT INTO downloads (stored_ms, path, sha256, content, newest_ms, sections, records,"
                   " segment_id, position, note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, nowUtcMs()).bind(2, download.path).bind(3, hash);
  insert.bindBlob(4, download.content.data(), download.content.size());
  insert.bind(5, download.newestUtcMs).bind(6, download.sections);
  insert.bind(7, static_cast<std::int64_t>(download.records.size()));
  // For a download kept apart both parameters stay unbound, which SQLite stores as NULL.
  // keptApart() and check() recognise such downloads by the NULL segment.
  if (segment != 0) insert.bind(8, segment).bind(9, position);
  insert.bind(10, result.apart);
  insert.run();
  result.download = sqlite3_last_insert_rowid(db.handle());
  transaction.commit();
  return result;
}

// Takes the exact ends from HeldPositions, since block bounds could give times at which no record
// is held. The end is one past the last record, hence end - 1 for its time.
std::vector<Segment> Archive::segments() {
  HeldPositions held(*db_);
  std::vector<Segment> all;
  for (const Extent& extent : extents(*db_)) {
    const auto [first, end] = held.of(extent.id);
    if (end <= first) continue;
    all.push_back({extent.id, extent.originMs + first * RECORD_MS, extent.originMs + (end - 1) * RECORD_MS,
                   end - first});
  }
  // Ids follow the order of import, and a later import may hold older records, so the list is
  // sorted by time.
  std::sort(all.begin(), all.end(),
            [](const Segment& a, const Segment& b) { return a.firstUtcMs < b.firstUtcMs; });
  return all;
}

// Goes through the extents to find the segment's origin and bounds; an id that is not there gives
// an empty list.
std::vector<TimedRecord> Archive::segmentRecords(std::int64_t segment) {
  std::vector<TimedRecord> records;
  for (const Extent& extent : extents(*db_)) {
    if (extent.id != segment) continue;
    RecordReader(*db_).read(segment, extent.first, extent.end - 1,
                            [&records, &extent](std::int64_t position, const RawRecord& raw) {
                              records.push_back({extent.originMs + position * RECORD_MS, raw});
                            });
  }
  return records;
}

// Holds the whole range in memory; forEachRecord suits long ranges better.
std::vector<TimedRecord> Archive::records(std::int64_t fromUtcMs, std::int64_t toUtcMs) {
  std::vector<TimedRecord> records;
  forEachRecord(fromUtcMs, toUtcMs, [&records](const TimedRecord& record) {
    records.push_back(record);
    return true;
  });
  return records;
}

void Archive::forEachRecord(std::int64_t fromUtcMs, std::int64_t toUtcMs,
                            const std::function<bool(const TimedRecord&)>& each) {
  const std::vector<Extent> all = extents(*db_);
  const auto [first, last] = timeline(all);
  RecordReader reader(*db_);
  std::vector<TimedRecord> day;
  // The range is first cut to the timeline, so a caller may ask for a very wide one without
  // stepping through empty days. Each window ends 1 ms before the next begins, so a record on the
  // border is handed out once.
  for (std::int64_t from = std::max(fromUtcMs, first); from <= std::min(toUtcMs, last); from += DAY_MS) {
    const std::int64_t to = std::min(toUtcMs, from + DAY_MS - 1);
    day.clear();
    for (const Extent& extent : all) {
      const Positions positions = positionsWithin(extent, from, to);
      if (positions.first > positions.last) continue;
      reader.read(extent.id, positions.first, positions.last,
                  [&day, &extent](std::int64_t position, const RawRecord& raw) {
                    day.push_back({extent.originMs + position * RECORD_MS, raw});
                  });
    }
    // Segments may overlap in time: by time, and of one time in the order of the segments.
    const auto earlier = [](const TimedRecord& a, const TimedRecord& b) { return a.utcMs < b.utcMs; };
    // Records arrive segment by segment and are often in order already, which the test finds
    // without sorting. The sort must be stable to keep the segments' order among equal times.
    if (!std::is_sorted(day.begin(), day.end(), earlier)) std::stable_sort(day.begin(), day.end(), earlier);
    for (const TimedRecord& record : day)
      if (!each(record)) return;
  }
}

// Reads and counts the records, as the positions only bound the search and some may hold nothing.
// A time held by two segments counts twice, just as forEachRecord hands out both records.
std::int64_t Archive::recordCount(std::int64_t fromUtcMs, std::int64_t toUtcMs) {
  RecordReader reader(*db_);
  std::int64_t count = 0;
  for (const Extent& extent : extents(*db_)) {
    const Positions positions = positionsWithin(extent, fromUtcMs, toUtcMs);
    if (positions.first > positions.last) continue;
    reader.read(extent.id, positions.first, positions.last,
                [&count](std::int64_t, const RawRecord&) { ++count; });
  }
  return count;
}

std::vector<KeptApart> Archive::keptApart() {
  Statement query(*db_,
                  "SELECT id, path, newest_ms, note FROM downloads WHERE segment_id IS NULL ORDER BY id");
  std::vector<KeptApart> all;
  while (query.step()) all.push_back({query.integer(0), query.text(1), query.integer(2), query.text(3)});
  return all;
}

// Includes the downloads kept apart, which have rows in the same table.
std::int64_t Archive::downloadCount() { return db_->integer("SELECT count(*) FROM downloads"); }

namespace {

// The positions of a segment that its downloads cover.
struct Cover {
  std::int64_t first = 0;
  std::int64_t end = 0;
};

// Counts positions covered at least once. Covers 0 to 10, 5 to 15 and 20 to 25, ends excluded, add
// 10, then 5 as counting resumes at 10, then 5: 20 in all. A cover that lies inside earlier ones
// adds nothing.
std::int64_t coveredCount(std::vector<Cover> covers) {
  std::sort(covers.begin(), covers.end(), [](const Cover& a, const Cover& b) { return a.first < b.first; });
  std::int64_t count = 0;
  std::int64_t reached = std::numeric_limits<std::int64_t>::min();
  for (const Cover& cover : covers) {
    const std::int64_t from = std::max(cover.first, reached);
    if (cover.end > from) count += cover.end - from;
    reached = std::max(reached, cover.end);
  }
  return count;
}

void checkIntegrity(Database& db, CheckReport& report) {
  // Gives a single row "ok" for a sound file, otherwise one row for each problem, at most 20.
  Statement check(db, "PRAGMA integrity_check(20)");
  while (check.step())
    if (check.text(0) != "ok") report.problems.push_back("SQLite's integrity check: " + check.text(0));
}

// The download's records derived again from its bytes, compared with the timeline's.
void checkRecords(Database& db, std::int64_t id, const Download& derived, std::int64_t segment,
                  std::int64_t position, CheckReport& report) {
  const std::int64_t expected = static_cast<std::int64_t>(derived.records.size());
  std::int64_t matching = 0;
  // Only records found and equal are counted, so a missing one and a different one both lower the
  // count: 97 matches of 100 are reported as 3 missing or different. The range read keeps at -
  // position within the derived records.
  RecordReader(db).read(segment, position, position + expected - 1,
                        [&](std::int64_t at, const RawRecord& raw) {
                          if (raw == derived.records[static_cast<std::size_t>(at - position)]) ++matching;
                        });
  report.records += matching;
  if (matching != expected)
    report.problems.push_back("download " + std::to_string(id) + ": " + std::to_string(expected - matching) +
                              " of its " + std::to_string(expected) +
                              " records are missing or different in the timeline");
}

}  // namespace

// Works in two passes: each download is verified and compared with its segment, then each
// segment's count is compared with what its downloads cover. The first finds records lost or
// changed, the second also records that no download accounts for. Problems are collected, so one
// does not hide the next.
CheckReport Archive::check() {
  Database& db = *db_;
  // Keeps all the queries below on one state of the file; an import committed between them would
  // otherwise look like damage.
  const Transaction reading(db, Transaction::Kind::READ);
  CheckReport report;
  checkIntegrity(db, report);
  std::map<std::int64_t, std::vector<Cover>> covers;
  std::set<std::int64_t> unverified;  // segments of downloads whose bytes are damaged
  Statement downloads(
      db, "SELECT id, sha256, content, path, segment_id, position, records FROM downloads ORDER BY id");
  while (downloads.step()) {
    ++report.downloads;
    const std::int64_t id = downloads.integer(0);
    const std::string name = "download " + std::to_string(id);
    const std::vector<std::uint8_t> content = downloads.blob(2);
    const bool keptApart = downloads.isNull(4);
    // Reads as 0 when the column is NULL, so it may be used only after keptApart has been tested.
    const std::int64_t segment = downloads.integer(4);
    Download derived;
    std::string error;
    if (sha256Hex(content) != downloads.text(1))
      error = "its bytes no longer match their SHA-256";
    else if (!textDownload(std::string(content.begin(), content.end()), downloads.text(3), derived, error))
      error = "its bytes are no history: " + error;
    if (!error.empty()) {
      report.problems.push_back(name + ": " + error);
      // What this download covers can no longer be derived, so its segment's total would fall
      // short for that reason alone. The second pass leaves the segment out.
      if (!keptApart) unverified.insert(segment);
      continue;
    }
    if (static_cast<std::int64_t>(derived.records.size()) != downloads.integer(6))
      report.problems.push_back(name + ": " + std::to_string(derived.records.size()) + " records, not the " +
                                std::to_string(downloads.integer(6)) + " stored with it");
    // Such a download has no records in the timeline; its bytes and its record count have been
    // checked all the same.
    if (keptApart) continue;
    const std::int64_t position = downloads.integer(5);
    checkRecords(db, id, derived, segment, position, report);
    covers[segment].push_back({position, position + static_cast<std::int64_t>(derived.records.size())});
  }
  for (const auto& [segment, held] : heldCounts(db)) {
    if (unverified.count(segment) != 0) continue;
    // A segment that no download names gets an empty list here and covers 0, so whatever it holds
    // is reported.
    const std::int64_t covered = coveredCount(covers[segment]);
    if (held != covered)
      report.problems.push_back("segment " + std::to_string(segment) + ": " + std::to_string(held) +
                                " records where its downloads give " + std::to_string(covered));
  }
  return report;
}

}  // namespace archive
