// The records as CSV or JSON Lines, written piece by piece through a sink as
// the records come, and the notes that say where they come from and how they
// were made, as a text of their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "history_file.h"
#include "records.h"

namespace history {

enum class ExportFormat { CSV, JSON_LINES };

// Where an export's text goes: the CSV's header line in one call, then each
// record's line in one call. False when the text could not be
// written: the export stops there, and the sink knows why.
using ExportSink = std::function<bool(const std::string& text)>;

// Hands the records one at a time to each, oldest first, until each returns false.
using RecordSource = std::function<void(const std::function<bool(const Record&)>& each)>;

// The notes of an export of the file source: what it holds, then the
// layout's assumptions.
std::vector<std::string> exportNotes(const std::string& source, const HistoryFile& history);

// The notes as text, one a line.
std::string notesText(const std::vector<std::string>& notes);

// CSV: the header line "time,hr_1,hr_2,movement_1,movement_2,energy_1,
// energy_2,raw", then one line per record. JSON Lines: one object per record
// with the CSV's names. raw is 0x and 12 hexadecimal digits, so that no
// spreadsheet reads it as a number. False when the sink refused a piece.
bool writeExport(ExportFormat format, const ExportSink& sink, const RecordSource& records);
RecordSource recordsOf(const std::vector<Record>& records);

// The whole export as one text.
std::string exportText(ExportFormat format, const std::vector<Record>& records);
std::string csvText(const std::vector<Record>& records);
std::string jsonLinesText(const std::vector<Record>& records);

}  // namespace history
