// The ring's online data messages as ringtool shows them, labelled, and
// records them into a file of their own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "OutputFile.h"
#include "commandline.h"
#include "demo.h"

namespace ringtool {

// "sensor_1=523 pulse_length_1=100 hr_1=62 sensor_2=...".
std::string labelledReading(const OnlineReading& reading);
// The header line of a CSV record, and one message as a CSV row or a JSON Lines object, at the time given.
std::string recordHeader();
std::string recordRow(const OnlineReading& reading, const std::string& time, OutputFormat format);

// While it lives, each message the online transactions take is shown as a
// labelled line and, with a record file, written into it with the time it
// came. One at a time, on the thread of the transactions.
class OnlineView {
 public:
  // An empty record: the messages are only shown.
  OnlineView(const std::string& record, OutputFormat format);
  ~OnlineView();
  OnlineView(const OnlineView&) = delete;
  OnlineView& operator=(const OnlineView&) = delete;

  // False, with "cannot create FILE: reason", when the record file could not be created.
  bool ready(std::string& error) const;
  // Moves the record file into place; false with the reason when it could not be written.
  bool commit(std::string& error);
  // Each message also goes there, with the time it is recorded with.
  using Forward = std::function<void(const OnlineReading& reading, const std::string& time)>;
  void forwardTo(Forward forward) { forwarded = std::move(forward); }
  // Messages taken so far; read from any thread.
  unsigned long messages() const { return taken.load(); }

 private:
  static void take(const OnlineReading& reading);

  std::unique_ptr<OutputFile> file;
  OutputFormat format;
  Forward forwarded;
  std::atomic<unsigned long> taken{0};
};

}  // namespace ringtool
