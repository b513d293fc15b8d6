#include "export.h"

#include <array>

namespace history {

namespace {

void appendHex(std::string& text, std::uint8_t byte) {
  const char* const digits = "0123456789abcdef";
  text += digits[byte >> 4];
  text += digits[byte & 0x0F];
}

// 0x first, so that no spreadsheet or reader that guesses types takes it for a number.
void appendRawHex(std::string& text, const Record& record) {
  text += "0x";
  for (std::uint8_t byte : record.raw) appendHex(text, byte);
}

std::string csvHeader() {
  std::string text = "time";
  for (const FieldLayout& field : RECORD_LAYOUT.fields) text += std::string(",") + field.name;
  return text + ",raw\n";
}

void appendCsvLine(std::string& text, const Record& record) {
  appendIsoTime(text, record.time);
  for (unsigned value : record.fields) {
    text += ',';
    appendDigits(text, value);
  }
  text += ',';
  appendRawHex(text, record);
  text += '\n';
}

// ,"hr_1": and the others, in the fields' order.
std::array<std::string, FIELD_COUNT> jsonKeys() {
  std::array<std::string, FIELD_COUNT> keys;
  for (std::size_t f = 0; f < FIELD_COUNT; ++f)
    keys[f] = std::string(",\"") + RECORD_LAYOUT.fields[f].name + "\":";
  return keys;
}

void appendJsonLine(std::string& text, const Record& record) {
  static const std::array<std::string, FIELD_COUNT> keys = jsonKeys();
  text += "{\"time\":\"";
  appendIsoTime(text, record.time);
  text += '"';
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    text += keys[f];
    appendDigits(text, record.fields[f]);
  }
  text += ",\"raw\":\"";
  appendRawHex(text, record);
  text += "\"}\n";
}

}  // namespace

std::vector<std::string> exportNotes(const std::string& source, const HistoryFile& history) {
  std::vector<std::string> notes = {"source: " + visibleBytes(source) + ", downloaded " +
                                    isoTime(history.downloaded) + " (line 1), " +
                                    std::to_string(history.sections) + " of 2339 sections received (" +
                                    std::to_string(history.validBytes.size()) + " valid bytes)"};
  if (!history.skippedTime.empty())
    notes.push_back(
        "line 1's " + history.skippedTime +
        " is in the hour skipped at the change to summer time: the clock never showed it; taken as " +
        isoTime(history.downloaded));
  if (history.sections == 0)
    notes.push_back("no sections received: no records");
  else
    notes.push_back(std::to_string(history.records.size()) + " records; " +
                    std::to_string(history.unusedBytes) + " valid bytes left over by the cut, not decoded");
  for (std::string& note : layoutNotes()) notes.push_back(std::move(note));
  return notes;
}

std::string notesText(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& note : notes) text += note + "\n";
  return text;
}

bool writeExport(ExportFormat format, const ExportSink& sink, const RecordSource& records) {
  if (format == ExportFormat::CSV && !sink(csvHeader())) return false;
  const auto appendLine = format == ExportFormat::CSV ? appendCsvLine : appendJsonLine;
  std::string line;  // one record's, its room kept from one record to the next
  bool written = true;
  records([&](const Record& record) {
    line.clear();
    appendLine(line, record);
    written = sink(line);
    return written;
  });
  return written;
}

RecordSource recordsOf(const std::vector<Record>& records) {
  return [&records](const std::function<bool(const Record&)>& each) {
    for (const Record& record : records)
      if (!each(record)) return;
  };
}

std::string exportText(ExportFormat format, const std::vector<Record>& records) {
  std::string text;
  text.reserve(records.size() * (format == ExportFormat::CSV ? 64 : 160) + 1024);
  writeExport(
      format,
      [&text](const std::string& piece) {
        text += piece;
        return true;
      },
      recordsOf(records));
  return text;
}

std::string csvText(const std::vector<Record>& records) { return exportText(ExportFormat::CSV, records); }

std::string jsonLinesText(const std::vector<Record>& records) {
  return exportText(ExportFormat::JSON_LINES, records);
}

}  // namespace history
