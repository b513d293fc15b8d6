#include "output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ringtool {

namespace {

std::mutex screen;  // standard output, standard error and the log, from every thread
std::atomic<bool> detailsShown{true};
FILE* logFile = nullptr;
std::string logName;
std::string logPending;             // the log's line so far, when its end has not come yet
std::string logLineTime;            // the time of its first piece
std::string progressRow;            // the progress line standing in its row on the terminal; empty for none
std::atomic<int> outputFailure{0};  // the errno value of the first write to standard output that failed

// Clears the progress line's row for other text.
void clearRow() {
  if (progressRow.empty()) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(progressRow.size()), "");
}

// Puts the progress line back after other text, once that text ended its line.
void redrawRow(const std::string& text) {
  if (progressRow.empty() || text.empty() || text.back() != '\n') return;
  std::fprintf(stderr, "%s", progressRow.c_str());
  std::fflush(stderr);
}

// Writes each complete line of the text to the log, with the time of its first piece.
void logText(const std::string& text) {
  if (!logFile) return;
  for (char c : text) {
    if (c != '\n' && c != '\r') {
      if (logPending.empty()) logLineTime = isoTimeNow();
      logPending += c;
      continue;
    }
    if (logPending.empty()) continue;
    std::fprintf(logFile, "%s %s\n", logLineTime.c_str(), logPending.c_str());
    std::fflush(logFile);  // what a killed run did stays in the log
    logPending.clear();
  }
}

// Keeps the reason of standard output's first failed write.
bool noted(bool written) {
  if (!written && outputFailure == 0) outputFailure = errno;
  return written;
}

void takeUnitText(LineKind kind, const char* text) { show(kind, text); }

std::tm localTime(std::time_t seconds) {
  std::tm time{};
#ifdef _WIN32
  localtime_s(&time, &seconds);
#else
  localtime_r(&seconds, &time);
#endif
  return time;
}

std::tm universalTime(std::time_t seconds) {
  std::tm time{};
#ifdef _WIN32
  gmtime_s(&time, &seconds);
#else
  gmtime_r(&seconds, &time);
#endif
  return time;
}

// Minutes the local time is ahead of UTC.
long utcOffsetMinutes(const std::tm& local, const std::tm& utc) {
  long days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  return days * 24 * 60 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
}

}  // namespace

void showDetails(bool verbose) {
  detailsShown = verbose;
  setLineSink(takeUnitText);
}

bool openLog(const std::string& file, std::string& error) {
  std::lock_guard<std::mutex> lock(screen);
  logFile = std::fopen(file.c_str(), "w");
  if (logFile) {
    logName = file;
    return true;
  }
  error = "cannot create " + file + ": " + std::strerror(errno);
  return false;
}

bool putStandardOutput(const std::string& text) {
  return noted(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

bool standardOutputWritten(std::string& error) {
  std::lock_guard<std::mutex> lock(screen);
  noted(std::fflush(stdout) == 0);
  if (std::ferror(stdout) == 0 && outputFailure == 0) return true;
  error = std::string("cannot write the standard output: ") + std::strerror(outputFailure.load());
  std::clearerr(stdout);
  outputFailure = 0;
  return false;
}

bool closeLog(std::string& error) {
  std::lock_guard<std::mutex> lock(screen);
  if (!logFile) return true;
  logText("\n");
  const bool written = std::ferror(logFile) == 0 && std::fflush(logFile) == 0;
  const int reason = errno;
  const bool closed = std::fclose(logFile) == 0;
  logFile = nullptr;
  if (written && closed) return true;
  error = "cannot write " + logName + ": " + std::strerror(written ? errno : reason);
  return false;
}

void show(LineKind kind, const std::string& text) {
  std::lock_guard<std::mutex> lock(screen);
  logText(text);
  if (kind == LineKind::Detail && !detailsShown) return;
  clearRow();
  noted(std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0);
  redrawRow(text);
}

void showf(LineKind kind, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = formatText(format, args);
  va_end(args);
  show(kind, text);
}

void showOnStandardError(const std::string& line) {
  std::lock_guard<std::mutex> lock(screen);
  logText(line + "\n");
  clearRow();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  redrawRow("\n");
}

void printError(const std::string& message) { showOnStandardError("ringtool: " + message); }

void showProgress(const std::string& text, bool onTerminal) {
  std::lock_guard<std::mutex> lock(screen);
  if (!onTerminal) {
    std::fprintf(stderr, "%s\n", text.c_str());
  } else {
    // Blanks over what the longer line before left standing.
    const int left = static_cast<int>(progressRow.size()) - static_cast<int>(text.size());
    std::fprintf(stderr, "\r%s%*s", text.c_str(), left > 0 ? left : 0, "");
    if (left > 0) std::fprintf(stderr, "\r%s", text.c_str());
    progressRow = text;
  }
  std::fflush(stderr);
}

void endProgress() {
  std::lock_guard<std::mutex> lock(screen);
  if (progressRow.empty()) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  progressRow.clear();
}

std::string isoTime(std::time_t seconds, unsigned milliseconds) {
  const std::tm local = localTime(seconds);
  const long offset = utcOffsetMinutes(local, universalTime(seconds));
  const long size = offset < 0 ? -offset : offset;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03u%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds,
                offset < 0 ? '-' : '+', size / 60, size % 60);
  return text;
}

std::string isoTimeNow() {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  return isoTime(std::chrono::system_clock::to_time_t(now), static_cast<unsigned>(sinceEpoch.count() % 1000));
}

}  // namespace ringtool
