/*
 * Turns history text into a Download for storing, and stored records back into decoded ones for
 * display or export. Reading a path and checking kept bytes share textDownload, so both derive
 * records in the same way.
 */
#include "download.h"

#include "history_file.h"

namespace archive {

bool readDownload(const std::string& path, Download& download, std::string& error) {
  std::string text;
  return history::readHistoryText(path, text, error) && textDownload(text, path, download, error);
}

bool textDownload(const std::string& text, const std::string& path, Download& download, std::string& error) {
  history::HistoryFile history;
  // Parsed into a local first, so a failure leaves the caller's download as it was.
  if (!history::parseHistory(text, path, history, error)) return false;
  download.path = path;
  download.content.assign(text.begin(), text.end());
  download.newestUtcMs = history.downloaded.utcMs;
  download.sections = history.sections;
  download.records.clear();
  for (const history::Record& record : history.records) download.records.push_back(record.raw);
  return true;
}

history::Record decodedRecord(const TimedRecord& record, history::LocalClock& clock) {
  history::Record decoded;
  decoded.time = clock.at(record.utcMs);
  decoded.raw = record.raw;
  // Each field is the single raw byte at the place the layout gives.
  for (std::size_t f = 0; f < history::FIELD_COUNT; ++f)
    decoded.fields[f] = record.raw[history::RECORD_LAYOUT.fields[f].byte];
  return decoded;
}

std::vector<history::Record> decodedRecords(const std::vector<TimedRecord>& records) {
  std::vector<history::Record> decoded;
  decoded.reserve(records.size());
  // One clock serves the whole list.
  history::LocalClock clock;
  for (const TimedRecord& record : records) decoded.push_back(decodedRecord(record, clock));
  return decoded;
}

}  // namespace archive
