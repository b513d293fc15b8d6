// The timeline's records as the archive keeps them: a segment's positions in
// blocks of an hour, one row each (table record_blocks), so that reading a
// year steps through thousands of rows, not millions. A block's slots are
// BLOCK_RECORDS of SLOT_BYTES: HELD or 0, then the record's bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "database.h"
#include "stitch.h"

namespace archive {

constexpr std::int64_t BLOCK_RECORDS = 180;  // an hour of records
constexpr std::size_t SLOT_BYTES = 1 + RECORD_BYTES;
constexpr std::size_t BLOCK_BYTES = BLOCK_RECORDS * SLOT_BYTES;
constexpr std::uint8_t HELD = 1;

std::int64_t blockOf(std::int64_t position);

RawRecord rawRecord(std::span<const std::uint8_t> bytes);

// Reads the records a segment holds, in the order of their positions.
class RecordReader {
 public:
  explicit RecordReader(Database& db);

  // Calls each(position, raw) for the records held from first to last (both included).
  template <typename Each>
  void read(std::int64_t segment, std::int64_t first, std::int64_t last, Each each);

 private:
  Statement query_;
};

// Adds records to the segments, one block held in memory at a time: added
// in the order of their positions, each block is read and stored once.
// flush() stores the block held.
class RecordWriter {
 public:
  explicit RecordWriter(Database& db);

  // Keeps raw at the position unless the segment holds a record there; true when kept.
  bool add(std::int64_t segment, std::int64_t position, const RawRecord& raw);
  void flush();

 private:
  void load(std::int64_t segment, std::int64_t block);

  Statement select_;
  Statement store_;
  std::int64_t segment_ = 0;
  std::int64_t block_ = 0;
  std::vector<std::uint8_t> slots_;  // empty when no block is loaded
  bool changed_ = false;
};

// The first and one past the last position a segment holds; {0, 0} when it holds none.
class HeldPositions {
 public:
  explicit HeldPositions(Database& db);
  std::pair<std::int64_t, std::int64_t> of(std::int64_t segment);

 private:
  Statement ascending_;
  Statement descending_;
};

// The records held by each segment that has blocks, by segment.
std::map<std::int64_t, std::int64_t> heldCounts(Database& db);

// Moves a segment's records into another, position p becoming p + shift;
// records the target holds already stay as they are.
void moveRecords(Database& db, std::int64_t from, std::int64_t into, std::int64_t shift);

template <typename Each>
void RecordReader::read(std::int64_t segment, std::int64_t first, std::int64_t last, Each each) {
  query_.bind(1, segment).bind(2, blockOf(first)).bind(3, blockOf(last));
  while (query_.step()) {
    const std::int64_t start = query_.integer(0) * BLOCK_RECORDS;
    const std::span<const std::uint8_t> slots = query_.blobBytes(1);
    const std::int64_t end = std::min(
        {last + 1, start + BLOCK_RECORDS, start + static_cast<std::int64_t>(slots.size() / SLOT_BYTES)});
    for (std::int64_t position = std::max(first, start); position < end; ++position) {
      const std::span<const std::uint8_t> slot =
          slots.subspan(static_cast<std::size_t>(position - start) * SLOT_BYTES, SLOT_BYTES);
      if (slot[0] == HELD) each(position, rawRecord(slot.subspan(1)));
    }
  }
  query_.reset();
}

}  // namespace archive
