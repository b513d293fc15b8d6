// A thin layer over SQLite's C interface: a connection, prepared statements
// and a transaction that rolls back unless committed. Every failure throws
// ArchiveError.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace archive {

// How a failure is reported: the archive file is not ours or is damaged
// (nothing was written to it), or it cannot be created, written or locked.
enum class Failure { NOT_AN_ARCHIVE, CANNOT_WRITE };

class ArchiveError : public std::runtime_error {
 public:
  // reason: SQLite's words, where the failure is SQLite's.
  ArchiveError(Failure failure, const std::string& message, const std::string& reason = "")
      : std::runtime_error(message), failure_(failure), reason_(reason) {}
  Failure failure() const { return failure_; }
  const std::string& reason() const { return reason_; }

 private:
  Failure failure_;
  std::string reason_;
};

class Statement;

// The journals left by a stopped write that SQLite has rolled back in this
// process, each putting its file back as it was before that write.
unsigned journalsRolledBack();

class Database {
 public:
  // Opens the file at path, never read as a URI; create also makes the file when it is missing. readOnly
  // opens it for reading alone.
  Database(const std::string& path, bool create, bool readOnly);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void execute(const std::string& sql);
  // The single integer a query such as "PRAGMA user_version" gives.
  std::int64_t integer(const std::string& sql);
  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  // Throws the error of the last call on this connection, with what was being done.
  [[noreturn]] void fail(const std::string& doing) const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds parameter i (from 1).
  Statement& bind(int i, std::int64_t value);
  Statement& bind(int i, const std::string& text);
  Statement& bindBlob(int i, const void* data, std::size_t size);
  // True while a row is there; false when the statement is done.
  bool step();
  // Runs a statement that gives no rows, then resets it for another run.
  void run();
  void reset();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::vector<std::uint8_t> blob(int column) const;
  // The blob where SQLite holds it: good until the next step or reset.
  std::span<const std::uint8_t> blobBytes(int column) const;
  bool isNull(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// WRITE begins with BEGIN IMMEDIATE: the write lock is taken at once, so
// that two writers wait for each other through the busy timeout instead of
// failing half way. READ sees one state of the file from its first read on;
// a writer's commit waits for its end through the busy timeout.
class Transaction {
 public:
  enum class Kind { READ, WRITE };
  explicit Transaction(Database& db, Kind kind = Kind::WRITE);
  ~Transaction();  // rolls back unless committed
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace archive
