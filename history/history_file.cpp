#include "history_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "civil_time.h"

namespace history {

namespace {

using namespace history_layout;

// Far more than a history file holds (about 82 KB with CRLF line ends).
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

// Never blocks in the open, as on a FIFO without a writer.
#ifdef _WIN32
constexpr int OPEN_FLAGS = O_RDONLY | O_BINARY;
#else
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

// The most of a refused line that its message quotes.
constexpr std::size_t QUOTED_BYTES = 40;

class LineReader {
 public:
  explicit LineReader(const std::string& text) : text_(text) {}

  // The next line without its line end; false at the end of the text.
  // lineEnded tells whether it ended with a line feed.
  bool next(std::string& line, bool& lineEnded) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    lineEnded = end != std::string::npos;
    const std::size_t stop = lineEnded ? end : text_.size();
    std::size_t length = stop - pos_;
    if (length > 0 && text_[pos_ + length - 1] == '\r') --length;
    line.assign(text_, pos_, length);
    pos_ = lineEnded ? end + 1 : text_.size();
    ++number_;
    return true;
  }
  unsigned number() const { return number_; }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
  unsigned number_ = 0;
};

// Reads digits of exactly width characters.
bool readNumber(const std::string& text, std::size_t& pos, std::size_t width, int& value) {
  if (pos + width > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool readLiteral(const std::string& text, std::size_t& pos, const char* literal) {
  const std::size_t length = std::strlen(literal);
  if (text.compare(pos, length, literal) != 0) return false;
  pos += length;
  return true;
}

// "05-03-2014 (GG-MM-YYYY) 14:07:09.045 (HH:MM:SS.MMM)"; skipped is the
// time as written when the local clock never showed it.
bool parseDateLine(const std::string& line, Moment& moment, std::string& skipped, std::string& what) {
  DownloadTime read{};
  std::size_t pos = 0;
  bool formed = true;
  for (const DateField& field : DATE_FIELDS)
    formed = formed && readNumber(line, pos, field.width, read.*field.value) &&
             readLiteral(line, pos, field.after);
  formed = formed && pos == line.size();
  if (!formed) {
    what = "not the download's date and time (\"DD-MM-YYYY (GG-MM-YYYY) HH:MM:SS.MMM (HH:MM:SS.MMM)\")";
    return false;
  }
  const CivilTime t{read.year, read.month, read.day, read.hour, read.minute, read.second};
  const std::string written = line.substr(0, 10) + " " + line.substr(24, 12);
  if (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59) {
    what = "no such date and time: '" + written + "'";
    return false;
  }
  std::int64_t utcSeconds = 0;
  CivilTime shown;
  if (!utcFromLocal(t, utcSeconds) || !localCivilTime(utcSeconds, shown)) {
    what = "the date and time cannot be placed in the local time zone";
    return false;
  }
  if (civilSeconds(shown) != civilSeconds(t)) skipped = written;
  moment = localMoment(utcSeconds * 1000 + read.milliseconds);
  return true;
}

// A decimal of one to nine digits, with no leading zero.
bool readDecimal(const std::string& text, std::size_t& pos, unsigned& value) {
  std::size_t end = pos;
  while (end < text.size() && end - pos < 10 && text[end] >= '0' && text[end] <= '9') ++end;
  const std::size_t digits = end - pos;
  if (digits == 0 || digits > 9 || (digits > 1 && text[pos] == '0')) return false;
  value = 0;
  for (; pos < end; ++pos) value = value * 10 + static_cast<unsigned>(text[pos] - '0');
  return true;
}

// "saved %d%% of data (about %d minutes of HR history)"
bool parseSavedLine(const std::string& line, unsigned& percent, unsigned& minutes) {
  std::size_t pos = 0;
  return readLiteral(line, pos, SAVED_LINE[0]) && readDecimal(line, pos, percent) &&
         readLiteral(line, pos, SAVED_LINE[1]) && readDecimal(line, pos, minutes) &&
         readLiteral(line, pos, SAVED_LINE[2]) && pos == line.size();
}

// "starting valid data at %d, most recent value at the end"
bool parseStartLine(const std::string& line, unsigned& start) {
  std::size_t pos = 0;
  return readLiteral(line, pos, START_LINE[0]) && readDecimal(line, pos, start) &&
         readLiteral(line, pos, START_LINE[1]) && pos == line.size();
}

// A data line: a decimal from 0 to 255.
bool parseByte(const std::string& line, std::uint8_t& byte) {
  if (line.empty() || line.size() > 3) return false;
  unsigned value = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return false;
  byte = static_cast<std::uint8_t>(value);
  return true;
}

bool fail(const std::string& name, unsigned line, const std::string& what, std::string& error) {
  error = name + ": line " + std::to_string(line) + ": " + what;
  return false;
}

}  // namespace

std::string visibleBytes(const std::string& text, std::size_t most) {
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < most; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != 0x7F && byte != '\\') {
      shown += text[i];
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return text.size() > most ? shown + "..." : shown;
}

bool parseHistory(const std::string& text, const std::string& name, HistoryFile& history,
                  std::string& error) {
  LineReader lines(text);
  std::string line;
  bool lineEnded = false;
  auto nextLine = [&](const char* missing) {
    if (lines.next(line, lineEnded)) return true;
    error = name + ": line " + std::to_string(lines.number() + 1) + ": missing: " + missing;
    return false;
  };

  HistoryFile read;
  std::string what;
  if (!nextLine("the download's date and time")) return false;
  if (!parseDateLine(line, read.downloaded, read.skippedTime, what)) return fail(name, 1, what, error);

  unsigned percent = 0, minutes = 0;
  if (!nextLine("the share of the history saved")) return false;
  if (!parseSavedLine(line, percent, minutes))
    return fail(name, 2, "not \"saved P% of data (about M minutes of HR history)\"", error);

  unsigned start = 0;
  if (!nextLine("the line of the first valid byte")) return false;
  if (!parseStartLine(line, start))
    return fail(name, 3, "not \"starting valid data at L, most recent value at the end\"", error);
  if (start > LINE_BASE || start < HEADER_LINES + 1 || (LINE_BASE - start) % SECTION_BYTES != 0)
    return fail(name, 3,
                "valid data at line " + std::to_string(start) +
                    " gives no number of sections from 0 to 2339 (it must be 16382 - 7n)",
                error);
  read.sections = (LINE_BASE - start) / SECTION_BYTES;
  const unsigned n = read.sections;
  const unsigned expectedPercent = savedPercent(n);
  const unsigned expectedMinutes = historyMinutes(n);
  if (percent != expectedPercent || minutes != expectedMinutes)
    return fail(name, 2,
                "does not agree with line 3: " + std::to_string(n) + " sections make \"saved " +
                    std::to_string(expectedPercent) + "% of data (about " + std::to_string(expectedMinutes) +
                    " minutes of HR history)\"",
                error);

  for (const char* fixed : FORMAT_LINES) {
    if (!nextLine("the header's description of the history format")) return false;
    if (line != fixed) return fail(name, lines.number(), std::string("not \"") + fixed + "\"", error);
  }

  read.validBytes.reserve(std::size_t{n} * SECTION_BYTES);
  while (lines.next(line, lineEnded)) {
    const unsigned number = lines.number();
    if (number > HEADER_LINES + DATA_LINES)
      return fail(name, number, "more than 16373 data lines (a history ends at line 16381)", error);
    std::uint8_t byte = 0;
    if (!parseByte(line, byte))
      return fail(name, number, "not a byte from 0 to 255: '" + visibleBytes(line, QUOTED_BYTES) + "'",
                  error);
    if (!lineEnded) return fail(name, number, "the file ends inside the line (no line end)", error);
    if (number >= start) read.validBytes.push_back(byte);
  }
  if (lines.number() < HEADER_LINES + DATA_LINES)
    return fail(name, lines.number() + 1,
                "missing: the file ends after " + std::to_string(lines.number() - HEADER_LINES) +
                    " of 16373 data lines",
                error);

  Cut cut = cutRecords(read.validBytes, read.downloaded.utcMs);
  read.records = std::move(cut.records);
  read.unusedBytes = cut.unusedBytes;
  history = std::move(read);
  return true;
}

namespace {

// What a file that is not a regular file is, for the refusal.
const char* kindOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a folder";
#ifdef S_ISFIFO
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
#endif
  if (S_ISCHR(status.st_mode)) return "a device";
  return "not a regular file";
}

bool readOpenFile(int fd, const std::string& path, std::string& text, std::string& error) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = path + ": " + kindOf(status) + ", not a history file";
    return false;
  }
  const char* tooLarge = ": larger than 1 MiB, far more than a history file holds";
  if (static_cast<std::uintmax_t>(status.st_size) > MAX_FILE_BYTES) {
    error = path + tooLarge;
    return false;
  }
  text.assign(MAX_FILE_BYTES + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {  // the file may have grown since fstat
    const auto got = read(fd, &text[size], static_cast<unsigned>(text.size() - size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path + ": cannot be read: " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > MAX_FILE_BYTES) {
    error = path + tooLarge;
    return false;
  }
  text.resize(size);
  return true;
}

}  // namespace

bool readHistoryText(const std::string& path, std::string& text, std::string& error) {
  const int fd = open(path.c_str(), OPEN_FLAGS);
  if (fd < 0) {
    const int openError = errno;
    struct stat status {};
    // Windows opens no folder: it is named as elsewhere.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
      error = path + ": " + kindOf(status) + ", not a history file";
    else
      error = path + ": cannot be opened: " + std::strerror(openError);
    return false;
  }
  const bool done = readOpenFile(fd, path, text, error);
  close(fd);
  return done;
}

bool readHistoryFile(const std::string& path, HistoryFile& history, std::string& error) {
  std::string text;
  return readHistoryText(path, text, error) && parseHistory(text, path, history, error);
}

}  // namespace history
