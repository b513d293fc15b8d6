#include "export.h"

#include <array>

namespace history {

namespace {

void appendHex(std::string& text, std::uint8_t byte) {
  const char* const digits = "0123456789abcdef";
  text += digits[byte >> 4];
  text += digits[byte & 0x0F];
}

void appendJsonString(std::string& text, const std::string& value) {
  text += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      text += "\\u00";
      appendHex(text, static_cast<std::uint8_t>(c));
    } else {
      text += c;
    }
  }
  text += '"';
}

void appendRawHex(std::string& text, const Record& record) {
  for (std::uint8_t byte : record.raw) appendHex(text, byte);
}

}  // namespace

std::vector<std::string> exportNotes(const std::string& source, const HistoryFile& history) {
  std::vector<std::string> notes = {"source: " + source + ", downloaded " + isoTime(history.downloaded) +
                                    " (line 1), " + std::to_string(history.sections) +
                                    " of 2339 sections received (" +
                                    std::to_string(history.validBytes.size()) + " valid bytes)"};
  if (history.sections == 0)
    notes.push_back("no sections received: no records");
  else
    notes.push_back(std::to_string(history.records.size()) + " records; " +
                    std::to_string(history.unusedBytes) + " valid bytes left over by the cut, not decoded");
  for (std::string& note : layoutNotes()) notes.push_back(std::move(note));
  return notes;
}

std::string csvText(const std::vector<Record>& records, const std::vector<std::string>& notes) {
  std::string text;
  text.reserve(records.size() * 64 + 1024);
  for (const std::string& note : notes) text += "# " + note + "\n";
  text += "time";
  for (const FieldLayout& field : RECORD_LAYOUT.fields) text += std::string(",") + field.name;
  text += ",raw\n";
  for (const Record& record : records) {
    appendIsoTime(text, record.time);
    for (unsigned value : record.fields) {
      text += ',';
      appendDigits(text, value);
    }
    text += ',';
    appendRawHex(text, record);
    text += '\n';
  }
  return text;
}

std::string jsonLinesText(const std::vector<Record>& records, const std::vector<std::string>& notes) {
  std::string text;
  text.reserve(records.size() * 160 + 1024);
  text += "{\"notes\":[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) text += ',';
    appendJsonString(text, notes[i]);
  }
  text += "]}\n";
  std::array<std::string, FIELD_COUNT> keys;  // ,"hr_1":
  for (std::size_t f = 0; f < FIELD_COUNT; ++f)
    keys[f] = std::string(",\"") + RECORD_LAYOUT.fields[f].name + "\":";
  for (const Record& record : records) {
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
  return text;
}

std::string exportText(ExportFormat format, const std::vector<Record>& records,
                       const std::vector<std::string>& notes) {
  return format == ExportFormat::CSV ? csvText(records, notes) : jsonLinesText(records, notes);
}

}  // namespace history
