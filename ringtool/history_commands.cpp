#include "history_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "OutputFile.h"
#include "export.h"
#include "history_file.h"
#include "summary.h"
#ifndef _WIN32
#include "plot.h"
#endif

namespace ringtool {

namespace {

// A history file that cannot be read or is not such a history.
constexpr int EXIT_HISTORY_REFUSED = EXIT_HEX_UNREADABLE;

void printError(const std::string& message) { std::fprintf(stderr, "ringtool: %s\n", message.c_str()); }

// Reads the command's history file; prints the refusal.
int readHistory(const CommandLine& line, history::HistoryFile& file) {
  std::string error;
  if (history::readHistoryFile(line.operands[0], file, error)) return EXIT_OK;
  printError(error);
  return EXIT_HISTORY_REFUSED;
}

int writeStandardOutput(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return EXIT_OK;
  printError(std::string("cannot write the standard output: ") + std::strerror(errno));
  return EXIT_OUTPUT_UNWRITABLE;
}

// Writes the file in full through a temporary file, or not at all.
int writeOutputFile(const std::string& path, const std::string& text) {
  OutputFile file(path);
  if (file.stream() != nullptr) std::fwrite(text.data(), 1, text.size(), file.stream());
  if (!file.commit()) {  // also when the write failed: the stream's error
    printError(file.message());
    return EXIT_OUTPUT_UNWRITABLE;
  }
  return EXIT_OK;
}

}  // namespace

int exportCommand(const CommandLine& line) {
  history::HistoryFile file;
  if (const int status = readHistory(line, file)) return status;
  const std::string text =
      history::exportText(line.jsonLines ? history::ExportFormat::JSON_LINES : history::ExportFormat::CSV,
                          file.records, history::exportNotes(line.operands[0], file));
  return line.output.empty() ? writeStandardOutput(text) : writeOutputFile(line.output, text);
}

int summaryCommand(const CommandLine& line) {
  history::HistoryFile file;
  if (const int status = readHistory(line, file)) return status;
  return writeStandardOutput(history::summaryText(line.operands[0], history::summarize(file.records)));
}

#ifndef _WIN32
bool checkPlot(CommandLine& line, std::string& error) {
  if (history::plotFormatOf(line.operands[1])) return true;
  error = "plot writes SVG or PNG: OUT must end in .svg or .png, not '" + line.operands[1] + "'";
  return false;
}

int plotCommand(const CommandLine& line) {
  history::HistoryFile file;
  if (const int status = readHistory(line, file)) return status;
  if (file.records.empty()) {
    printError(line.operands[0] + ": no records to draw (" + std::to_string(file.sections) +
               " sections received)");
    return EXIT_HISTORY_REFUSED;
  }
  history::setPlotLibraryFailureStatus(EXIT_OUTPUT_UNWRITABLE);
  std::string picture, error;
  if (!history::plotRecords(file.records, *history::plotFormatOf(line.operands[1]),
                            {line.plotWidth, line.plotHeight}, picture, error)) {
    printError(line.operands[1] + ": " + error);
    return EXIT_OUTPUT_UNWRITABLE;
  }
  return writeOutputFile(line.operands[1], picture);
}
#endif

}  // namespace ringtool
