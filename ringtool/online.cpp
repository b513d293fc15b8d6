/*
 * Turns each online message into a console line and, if asked for, a row of a record file, and
 * passes it on to a further receiver. One table of fields drives the labels, the CSV header and
 * the rows. A living OnlineView registers take as the sink for the messages; its owner checks
 * ready after construction and calls commit at the end to keep the record.
 */
#include "online.h"

#include <cstdio>

#include "output.h"

namespace ringtool {

namespace {

// The values of a message, by the names under which they are shown and recorded.
struct ReadingField {
  const char* name;
  ULONG (*value)(const OnlineReading& reading);
};

// The order here is the column order of header and rows alike, so the two cannot drift apart.
const ReadingField readingFields[] = {
    {"sensor_1", [](const OnlineReading& r) { return r.sample[0].currentSensor; }},
    {"pulse_length_1", [](const OnlineReading& r) { return r.sample[0].currentPulseLen; }},
    {"hr_1", [](const OnlineReading& r) { return r.sample[0].currentHR; }},
    {"sensor_2", [](const OnlineReading& r) { return r.sample[1].currentSensor; }},
    {"pulse_length_2", [](const OnlineReading& r) { return r.sample[1].currentPulseLen; }},
    {"hr_2", [](const OnlineReading& r) { return r.sample[1].currentHR; }},
    {"ambient_light", [](const OnlineReading& r) { return r.ambientLight; }},
};

// take is static and finds its view through this pointer, so only one view may live at a time.
OnlineView* current = nullptr;

}  // namespace

std::string labelledReading(const OnlineReading& reading) {
  std::string text;
  for (const ReadingField& field : readingFields)
    text += (text.empty() ? "" : " ") + std::string(field.name) + "=" + std::to_string(field.value(reading));
  return text;
}

std::string recordHeader() {
  std::string text = "time";
  for (const ReadingField& field : readingFields) text += std::string(",") + field.name;
  return text + "\n";
}

std::string recordRow(const OnlineReading& reading, const std::string& time, OutputFormat format) {
  if (format == OutputFormat::Csv) {
    std::string text = time;
    // The values are plain numbers, so no field needs CSV quoting.
    for (const ReadingField& field : readingFields) text += "," + std::to_string(field.value(reading));
    return text + "\n";
  }
  std::string text = "{\"time\":\"" + time + "\"";
  for (const ReadingField& field : readingFields)
    text += ",\"" + std::string(field.name) + "\":" + std::to_string(field.value(reading));
  return text + "}\n";
}

OnlineView::OnlineView(const std::string& record, OutputFormat format_) : format(format_) {
  if (!record.empty()) {
    file = std::make_unique<OutputFile>(record);
    // JSON Lines needs no header, since each object names its values.
    if (file->stream() && format == OutputFormat::Csv) std::fputs(recordHeader().c_str(), file->stream());
  }
  // Set before the sink, because take uses it without a check; the destructor undoes both in
  // reverse order.
  current = this;
  setOnlineReadingSink(take);
}

OnlineView::~OnlineView() {
  setOnlineReadingSink(nullptr);
  current = nullptr;
}

bool OnlineView::ready(std::string& error) const {
  // Without a record file there is nothing that could fail.
  if (!file || file->stream()) return true;
  error = file->message();
  return false;
}

bool OnlineView::commit(std::string& error) {
  if (!file || file->commit()) return true;
  error = file->message();
  return false;
}

void OnlineView::take(const OnlineReading& reading) {
  // Counts from 1, and atomically, because messages() may be called on another thread.
  const unsigned long number = ++current->taken;
  showf(LineKind::Result, "message %lu: %s\n", number, labelledReading(reading).c_str());
  // Taken once, so the record and the receiver get the same time.
  const std::string time = isoTimeNow();
  if (current->file && current->file->stream())
    std::fputs(recordRow(reading, time, current->format).c_str(), current->file->stream());
  // Calling an empty std::function would throw, so a view without a receiver skips this.
  if (current->forwarded) current->forwarded(reading, time);
}

}  // namespace ringtool
