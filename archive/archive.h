// The archive of downloads: every history download kept as received, and
// the timeline stitched from them, in one SQLite file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database.h"
#include "stitch.h"

namespace archive {

// A download as the history file holds it.
struct Download {
  std::string path;                   // the file it was read from
  std::vector<std::uint8_t> content;  // the file's bytes as received
  std::int64_t newestUtcMs = 0;       // time of the newest record (the file's line 1)
  std::int64_t sections = 0;
  std::vector<RawRecord> records;  // oldest first, RECORD_MS apart
};

enum class Outcome {
  ALREADY_THERE,  // a download of the same content is kept: nothing added
  NEW_SEGMENT,    // it overlaps nothing: a segment of its own
  CONTINUED,      // stitched onto the segments it overlaps
  KEPT_APART,     // it contradicts the timeline: kept, but not in the timeline
};

struct ImportResult {
  Outcome outcome = Outcome::ALREADY_THERE;
  std::int64_t download = 0;    // its id in the archive
  std::int64_t newRecords = 0;  // records the timeline gained
  std::int64_t segment = 0;     // the segment it is in (it contradicts, KEPT_APART)
  std::string apart;            // KEPT_APART: why
  bool repeated = false;        // CONTINUED: its place rests on repeated records
};

struct TimedRecord {
  std::int64_t utcMs = 0;
  RawRecord raw{};
};

struct Segment {
  std::int64_t id = 0;
  std::int64_t firstUtcMs = 0;  // time of its first record
  std::int64_t lastUtcMs = 0;   // time of its last record
  std::int64_t records = 0;
};

struct KeptApart {
  std::int64_t id = 0;
  std::string path;
  std::int64_t newestUtcMs = 0;
  std::string reason;
};

// What the full check of an archive found.
struct CheckReport {
  std::vector<std::string> problems;  // one line each; none for a sound archive
  std::int64_t downloads = 0;         // downloads whose bytes were checked
  std::int64_t records = 0;           // timeline records compared with their downloads
};

// The archive's place when --archive does not give one:
// $XDG_DATA_HOME/ringlink/archive.sqlite, ~/.local/share/ringlink/ when unset,
// on Windows %LOCALAPPDATA%\ringlink\archive.sqlite. Empty when there is none.
std::string defaultArchivePath();

class Archive {
 public:
  enum class Access { READ, WRITE };
  // Opens the archive at path, checks that it is one of ours and undamaged,
  // and brings its layout up to date. WRITE makes the folder and the file when
  // missing. Throws ArchiveError; a file that is not ours is left untouched.
  Archive(const std::string& path, Access access);

  // Whether the opening rolled back a journal left by a write that was
  // stopped: the file is as it was before that write.
  bool journalRolledBack() const { return journalRolledBack_; }

  // Stores the download and stitches it into the timeline, in one transaction.
  ImportResult add(const Download& download);

  std::vector<Segment> segments();
  std::vector<TimedRecord> segmentRecords(std::int64_t segment);
  // The timeline's records from fromUtcMs up to toUtcMs (both included), by time.
  std::vector<TimedRecord> records(std::int64_t fromUtcMs, std::int64_t toUtcMs);
  // The same records handed to each until it returns false, read a day at a
  // time: the memory stays the same for a year as for a night.
  void forEachRecord(std::int64_t fromUtcMs, std::int64_t toUtcMs,
                     const std::function<bool(const TimedRecord&)>& each);
  std::int64_t recordCount(std::int64_t fromUtcMs, std::int64_t toUtcMs);
  // While it lasts, what is read sees one state of the archive: a download
  // that another process stores waits for its end.
  Transaction readTogether() { return Transaction(*db_, Transaction::Kind::READ); }
  std::vector<KeptApart> keptApart();
  std::int64_t downloadCount();
  // SQLite's integrity check, the SHA-256 of every kept download, and the
  // timeline's records compared with those derived again from the kept bytes.
  CheckReport check();

 private:
  std::unique_ptr<Database> db_;
  bool journalRolledBack_ = false;
};

}  // namespace archive
