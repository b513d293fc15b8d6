/*
 * Carries calls to SQLite and turns its error codes into ArchiveError, sorted into files that are
 * not a usable archive and failures to open, write or lock. Statements and transactions keep a
 * reference to their Database and report failures through its fail(), so they must be destroyed
 * before it. A log callback, installed before the first connection opens, counts for the whole
 * process the journals SQLite rolls back.
 */
#include "database.h"

#include <atomic>
#include <filesystem>

namespace archive {

namespace {

// Atomic because connections on different threads may log at the same time.
std::atomic<unsigned> rolledBack{0};

// SQLite does not allow its log callback to call back into SQLite, so this only counts.
void onSqliteLog(void*, int code, const char*) {
  if (code == SQLITE_NOTICE_RECOVER_ROLLBACK) ++rolledBack;
}

// Before SQLite's first use in the process: later it refuses to be configured.
void listenToSqlite() {
  // The static makes the call happen once, even when two threads open their first archive
  // together. If SQLite refuses, opening goes on and the count stays at 0.
  static const bool listening = sqlite3_config(SQLITE_CONFIG_LOG, onSqliteLog, nullptr) == SQLITE_OK;
  (void)listening;
}

// A name SQLite cannot take for a URI ("file:...") or ":memory:".
std::string plainPath(const std::string& path) {
  // "file:x" becomes "./file:x" and ":memory:" becomes "./:memory:", both plain file names. An
  // absolute path needs no prefix.
  return std::filesystem::path(path).is_relative() ? "./" + path : path;
}

// How long a second process waits for the archive while another one writes it.
constexpr int BUSY_TIMEOUT_MS = 30000;

// Expects primary result codes; fail() strips the extended part before it asks.
bool isNotOurs(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

}  // namespace

Database::Database(const std::string& path, bool create, bool readOnly) : path_(path) {
  // A connection serves one thread: SQLite's locks around each call are not needed.
  const int flags =
      SQLITE_OPEN_NOMUTEX |
      (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  listenToSqlite();
  const int code = sqlite3_open_v2(plainPath(path).c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite hands out no handle when it cannot allocate one, and then only the code gives a
    // reason. The message is copied before the close, which frees it.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    // A failed open can still leave a handle, and the destructor does not run when the constructor
    // throws, so it is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw ArchiveError(isNotOurs(code) ? Failure::NOT_AN_ARCHIVE : Failure::CANNOT_WRITE,
                       "cannot open the archive " + path + ": " + reason);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
}

Database::~Database() { sqlite3_close(db_); }

unsigned journalsRolledBack() { return rolledBack.load(); }

void Database::fail(const std::string& doing) const {
  // Must run straight after the failed call, as the next one on the connection replaces the error.
  // The mask keeps the primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY.
  const int code = sqlite3_errcode(db_) & 0xFF;
  std::string reason = sqlite3_errmsg(db_);
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
    reason += " (another ringtool kept it locked for " + std::to_string(BUSY_TIMEOUT_MS / 1000) + " s)";
  throw ArchiveError(isNotOurs(code) ? Failure::NOT_AN_ARCHIVE : Failure::CANNOT_WRITE,
                     "archive " + path_ + ": cannot " + doing + ": " + reason, reason);
}

void Database::execute(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("run \"" + sql + "\"");
}

// Gives 0 when the query has no row or its value is NULL, so callers cannot tell these from a real
// 0.
std::int64_t Database::integer(const std::string& sql) {
  Statement statement(*this, sql);
  return statement.step() ? statement.integer(0) : 0;
}

Statement::Statement(Database& db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
    db.fail("prepare \"" + sql + "\"");
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int i, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, i, value) != SQLITE_OK) db_.fail("bind a value");
  return *this;
}

Statement& Statement::bind(int i, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be passed.
  if (sqlite3_bind_text(statement_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    db_.fail("bind a text");
  return *this;
}

Statement& Statement::bindBlob(int i, const void* data, std::size_t size) {
  if (sqlite3_bind_blob64(statement_, i, data, size, SQLITE_TRANSIENT) != SQLITE_OK) db_.fail("bind a blob");
  return *this;
}

// No return is needed after fail(), which always throws.
bool Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  db_.fail("run \"" + std::string(sqlite3_sql(statement_)) + "\"");
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

// sqlite3_reset alone keeps the old values. Clearing them makes a parameter not bound again NULL
// instead of a leftover from the last run.
void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::text(int column) const {
  // The text is fetched before its length, because fetching may convert the value and change the
  // byte count. NULL becomes an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text != nullptr ? std::string(text, sqlite3_column_bytes(statement_, column)) : std::string();
}

std::vector<std::uint8_t> Statement::blob(int column) const {
  // SQLite gives a null pointer for an empty blob as well as for NULL; both become an empty
  // vector.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  return data != nullptr ? std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(statement_, column))
                         : std::vector<std::uint8_t>();
}

std::span<const std::uint8_t> Statement::blobBytes(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  return {data, data != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)) : 0};
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

Transaction::Transaction(Database& db, Kind kind) : db_(db) {
  // Transactions do not nest: a second BEGIN on the connection fails and throws. The destructor
  // then does not run, so the outer transaction is not rolled back by it.
  db.execute(kind == Kind::WRITE ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  // The result is ignored: a destructor should not throw, and SQLite may already have rolled back
  // by itself after an error.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.execute("COMMIT");
  // Cleared only once COMMIT has succeeded; after a failed one the destructor still rolls back.
  open_ = false;
}

}  // namespace archive
