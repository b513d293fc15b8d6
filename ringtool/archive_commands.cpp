#include "archive_commands.h"

#include <cstdint>
#include <cstdio>
#include <functional>

#include "archive.h"
#include "download.h"
#include "history_commands.h"
#include "nights.h"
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

// Opens the archive, with a warning when a stopped write's journal rolled it back.
archive::Archive openArchive(const std::string& path, archive::Archive::Access access) {
  archive::Archive store(path, access);
  if (store.journalRolledBack())
    printError("warning: " + path + "-journal, left by a write to the archive that was stopped, rolled " +
               path + " back to what it held before that write");
  return store;
}

std::string isoTime(std::int64_t utcMs) { return history::isoTime(history::localMoment(utcMs)); }

std::string outcomeText(const archive::ImportResult& result) {
  switch (result.outcome) {
    case archive::Outcome::ALREADY_THERE:
      return "already in the archive (download " + std::to_string(result.download) + "): nothing added";
    case archive::Outcome::NEW_SEGMENT:
      return "a new segment of " + std::to_string(result.newRecords) + " records";
    case archive::Outcome::CONTINUED:
      return std::to_string(result.newRecords) + " new records stitched onto the timeline" +
             (result.repeated ? ", at the place where most of its records agree: its records repeat, so the "
                                "place rests on repeated records"
                              : "");
    case archive::Outcome::KEPT_APART:
      break;
  }
  return "kept apart: " + result.apart + ", so it is not in the timeline";
}

// Stores one download and says what became of it.
void add(archive::Archive& store, const archive::Download& download, const std::string& where) {
  const archive::ImportResult result = store.add(download);
  const std::string text = download.path + " (" + std::to_string(download.sections) + " sections, " +
                           std::to_string(download.records.size()) + " records, downloaded " +
                           isoTime(download.newestUtcMs) + ") " + where + ": " + outcomeText(result);
  if (result.outcome == archive::Outcome::KEPT_APART || result.repeated)
    printError("warning: " + text);
  else
    printResult(text);
}

std::string segmentLine(const archive::Segment& segment, const std::vector<history::Record>& records) {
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
  if (!summary.lowest) return line + ", no lowest heart rate";
  std::snprintf(rates, sizeof rates, ", lowest %.1f", summary.lowest->mean);
  return line + rates;
}

}  // namespace

int archiveAddCommand(const CommandLine& line) {
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  int status = EXIT_OK;
  try {
    archive::Archive store = openArchive(path, archive::Archive::Access::WRITE);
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

namespace {

void printKeptApart(archive::Archive& store) {
  for (const archive::KeptApart& apart : store.keptApart())
    printResult("kept apart: download " + std::to_string(apart.id) + " of " + apart.path + ", downloaded " +
                isoTime(apart.newestUtcMs) + ": " + apart.reason);
}

int segmentsCommand(archive::Archive& store, const std::string& path) {
  const std::vector<archive::Segment> segments = store.segments();
  if (segments.empty()) printResult("no nights in the archive " + path);
  for (const archive::Segment& segment : segments)
    printResult(segmentLine(segment, archive::decodedRecords(store.segmentRecords(segment.id))));
  printKeptApart(store);
  return EXIT_OK;
}

constexpr std::int64_t DAY_MS = 86400000;

// The nights of the command line's --from and --to (night dates), with the
// records before them that their trend needs.
std::vector<history::Night> nightsOfSpan(const CommandLine& line, archive::Archive& store) {
  const std::int64_t firstNight =
      line.fromUtcMs ? history::dateOf(history::localMoment(*line.fromUtcMs)) : INT64_MIN;
  const std::int64_t lastNight =
      line.toUtcMs ? history::dateOf(history::localMoment(*line.toUtcMs)) : INT64_MAX;
  // A day more on either side than the nights' noons and any time zone reach.
  const std::int64_t from =
      line.fromUtcMs ? (firstNight - history::BASELINE_FIRST_BACK - 1) * DAY_MS : INT64_MIN;
  const std::int64_t to = line.toUtcMs ? (lastNight + 3) * DAY_MS : INT64_MAX;
  const archive::Transaction reading = store.readTogether();
  std::vector<history::Night> nights = history::nightsOf(
      [&](const std::function<bool(const history::Record&)>& each) {
        store.forEachRecord(
            from, to, [&each, clock = history::LocalClock()](const archive::TimedRecord& record) mutable {
              return each(archive::decodedRecord(record, clock));
            });
      },
      restScale(line));
  std::vector<history::Night> shown;
  for (history::Night& night : nights)
    if (night.day >= firstNight && night.day <= lastNight) shown.push_back(std::move(night));
  return shown;
}

}  // namespace

int archiveCheckCommand(const CommandLine& line) {
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  try {
    archive::Archive store = openArchive(path, archive::Archive::Access::READ);
    const archive::CheckReport report = store.check();
    for (const std::string& problem : report.problems) printError(path + ": " + problem);
    if (!report.problems.empty()) {
      const std::size_t count = report.problems.size();
      printError("the archive " + path + " is damaged: " + std::to_string(count) +
                 (count == 1 ? " problem" : " problems") + " found");
      return EXIT_INPUT_REFUSED;
    }
    printResult("the archive " + path + " is sound: SQLite's integrity check ok, " +
                std::to_string(report.downloads) + " downloads that match their SHA-256, " +
                std::to_string(report.records) + " timeline records as their downloads give them");
  } catch (const archive::ArchiveError& error) {
    return archiveFailed(error);
  }
  return EXIT_OK;
}

int nightsCommand(const CommandLine& line) {
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  try {
    archive::Archive store = openArchive(path, archive::Archive::Access::READ);
    if (line.segments) return segmentsCommand(store, path);
    const std::vector<history::Night> nights = nightsOfSpan(line, store);
    if (line.given & (OPT_FORMAT | OPT_OUTPUT))
      return writeOutput(line, [&](const history::ExportSink& sink) {
        return history::writeNights(line.format == OutputFormat::Jsonl ? history::ExportFormat::JSON_LINES
                                                                       : history::ExportFormat::CSV,
                                    sink, nights);
      });
    if (nights.empty()) printResult("no nights in the archive " + path);
    for (const history::Night& night : nights) printResult(history::nightLine(night));
    printKeptApart(store);
  } catch (const archive::ArchiveError& error) {
    return archiveFailed(error);
  }
  return EXIT_OK;
}

bool checkNights(CommandLine& line, std::string& error) {
  if (line.segments && (line.given & (OPT_FORMAT | OPT_OUTPUT | OPT_FROM | OPT_TO | OPT_REST_SCALE))) {
    error =
        "--segments lists the whole timeline: it takes no --format, --output, --from, --to or --rest-scale";
    return false;
  }
  if (line.fromUtcMs && line.toUtcMs && *line.fromUtcMs > *line.toUtcMs) {
    error = "--from must not come after --to";
    return false;
  }
  return true;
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
    archive::Archive store = openArchive(path, archive::Archive::Access::READ);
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
    archive::Archive store = openArchive(path, archive::Archive::Access::READ);
    const archive::Transaction reading = store.readTogether();
    std::vector<std::string> notes = {"source: " + spanSource(line, path) + ": " +
                                      std::to_string(store.recordCount(from, to)) + " records"};
    for (std::string& note : history::layoutNotes()) notes.push_back(std::move(note));
    notes.push_back(
        "the records as cut when each download was stored; where two segments meet, their records follow "
        "each other by time");
    return writeExport(line, notes, [&](const std::function<bool(const history::Record&)>& each) {
      store.forEachRecord(from, to,
                          [&each, clock = history::LocalClock()](const archive::TimedRecord& record) mutable {
                            return each(archive::decodedRecord(record, clock));
                          });
    });
  } catch (const archive::ArchiveError& error) {
    return archiveFailed(error);
  }
}

int summarySpanCommand(const CommandLine& line) {
  std::vector<history::Record> records;
  std::string source;
  if (const int status = spanRecords(line, records, source)) return status;
  const std::string text = history::summaryText(source, history::summarize(records, restScale(line)));
  return writeOutput(line, [&text](const history::ExportSink& sink) { return sink(text); });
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

int plotNightsCommand(const CommandLine& line) {
  const std::string path = archivePath(line);
  if (path.empty()) return noArchivePath();
  std::vector<history::Night> nights;
  try {
    archive::Archive store = openArchive(path, archive::Archive::Access::READ);
    nights = nightsOfSpan(line, store);
  } catch (const archive::ArchiveError& error) {
    return archiveFailed(error);
  }
  const std::int64_t first = history::dateOf(history::localMoment(*line.fromUtcMs));
  const std::int64_t last = history::dateOf(history::localMoment(*line.toUtcMs));
  return drawPicture(line, [&](history::PlotFormat format, history::PlotSize size, std::string& picture,
                               std::string& error) {
    return history::plotNights(nights, first, last, format, size, picture, error);
  });
}

bool checkPlotNights(const CommandLine& line, std::string& error) {
  if (line.nightsPlot && line.operands.size() != 1) {
    error = "plot --nights draws the archive's nights: it takes --from and --to, not a HISTORY file";
    return false;
  }
  return true;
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
    archive::Archive store = openArchive(path, archive::Archive::Access::WRITE);
    add(store, download, "into the archive " + path);
  } catch (const archive::ArchiveError& error) {
    printError(std::string(error.what()) + "; " + historyFile + " is stored");
    return statusOf(error);
  }
  return EXIT_OK;
}

}  // namespace ringtool
