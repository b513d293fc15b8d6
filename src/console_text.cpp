// The console text of the units: through the line sink a front end set, or
// on standard output; the online readings through their sink; the menu.
#include <cstdarg>
#include <cstdio>

#include "demo.h"
#include "demo_internal.h"

using namespace internal;

namespace {

std::atomic<LineSink> lineSink{nullptr};
std::atomic<OnlineReadingSink> onlineReadingSink{nullptr};

}  // namespace

namespace internal {

void printLine(const char* text, LineKind kind) { say(kind, "%s\n", text); }

void say(LineKind kind, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = formatText(format, args);
  va_end(args);
  const LineSink sink = lineSink.load();
  if (sink != nullptr) {
    sink(kind, text.c_str());
    return;
  }
  std::fputs(text.c_str(), stdout);
  if (text.empty() || text.back() != '\n') std::fflush(stdout);
}

void passOnlineReading(const OnlineReading& reading) {
  const OnlineReadingSink sink = onlineReadingSink.load();
  if (sink != nullptr) sink(reading);
}

}  // namespace internal

std::string formatText(const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

void setLineSink(LineSink sink) { lineSink = sink; }

void setOnlineReadingSink(OnlineReadingSink sink) { onlineReadingSink = sink; }

void waitForKey() {
  std::fflush(stdout);
  std::getchar();
}

void PrintMenu() {
  static const char* const lines[] = {
      "m - Print this menu", "h - Get history",    "s - Start online data",   "S - Stop online data",
      "p - Set parameters",  "P - Get parameters", "u - Upload new firmware", "q - Quit",
  };
  say(LineKind::Result, "\n");
  for (const char* line : lines) printLine(line, LineKind::Result);
  say(LineKind::Result, "\n");
  std::fflush(stdout);
}
