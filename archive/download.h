// Between history files and the archive: a download read from its file, and
// the archive's records decoded as the history unit decodes them.
#pragma once

#include <string>

#include "archive.h"
#include "records.h"

namespace archive {

// Reads the history file at path as a download: its bytes as they are, its
// records cut by the history unit's layout. On a file that cannot be read or
// is no history, false, and error names the file and what is wrong.
bool readDownload(const std::string& path, Download& download, std::string& error);
// The same for the text of a history file written at path.
bool textDownload(const std::string& text, const std::string& path, Download& download, std::string& error);

// The record with its fields decoded by the layout and its local time.
history::Record decodedRecord(const TimedRecord& record, history::LocalClock& clock);
std::vector<history::Record> decodedRecords(const std::vector<TimedRecord>& records);

}  // namespace archive
