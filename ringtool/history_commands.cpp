#include "history_commands.h"

#include <cstdio>
#include <functional>

#include "OutputFile.h"
#include "export.h"
#include "history_file.h"
#include "output.h"
#include "plot.h"
#include "summary.h"

namespace ringtool {

namespace {

// Reads the command's history file; prints the refusal.
int readHistory(const CommandLine& line, history::HistoryFile& file) {
  std::string error;
  if (history::readHistoryFile(line.operands[0], file, error)) return EXIT_OK;
  printError(error);
  return EXIT_INPUT_REFUSED;
}

// Writes what write gives its sink to standard output.
int toStandardOutput(const std::function<bool(const history::ExportSink&)>& write) {
  const history::ExportSink sink = [](const std::string& text) { return putStandardOutput(text); };
  const bool written = write(sink);
  std::string error;
  if (standardOutputWritten(error) && written) return EXIT_OK;
  printError(error);
  return EXIT_OUTPUT_UNWRITABLE;
}

// Writes the file in full through a temporary file, or not at all.
int toOutputFile(const std::string& path, const std::function<bool(const history::ExportSink&)>& write) {
  OutputFile file(path);
  write([&file](const std::string& text) {
    return file.stream() != nullptr && std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
  });
  if (!file.commit()) {  // also when the write failed: the stream's error
    printError(file.message());
    return EXIT_OUTPUT_UNWRITABLE;
  }
  return EXIT_OK;
}

}  // namespace

int writeOutput(const CommandLine& line, const std::function<bool(const history::ExportSink&)>& write) {
  return line.output.empty() ? toStandardOutput(write) : toOutputFile(line.output, write);
}

double restScale(const CommandLine& line) { return line.restScale.value_or(history::DEFAULT_REST_SCALE); }

int writeExport(const CommandLine& line, const std::vector<std::string>& notes,
                const history::RecordSource& records) {
  if (!line.notes.empty()) {
    const std::string text = history::notesText(notes);
    if (const int status =
            toOutputFile(line.notes, [&text](const history::ExportSink& sink) { return sink(text); }))
      return status;
  }
  const auto write = [&](const history::ExportSink& sink) {
    return history::writeExport(
        line.format == OutputFormat::Jsonl ? history::ExportFormat::JSON_LINES : history::ExportFormat::CSV,
        sink, records);
  };
  return writeOutput(line, write);
}

int exportCommand(const CommandLine& line) {
  history::HistoryFile file;
  if (const int status = readHistory(line, file)) return status;
  return writeExport(line, history::exportNotes(line.operands[0], file), history::recordsOf(file.records));
}

int summaryCommand(const CommandLine& line) {
  history::HistoryFile file;
  if (const int status = readHistory(line, file)) return status;
  const std::string text =
      history::summaryText(line.operands[0], history::summarize(file.records, restScale(line)));
  return writeOutput(line, [&text](const history::ExportSink& sink) { return sink(text); });
}

bool checkPlot(CommandLine& line, std::string& error) {
  if (history::plotFormatOf(line.operands.back())) return true;
  error = "plot writes SVG or PNG: OUT must end in .svg or .png, not '" + line.operands.back() + "'";
  return false;
}

int drawPlot(const CommandLine& line, const std::vector<history::Record>& records) {
  return drawPicture(line, [&](history::PlotFormat format, history::PlotSize size, std::string& picture,
                               std::string& error) {
    return history::plotRecords(records, format, size, picture, error, restScale(line));
  });
}

int drawPicture(const CommandLine& line, const PictureDrawing& draw) {
  const std::string& out = line.operands.back();
  history::setPlotLibraryFailureStatus(EXIT_OUTPUT_UNWRITABLE);
  std::string picture, error;
  if (!draw(*history::plotFormatOf(out), {line.plotWidth, line.plotHeight}, picture, error)) {
    printError(out + ": " + error);
    return EXIT_OUTPUT_UNWRITABLE;
  }
  return toOutputFile(out, [&picture](const history::ExportSink& sink) { return sink(picture); });
}

int plotCommand(const CommandLine& line) {
  history::HistoryFile file;
  if (const int status = readHistory(line, file)) return status;
  if (file.records.empty()) {
    printError(line.operands[0] + ": no records to draw (" + std::to_string(file.sections) +
               " sections received)");
    return EXIT_INPUT_REFUSED;
  }
  return drawPlot(line, file.records);
}

}  // namespace ringtool
