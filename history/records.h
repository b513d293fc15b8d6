// The ring's history as timed records: the layout by which history bytes are
// cut into records, and the moments they are given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace history {

// A moment, with the offset from UTC that the local clock had at it.
struct Moment {
  std::int64_t utcMs = 0;  // milliseconds since 1970-01-01 00:00 UTC
  int offsetMinutes = 0;   // local time minus UTC
};

// The moment utcMs with the offset the machine's time zone gives it.
Moment localMoment(std::int64_t utcMs);
// localMoment for times that mostly follow one another: the system is asked
// for the offset at the first and the last second of each quarter of an
// hour, and for every time only in a quarter where the offset changes.
class LocalClock {
 public:
  Moment at(std::int64_t utcMs);

 private:
  std::int64_t quarter_ = INT64_MIN;  // the quarter whose offset is known
  int offsetMinutes_ = 0;
};
// ISO 8601 in local time with the offset: "2014-03-05T14:07:09.045+01:00".
std::string isoTime(const Moment& moment);
void appendIsoTime(std::string& text, const Moment& moment);
// A decimal number, at least width digits.
void appendDigits(std::string& text, long long value, int width = 1);

// The decoded fields of a record, in the order of the export's columns.
enum Field : std::size_t { HR_1, HR_2, MOVEMENT_1, MOVEMENT_2, ENERGY_1, ENERGY_2, FIELD_COUNT };
constexpr std::size_t RECORD_BYTES = 6;
constexpr std::size_t SECTION_BYTES = 7;  // history bytes per section the ring sends

struct Record {
  Moment time;
  std::array<std::uint8_t, RECORD_BYTES> raw{};  // the record's bytes in the order of the cut
  std::array<unsigned, FIELD_COUNT> fields{};    // decoded as the layout says
};

// How the history bytes are taken into records.
enum class CutOrder {
  FILE_LINES,       // in the order of the file's data lines
  SECTION_AS_SENT,  // each section's 7 bytes in the order they came over the air (the file reverses them)
};
enum class Alignment {
  END,    // the newest record ends with the last byte; bytes left over at the start are not decoded
  START,  // the oldest record starts with the first valid byte; bytes left over at the end are not decoded
};

struct FieldLayout {
  const char* name;  // the export's column
  std::size_t byte;  // its byte in the record, 0 to 5
};

struct RecordLayout {
  CutOrder order;
  Alignment alignment;
  unsigned secondsApart;  // between two records; the newest is at the time of the file's line 1
  std::array<FieldLayout, FIELD_COUNT> fields;
};

// The ring's record as the file's header describes it. Where the header is
// silent this is the plain reading; a ring that records otherwise is
// described here.
extern const RecordLayout RECORD_LAYOUT;

struct Cut {
  std::vector<Record> records;  // oldest first
  std::size_t unusedBytes = 0;  // left over by the alignment, not decoded
};

// Cuts the valid history bytes (in the file's order, the newest last) into
// records, the newest at newestUtcMs and each earlier one secondsApart before.
Cut cutRecords(const std::vector<std::uint8_t>& validBytes, std::int64_t newestUtcMs,
               const RecordLayout& layout = RECORD_LAYOUT);

// Sentences that say how the records were made from the bytes, for the
// export's readers.
std::vector<std::string> layoutNotes(const RecordLayout& layout = RECORD_LAYOUT);

}  // namespace history
