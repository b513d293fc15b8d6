// The records as CSV or JSON Lines, each preceded by notes that say where
// they come from and how they were made.
#pragma once

#include <string>
#include <vector>

#include "history_file.h"
#include "records.h"

namespace history {

enum class ExportFormat { CSV, JSON_LINES };

// The notes of an export of the file source: what it holds, then the
// layout's assumptions.
std::vector<std::string> exportNotes(const std::string& source, const HistoryFile& history);

// Comment lines "# NOTE", the header line "time,hr_1,hr_2,movement_1,
// movement_2,energy_1,energy_2,raw", then one line per record.
std::string csvText(const std::vector<Record>& records, const std::vector<std::string>& notes);
// A first object {"notes":[...]}, then one object per record with the CSV's
// names.
std::string jsonLinesText(const std::vector<Record>& records, const std::vector<std::string>& notes);
std::string exportText(ExportFormat format, const std::vector<Record>& records,
                       const std::vector<std::string>& notes);

}  // namespace history
