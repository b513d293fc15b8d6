// What ringtool shows: the lines of the operations on standard output, its
// messages on standard error and the progress line, all through here so
// that the progress line keeps its row to itself; and the log file.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "demo.h"

namespace ringtool {

// Details are shown with verbose only; every kind goes to the log file when
// one is open. Takes the units' console text from here on.
void showDetails(bool verbose);
// Opens the log file; false with the reason when it cannot be created.
bool openLog(const std::string& file, std::string& error);
// Flushes and closes the log file; false with the reason when it could not be written.
bool closeLog(std::string& error);

// Writes the text to standard output; false when that failed.
bool putStandardOutput(const std::string& text);
// Flushes standard output; false with the reason when any write to it failed
// since the last call.
bool standardOutputWritten(std::string& error);

// Text with its own line end, as the units give it: shown when its kind is.
void show(LineKind kind, const std::string& text);
// printf-formatted text, shown as show() does.
#if defined(__MINGW32__)
__attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))  // the C library's printf that MinGW chose
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void showf(LineKind kind, const char* format, ...);
// A line on standard error, always shown: a message, or the upload's closing line.
void showOnStandardError(const std::string& line);
// "ringtool: MESSAGE" on standard error: what went wrong, or a warning.
void printError(const std::string& message);

// The progress line: redrawn in its row on a terminal, a plain line otherwise.
void showProgress(const std::string& text, bool onTerminal);
// Ends the progress line's row.
void endProgress();

// "2026-12-25T13:41:18.123+01:00": the local time, to the millisecond, with its UTC offset.
std::string isoTimeNow();
// The same for a time of the clock.
std::string isoTime(std::time_t seconds, unsigned milliseconds);

}  // namespace ringtool
