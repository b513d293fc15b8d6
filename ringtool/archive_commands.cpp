#include "archive_commands.h"

#include <cstdio>
#include <functional>

#include "archive.h"
#include "download.h"
#include "history_commands.h"
#include "output.h"
#include "summary.h"

namespace ringtool {

namespace {

void printResult(const std::string& line) { show(LineKind::Result, line + "\n"); }

int statusOf(const archive::ArchiveError& error) {
  return error.failure() == archive::Failure::NOT_AN_ARCHIVE ? EXIT_INPUT_REFUSED : EXIT_OUTPUT_UNWRITABLE;
}

int archiveFailed(const archive::ArchiveError& error) {
  printError(error.what());
  return statusOf(error);
}

// --archive, or the default place; empty when there is none.
std::string archivePath(const CommandLine& line) {
  return line.archive.empty() ? archive::defaultArchivePath() : line.archive;
}

int noArchivePath() {
#ifdef _WIN32
  printError("no place for the archive: LOCALAPPDATA is not set; give --archive PATH");
#else
  printError("no place for the archive: neither XDG_DATA_HOME nor HOME is set; give --archive PATH");
#endif
  return EXIT_OUTPUT_UNWRITABLE;
}

std::string isoTime(std::int64_t utcMs) { return history::isoTime(history::localMoment(utcMs)); }

std::string outcomeText(const archive::ImportResult& result) {
  switch (result.outcome) {
    case archive::Outcome::ALREADY_THERE:
      return "already in the archive (download " + std::to_string(result.download) + "): nothing added";
    case archive::Outcome::NEW_SEGMENT:
      return "a new segment of " + std::to_string(result.newRecords) + " records";
    case archive::Outcome::CONTINUED:
      return std::to_string(result.newRecords) + " new records stitched onto the timeline";
    case archive::Outcome::KEPT_APART:
      break;
  }
  return "kept apart: its records differ from those of segment " + std::to_string(result.segment) +
         " at the same times, so it is not in the timeline";
}

// Stores one download and says what became of it.
void add(archive::Archive& store, const archive::Download& download, const std::string& where) {
  const archive::ImportResult result = store.add(download);
  const std::string text = download.path + " (" + std::to_string(download.sections) + " sections, " +
                           std::to_string(download.records.size()) + " records, downloaded " +
                           isoTime(download.newestUtcMs) + ") " + where + ": " + outcomeText(result);
  if (result.outcome == archive::Outcome::KEPT_APART)
    printError("warning: " + text);
  else
    printResult(text);
}

std::string nightLine(const archive::Segment& segment, const std::vector<history::Record>& records) {
  const history::Summary summary = history::summarize(records);
  char hours[32];
  std::snprintf(hours, sizeof hours, "%.2f",
                static_cast<double>(segment.lastUtcMs - segment.firstUtcMs) / 3.6e6);
  std::string line = isoTime(segment.firstUtcMs) + "  " + isoTime(segment.lastUtcMs) + "  " + hours + " h  " +
                     std::to_string(segment.records) + " records  ";
  if (!summary.heartRates) return line + "no valid heart rate";
  char rates[96];
  std::snprintf(rates, sizeof rates, "heart rate minimum %u, median %g", summary.heartRates->minimum,
                summary.heartRates->median);
  line += rates;
  if (!summary.resting) return line + ", no resting rate";
  std::snprintf(rates, sizeof rates, ", resting %.1f", summary.resting->mean);
  return line + rates;
}

}  // namespace

int archiveAddCommand(const CommandLine& line) {
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  int status = EXIT_OK;
  try {
    archive::Archive store(path, archive::Archive::Access::WRITE);
    for (const std::string& file : line.operands) {
      archive::Download download;
      std::string error;
      if (!archive::readDownload(file, download, error)) {
        printError(error);
        if (status == EXIT_OK) status = EXIT_INPUT_REFUSED;
        continue;
      }
      if (download.sections == 0) {
        printResult(file + " holds no section: nothing added");
        continue;
      }
      add(store, download, "into the archive " + path);
    }
  } catch (const archive::ArchiveError& error) {
    return archiveFailed(error);
  }
  return status;
}

int nightsCommand(const CommandLine& line) {
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  try {
    archive::Archive store(path, archive::Archive::Access::READ);
    const std::vector<archive::Segment> segments = store.segments();
    if (segments.empty()) printResult("no nights in the archive " + path);
    for (const archive::Segment& segment : segments)
      printResult(nightLine(segment, archive::decodedRecords(store.segmentRecords(segment.id))));
    for (const archive::KeptApart& apart : store.keptApart())
      printResult("kept apart: download " + std::to_string(apart.id) + " of " + apart.path + ", downloaded " +
                  isoTime(apart.newestUtcMs) + ": " + apart.reason);
  } catch (const archive::ArchiveError& error) {
    return archiveFailed(error);
  }
  return EXIT_OK;
}

namespace {

std::string spanSource(const CommandLine& line, const std::string& path) {
  return "the archive " + path + ", from " + isoTime(*line.fromUtcMs) + " to " + isoTime(*line.toUtcMs);
}

// The archive's records of the command line's span; the status of the
// failure, printed, when the archive cannot be read.
int spanRecords(const CommandLine& line, std::vector<history::Record>& records, std::string& source) {
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  try {
    archive::Archive store(path, archive::Archive::Access::READ);
    records = archive::decodedRecords(store.records(*line.fromUtcMs, *line.toUtcMs));
  } catch (const archive::ArchiveError& error) {
    return archiveFailed(error);
  }
  source = spanSource(line, path);
  return EXIT_OK;
}

}  // namespace

// The records go from the archive to the output one by one, read in the same
// transaction as their count.
int exportSpanCommand(const CommandLine& line) {
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  const std::int64_t from = *line.fromUtcMs;
  const std::int64_t to = *line.toUtcMs;
  try {
    archive::Archive store(path, archive::Archive::Access::READ);
    const archive::Transaction reading = store.readTogether();
    std::vector<std::string> notes = {"source: " + spanSource(line, path) + ": " +
                                      std::to_string(store.recordCount(from, to)) + " records"};
    for (std::string& note : history::layoutNotes()) notes.push_back(std::move(note));
    notes.push_back(
        "the records as cut when each download was stored; where two segments meet, their records follow "
        "each other by time");
    return writeExport(line, notes, [&](const std::function<bool(const history::Record&)>& each) {
      store.forEachRecord(from, to, [&each](const archive::TimedRecord& record) {
        return each(archive::decodedRecord(record));
      });
    });
  } catch (const archive::ArchiveError& error) {
    return archiveFailed(error);
  }
}

int plotSpanCommand(const CommandLine& line) {
  std::vector<history::Record> records;
  std::string source;
  if (const int status = spanRecords(line, records, source)) return status;
  if (records.empty()) {
    printError("no records to draw in " + source);
    return EXIT_INPUT_REFUSED;
  }
  return drawPlot(line, records);
}

bool checkSpan(const CommandLine& line, std::size_t historyOperands, std::string& error) {
  const bool history = line.operands.size() == historyOperands;
  const bool span = (line.given & (OPT_FROM | OPT_TO | OPT_ARCHIVE)) != 0;
  if (history && span) {
    error = line.command + " takes a HISTORY file or --from and --to, not both";
    return false;
  }
  if (!history && !(line.fromUtcMs && line.toUtcMs)) {
    error = line.command + " needs a HISTORY file, or --from TIME and --to TIME for the archive's records";
    return false;
  }
  if (!history && *line.fromUtcMs > *line.toUtcMs) {
    error = "--from must not come after --to";
    return false;
  }
  return true;
}

int keepDownload(const CommandLine& line, const std::string& historyFile,
                 const history_layout::FileContent& stored) {
  if (line.noArchive) return EXIT_OK;
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  archive::Download download;
  std::string reason;
  if (!archive::textDownload(history_layout::fileText(stored), historyFile, download, reason)) {
    printError(reason + ": not kept in the archive");
    return EXIT_OUTPUT_UNWRITABLE;
  }
  if (download.sections == 0) return EXIT_OK;
  try {
    archive::Archive store(path, archive::Archive::Access::WRITE);
    add(store, download, "into the archive " + path);
  } catch (const archive::ArchiveError& error) {
    printError(std::string(error.what()) + "; " + historyFile + " is stored");
    return statusOf(error);
  }
  return EXIT_OK;
}

}  // namespace ringtool
