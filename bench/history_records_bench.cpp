// The history unit on a full history.csv (the simulated ring's night, seed
// 1): the time to read the file alone (its bytes into memory, and the
// reader: parsed and cut into records), and to export it as CSV and JSON
// Lines and to plot it as SVG and PNG, each from the file to the written
// output. Each figure is the median of its runs. Goals: export within 3 times
// the time to read the file, plot under 0.5 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "HistoryLayout.h"
#include "export.h"
#include "history_file.h"
#include "night.h"
#include "plot.h"

namespace {

// history.csv of a complete download of the night, as ringlink writes it.
std::string nightFile() {
  const std::vector<UCHAR> store = nightHistory(1, history_layout::SECTIONS);
  history_layout::FileContent content{{5, 3, 2014, 14, 7, 9, 45}, history_layout::SECTIONS, {}};
  std::copy(store.begin(), store.end(), content.data.begin());
  return history_layout::fileText(content);
}

std::string readBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::string text(1 << 20, '\0');
  text.resize(std::fread(&text[0], 1, text.size(), file));
  std::fclose(file);
  return text;
}

void writeBytes(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

history::HistoryFile readHistory(const std::string& path) {
  history::HistoryFile history;
  std::string error;
  if (!history::readHistoryFile(path, history, error)) std::fprintf(stderr, "%s\n", error.c_str());
  return history;
}

// Median milliseconds of runs of job.
double medianMs(
    unsigned runs, const std::function<void()>& job, const std::function<void()>& before = [] {}) {
  std::vector<double> times;
  for (unsigned i = 0; i < runs; ++i) {
    before();
    const auto start = std::chrono::steady_clock::now();
    job();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const std::string input = "history_records_bench.csv";
  const std::string output = "history_records_bench.out";
  writeBytes(input, nightFile());
  std::size_t records = 0;
  const double bytesMs = medianMs(101, [&] { records = readBytes(input).size(); });
  const double readMs = medianMs(101, [&] { records = readHistory(input).records.size(); });
  // Into a new file: the output of the run before is removed, outside the time.
  auto exportJob = [&](history::ExportFormat format) {
    return [&, format] {
      const history::HistoryFile h = readHistory(input);
      writeBytes(output, history::exportText(format, h.records));
    };
  };
  auto removeOutput = [&] { std::remove(output.c_str()); };
  const double csvMs = medianMs(101, exportJob(history::ExportFormat::CSV), removeOutput);
  const double jsonMs = medianMs(101, exportJob(history::ExportFormat::JSON_LINES), removeOutput);
  auto plotJob = [&](history::PlotFormat format) {
    return [&, format] {
      std::string picture, error;
      history::plotRecords(readHistory(input).records, format, {1200, 800}, picture, error);
      writeBytes(output, picture);
    };
  };
  std::string csv;
  {
    const history::HistoryFile h = readHistory(input);
    csv = history::csvText(h.records);
  }
  const double newFileMs = medianMs(
      101, [&] { writeBytes(output, csv); }, removeOutput);
  const double replaceMs = medianMs(101, [&] { writeBytes(output, csv); });
  const double svgMs = medianMs(11, plotJob(history::PlotFormat::SVG));
  const double pngMs = medianMs(11, plotJob(history::PlotFormat::PNG));
  std::remove(input.c_str());
  std::remove(output.c_str());

  std::printf("full history.csv, %zu records, medians\n", records);
  std::printf("  read the file's bytes alone        %8.3f ms\n", bytesMs);
  std::printf("  read the file (reader, records)    %8.3f ms\n", readMs);
  std::printf(
      "  export CSV into a new file         %8.3f ms  %5.2f x the reader (goal 3), %6.1f x the bytes\n",
      csvMs, csvMs / readMs, csvMs / bytesMs);
  std::printf(
      "  export JSON Lines into a new file  %8.3f ms  %5.2f x the reader (goal 3), %6.1f x the bytes\n",
      jsonMs, jsonMs / readMs, jsonMs / bytesMs);
  std::printf("  writing the CSV alone: new file    %8.3f ms, over an existing one %.3f ms (its flush)\n",
              newFileMs, replaceMs);
  std::printf("  plot SVG                           %8.3f ms  (goal 500 ms)\n", svgMs);
  std::printf("  plot PNG                           %8.3f ms  (goal 500 ms)\n", pngMs);
  return 0;
}
