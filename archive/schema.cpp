#include "schema.h"

#include <string>

#include "record_blocks.h"

namespace archive {

namespace {

// Every download as received; segment_id NULL: kept apart (note says why).
void createLayout(Database& db) {
  db.execute(
      "CREATE TABLE downloads ("
      "  id INTEGER PRIMARY KEY,"
      "  stored_ms INTEGER NOT NULL,"
      "  path TEXT NOT NULL,"
      "  sha256 TEXT NOT NULL UNIQUE,"
      "  content BLOB NOT NULL,"
      "  newest_ms INTEGER NOT NULL,"
      "  sections INTEGER NOT NULL,"
      "  records INTEGER NOT NULL,"
      "  segment_id INTEGER REFERENCES segments(id),"
      "  position INTEGER,"
      "  note TEXT NOT NULL DEFAULT '');"
      // A stretch of the timeline: its record at position p is at origin_ms + p * 20 s.
      "CREATE TABLE segments (id INTEGER PRIMARY KEY, origin_ms INTEGER NOT NULL);"
      "CREATE TABLE records ("
      "  segment_id INTEGER NOT NULL REFERENCES segments(id),"
      "  position INTEGER NOT NULL,"
      "  raw BLOB NOT NULL,"
      "  PRIMARY KEY (segment_id, position)) WITHOUT ROWID;");
}

// The records move from a row each into blocks of an hour (record_blocks.h):
// a year is read in thousands of rows, not millions. A rowid table: a
// block's row fits into a page of its b-tree, not into an index's.
void keepRecordsInBlocks(Database& db) {
  db.execute(
      "CREATE TABLE record_blocks ("
      "  segment_id INTEGER NOT NULL REFERENCES segments(id),"
      "  block INTEGER NOT NULL,"
      "  slots BLOB NOT NULL,"
      "  PRIMARY KEY (segment_id, block));");
  {
    Statement records(db, "SELECT segment_id, position, raw FROM records ORDER BY segment_id, position");
    RecordWriter writer(db);
    while (records.step())
      writer.add(records.integer(0), records.integer(1), rawRecord(records.blobBytes(2)));
    writer.flush();
  }
  db.execute("DROP TABLE records");
}

// Each step takes the layout from the version before it to its own version.
struct Migration {
  std::int64_t version;
  void (*apply)(Database& db);
};

const Migration MIGRATIONS[] = {
    {1, createLayout},
    {2, keepRecordsInBlocks},
};

[[noreturn]] void notOurs(const Database& db, const std::string& why) {
  throw ArchiveError(Failure::NOT_AN_ARCHIVE,
                     db.path() + " is not a ringtool archive: " + why + "; it is left as it is");
}

// Reading the header is where SQLite finds a file that is no database.
std::int64_t headerValue(Database& db, const char* pragma) {
  try {
    return db.integer(pragma);
  } catch (const ArchiveError& error) {
    if (error.failure() == Failure::NOT_AN_ARCHIVE) notOurs(db, "not an SQLite database");
    throw;
  }
}

// The version of an archive of ours, 0 for an empty database; throws for
// any other.
std::int64_t ourVersion(Database& db) {
  const std::int64_t id = headerValue(db, "PRAGMA application_id");
  const std::int64_t version = headerValue(db, "PRAGMA user_version");
  if (id == 0 && version == 0 && db.integer("SELECT count(*) FROM sqlite_master") == 0) return 0;
  if (id != APPLICATION_ID) notOurs(db, "an SQLite database of another program");
  if (version > SCHEMA_VERSION)
    notOurs(db, "made by a newer ringtool (layout " + std::to_string(version) + ", this one reads up to " +
                    std::to_string(SCHEMA_VERSION) + ")");
  return version;
}

// Brings the archive up to SCHEMA_VERSION in one transaction.
void migrate(Database& db) {
  Transaction transaction(db);
  // Another process may have made or migrated it meanwhile.
  std::int64_t version = ourVersion(db);
  for (const Migration& migration : MIGRATIONS) {
    if (migration.version <= version) continue;
    migration.apply(db);
    version = migration.version;
  }
  db.execute("PRAGMA application_id = " + std::to_string(APPLICATION_ID));
  db.execute("PRAGMA user_version = " + std::to_string(version));
  transaction.commit();
}

}  // namespace

// The header values and the tables are read inside one transaction: a
// process making the layout commits all of it at once, so an archive being
// made is seen either empty or made, never half of each.
void checkAndMigrate(Database& db) {
  std::int64_t found = 0;
  {
    Transaction reading(db, Transaction::Kind::READ);
    found = ourVersion(db);
    if (found == SCHEMA_VERSION) return;
  }
  try {
    migrate(db);
  } catch (const ArchiveError& error) {
    // Of a new archive, the error names what could not be made.
    if (found == 0 || error.failure() != Failure::CANNOT_WRITE) throw;
    throw ArchiveError(Failure::CANNOT_WRITE,
                       "cannot move the archive " + db.path() + " from layout " + std::to_string(found) +
                           " to layout " + std::to_string(SCHEMA_VERSION) +
                           ", the one this ringtool reads: " + error.reason() + "; it is left as it is");
  }
}

}  // namespace archive
