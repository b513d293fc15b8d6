/*
 * Stores, reads and moves a segment's records as fixed slots inside block rows, so a position
 * resolves to a block number and an offset in its blob. Writing goes through one block in memory:
 * load() fills it, add() marks slots in it and flush() stores it. The last block reaches the table
 * only through a final flush(). Held ranges and counts are worked out from the slots' marks.
 */
#include "record_blocks.h"

namespace archive {

// Rounds down, where plain division rounds toward zero: position -1 gives 0 - 1 = block -1, and
// -180, with no remainder, also gives -1.
std::int64_t blockOf(std::int64_t position) {
  return position / BLOCK_RECORDS - (position % BLOCK_RECORDS < 0 ? 1 : 0);
}

// Shorter input is filled up with zeros, longer input is cut to RECORD_BYTES.
RawRecord rawRecord(std::span<const std::uint8_t> bytes) {
  RawRecord raw{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), raw.size()), raw.begin());
  return raw;
}

RecordReader::RecordReader(Database& db)
    : query_(db,
             "SELECT block, slots FROM record_blocks WHERE segment_id = ? AND block >= ? AND block <= ?"
             " ORDER BY block") {}

// The store replaces a block's whole row, so load() has to fetch the stored slots before add()
// changes any.
RecordWriter::RecordWriter(Database& db)
    : select_(db, "SELECT slots FROM record_blocks WHERE segment_id = ? AND block = ?"),
      store_(db, "INSERT OR REPLACE INTO record_blocks (segment_id, block, slots) VALUES (?, ?, ?)") {}

void RecordWriter::load(std::int64_t segment, std::int64_t block) {
  // Must come before segment_ and block_ change, as flush() stores the old slots under them.
  flush();
  segment_ = segment;
  block_ = block;
  select_.bind(1, segment).bind(2, block);
  // Zeros mean not held, which covers a block without a row and the rest of a short blob.
  slots_.assign(BLOCK_BYTES, 0);
  if (select_.step()) {
    const std::span<const std::uint8_t> stored = select_.blobBytes(0);
    std::copy_n(stored.begin(), std::min(stored.size(), BLOCK_BYTES), slots_.begin());
  }
  select_.reset();
}

bool RecordWriter::add(std::int64_t segment, std::int64_t position, const RawRecord& raw) {
  const std::int64_t block = blockOf(position);
  // The empty check is needed because flush() drops the slots but leaves segment_ and block_ as
  // they were.
  if (slots_.empty() || segment != segment_ || block != block_) load(segment, block);
  const auto slot = slots_.begin() + (position - block * BLOCK_RECORDS) * SLOT_BYTES;
  if (*slot == HELD) return false;
  *slot = HELD;
  std::copy(raw.begin(), raw.end(), slot + 1);
  changed_ = true;
  return true;
}

void RecordWriter::flush() {
  // A block in which add() kept nothing new is not written back.
  if (changed_) {
    store_.bind(1, segment_).bind(2, block_).bindBlob(3, slots_.data(), slots_.size());
    store_.run();
  }
  slots_.clear();
  changed_ = false;
}

namespace {

// The first held position of the blocks the query gives, each slot taken
// from its block's end when fromEnd; found says whether there is one.
std::int64_t edgePosition(Statement& query, std::int64_t segment, bool fromEnd, bool& found) {
  // The query's block order must match fromEnd: descending for the last position. With block 2
  // held up to offset 5, that gives 2 * 180 + 5 = 365. When found stays false, the result means
  // nothing.
  query.bind(1, segment);
  found = false;
  std::int64_t position = 0;
  while (!found && query.step()) {
    const std::int64_t start = query.integer(0) * BLOCK_RECORDS;
    const std::span<const std::uint8_t> slots = query.blobBytes(1);
    const std::int64_t count = std::min<std::int64_t>(BLOCK_RECORDS, slots.size() / SLOT_BYTES);
    for (std::int64_t i = 0; i < count && !found; ++i) {
      const std::int64_t offset = fromEnd ? count - 1 - i : i;
      found = slots[static_cast<std::size_t>(offset) * SLOT_BYTES] == HELD;
      position = start + offset;
    }
  }
  query.reset();
  return position;
}

std::vector<std::int64_t> blocksOf(Database& db, std::int64_t segment) {
  Statement query(db, "SELECT block FROM record_blocks WHERE segment_id = ? ORDER BY block");
  query.bind(1, segment);
  std::vector<std::int64_t> blocks;
  while (query.step()) blocks.push_back(query.integer(0));
  return blocks;
}

struct Placed {
  std::int64_t position = 0;
  RawRecord raw{};
};

}  // namespace

HeldPositions::HeldPositions(Database& db)
    : ascending_(db, "SELECT block, slots FROM record_blocks WHERE segment_id = ? ORDER BY block"),
      descending_(db, "SELECT block, slots FROM record_blocks WHERE segment_id = ? ORDER BY block DESC") {}

std::pair<std::int64_t, std::int64_t> HeldPositions::of(std::int64_t segment) {
  bool found = false;
  const std::int64_t first = edgePosition(ascending_, segment, false, found);
  if (!found) return {0, 0};
  return {first, edgePosition(descending_, segment, true, found) + 1};
}

std::map<std::int64_t, std::int64_t> heldCounts(Database& db) {
  Statement query(db, "SELECT segment_id, slots FROM record_blocks");
  std::map<std::int64_t, std::int64_t> counts;
  while (query.step()) {
    const std::span<const std::uint8_t> slots = query.blobBytes(1);
    // Creates the entry at 0, so a segment whose blocks hold nothing is still listed.
    std::int64_t& count = counts[query.integer(0)];
    for (std::size_t at = 0; at + SLOT_BYTES <= std::min(slots.size(), BLOCK_BYTES); at += SLOT_BYTES)
      count += slots[at] == HELD ? 1 : 0;
  }
  return counts;
}

void moveRecords(Database& db, std::int64_t from, std::int64_t into, std::int64_t shift) {
  RecordReader reader(db);
  RecordWriter writer(db);
  std::vector<Placed> block;
  for (const std::int64_t number : blocksOf(db, from)) {
    // Each block is copied out before the writer touches the same table. With a shift of 100,
    // positions 0 to 179 become 100 to 279, spread over target blocks 0 and 1.
    block.clear();
    reader.read(from, number * BLOCK_RECORDS, (number + 1) * BLOCK_RECORDS - 1,
                [&block](std::int64_t position, const RawRecord& raw) {
                  block.push_back({position, raw});
                });
    for (const Placed& record : block) writer.add(into, record.position + shift, record.raw);
  }
  writer.flush();
  Statement drop(db, "DELETE FROM record_blocks WHERE segment_id = ?");
  drop.bind(1, from).run();
}

}  // namespace archive
