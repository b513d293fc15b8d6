// The records as CSV or JSON Lines, each preceded by notes that say where
// they come from and how they were made, written piece by piece through a
// sink as the records come.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "history_file.h"
#include "records.h"

namespace history {

enum class ExportFormat { CSV, JSON_LINES };

// Where an export's text goes: the notes (with the CSV's header line) in one
// call, then each record's line in one call. False when the text could not be
// written: the export stops there, and the sink knows why.
using ExportSink = std::function<bool(const std::string& text)>;

// Hands the records one at a time to each, oldest first, until each returns false.
using RecordSource = std::function<void(const std::function<bool(const Record&)>& each)>;

// What an export writes and where: its format, the notes before the records, the sink.
struct ExportSpec {
  ExportFormat format = ExportFormat::CSV;
  std::vector<std::string> notes;
  ExportSink sink;
};

// The notes of an export of the file source: what it holds, then the
// layout's assumptions.
std::vector<std::string> exportNotes(const std::string& source, const HistoryFile& history);

// CSV: comment lines "# NOTE", the header line "time,hr_1,hr_2,movement_1,
// movement_2,energy_1,energy_2,raw", then one line per record. JSON Lines: a
// first object {"notes":[...]}, then one object per record with the CSV's
// names. False when the sink refused a piece.
bool writeExport(const ExportSpec& spec, const RecordSource& records);
RecordSource recordsOf(const std::vector<Record>& records);

// The whole export as one text.
std::string exportText(ExportFormat format, const std::vector<Record>& records,
                       const std::vector<std::string>& notes);
std::string csvText(const std::vector<Record>& records, const std::vector<std::string>& notes);
std::string jsonLinesText(const std::vector<Record>& records, const std::vector<std::string>& notes);

}  // namespace history
