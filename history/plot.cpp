#include "plot.h"

#include <plplot.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "summary.h"

namespace history {

namespace {

// cmap0 colours: 0 the background, 1 the frame and text, one per field, the
// grid, the bands of missing time.
struct Colour {
  int r, g, b;
};
constexpr int FRAME = 1;
constexpr int FIRST_FIELD_COLOUR = 2;
constexpr int GRID = 8;
constexpr int NO_DATA = 9;
const Colour COLOURS[] = {
    {255, 255, 255}, {0, 0, 0},        // background, frame
    {200, 30, 30},   {240, 140, 20},   // hr_1, hr_2
    {30, 100, 200},  {20, 190, 210},   // movement_1, movement_2
    {40, 150, 40},   {150, 210, 120},  // energy_1, energy_2
    {215, 215, 215},                   // grid
    {236, 236, 236},                   // no data
};

// The three panels, top to bottom: a quantity's two fields and its axis.
struct Panel {
  Field fields[2];
  const char* label;
  double bottom, top;  // of the page's height
};
const Panel PANELS[] = {
    {{HR_1, HR_2}, "heart rate (beats/min)", 0.63, 0.92},
    {{MOVEMENT_1, MOVEMENT_2}, "movement (raw byte)", 0.37, 0.59},
    {{ENERGY_1, ENERGY_2}, "energy (raw byte)", 0.11, 0.33},
};
constexpr double LEFT = 0.09;
constexpr double RIGHT = 0.97;

// Heart-rate values that are not valid are gaps in the line.
bool isReading(Field field, unsigned value) {
  return (field != HR_1 && field != HR_2) || isValidHeartRate(value);
}

// The clock of the picture: local seconds at the newest record's offset.
double localSeconds(const Record& record, int offsetMinutes) {
  return static_cast<double>(record.time.utcMs) / 1000.0 + offsetMinutes * 60.0;
}

struct TimeAxis {
  double step;  // seconds between labelled ticks
  int minorTicks;
  const char* format;  // strftime-like, of the labels
};

TimeAxis timeAxis(double span) {
  if (span <= 3600) return {600, 2, "%H:%M"};
  if (span <= 3 * 3600) return {1800, 3, "%H:%M"};
  if (span <= 12 * 3600) return {3600, 4, "%H:%M"};
  if (span <= 36 * 3600) return {7200, 2, "%H:%M"};
  return {6 * 3600, 6, "%m-%d %H:%M"};
}

// Range of the values of the panel's fields that are readings.
void valueRange(const std::vector<Record>& records, const Panel& panel, double& low, double& high) {
  const bool heartRate = panel.fields[0] == HR_1;
  unsigned lowest = 255, highest = 0;
  for (const Record& record : records)
    for (Field field : panel.fields) {
      const unsigned value = record.fields[field];
      if (!isReading(field, value)) continue;
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
  if (heartRate) {
    if (lowest > highest) lowest = 50, highest = 80;
    low = std::floor((lowest - 5.0) / 10) * 10;
    high = std::ceil((highest + 5.0) / 10) * 10;
  } else {
    low = 0;
    high = std::max(10.0, std::ceil(highest * 1.1 / 10) * 10);
  }
}

// Records further apart than the layout's period have missing time between them.
bool timeMissingBetween(const Record& earlier, const Record& later) {
  return later.time.utcMs - earlier.time.utcMs > std::int64_t{RECORD_LAYOUT.secondsApart} * 1000;
}

// One line per run of readings without missing time; a reading alone is a point.
void drawField(const std::vector<Record>& records, Field field, int offsetMinutes) {
  std::vector<PLFLT> x, y;
  auto flush = [&] {
    if (x.size() == 1) plpoin(1, x.data(), y.data(), 1);
    if (x.size() > 1) plline(static_cast<PLINT>(x.size()), x.data(), y.data());
    x.clear();
    y.clear();
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    if (i > 0 && timeMissingBetween(records[i - 1], record)) flush();
    if (!isReading(field, record.fields[field])) {
      flush();
      continue;
    }
    x.push_back(localSeconds(record, offsetMinutes));
    y.push_back(record.fields[field]);
  }
  flush();
}

// A shaded band over each stretch of missing time, the panel's full height.
void shadeMissingTime(const std::vector<Record>& records, int offsetMinutes, double low, double high) {
  plcol0(NO_DATA);
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (!timeMissingBetween(records[i - 1], records[i])) continue;
    const PLFLT left = localSeconds(records[i - 1], offsetMinutes);
    const PLFLT right = localSeconds(records[i], offsetMinutes);
    PLFLT x[] = {left, right, right, left};
    PLFLT y[] = {low, low, high, high};
    plfill(4, x, y);
  }
}

std::string offsetText(int offsetMinutes) {
  const int magnitude = std::abs(offsetMinutes);
  char text[16];
  std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text;
}

bool hasDevice(const char* name) {
  const char* menu[256];
  const char* devices[256];
  const char** menuNames = menu;
  const char** deviceNames = devices;
  int count = 256;
  plgDevs(&menuNames, &deviceNames, &count);
  for (int i = 0; i < count; ++i)
    if (std::strcmp(deviceNames[i], name) == 0) return true;
  return false;
}

void drawPanel(const std::vector<Record>& records, const Panel& panel, bool last, int offsetMinutes) {
  const double start = localSeconds(records.front(), offsetMinutes);
  double end = localSeconds(records.back(), offsetMinutes);
  if (end - start < 60) end = start + 60;
  const TimeAxis axis = timeAxis(end - start);
  double low = 0, high = 0;
  valueRange(records, panel, low, high);

  plvpor(LEFT, RIGHT, panel.bottom, panel.top);
  plwind(start, end, low, high);
  pltimefmt(axis.format);
  shadeMissingTime(records, offsetMinutes, low, high);
  plcol0(GRID);
  plbox("dg", axis.step, 0, "g", 0, 0);
  for (std::size_t i = 0; i < 2; ++i) {
    const Field field = panel.fields[i];
    plcol0(FIRST_FIELD_COLOUR + static_cast<int>(field));
    drawField(records, field, offsetMinutes);
    plmtex("t", 0.5, 0.01 + 0.14 * static_cast<double>(i), 0.0, RECORD_LAYOUT.fields[field].name);
  }
  plcol0(FRAME);
  plbox(last ? "bcdnst" : "bcdst", axis.step, axis.minorTicks, "bcnstv", 0, 0);
  plmtex("l", 3.6, 0.5, 0.5, panel.label);
}

void appendUtf8(std::string& text, unsigned long code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character a reference stands for, as XML text.
void appendCharacter(std::string& text, unsigned long code) {
  switch (code) {
    case '<':
      text += "&lt;";
      break;
    case '>':
      text += "&gt;";
      break;
    case '&':
      text += "&amp;";
      break;
    default:
      appendUtf8(text, code);
  }
}

int libraryFailureStatus = 1;

int onLibraryFailure(PLCHAR_VECTOR) { return libraryFailureStatus; }

}  // namespace

void setPlotLibraryFailureStatus(int status) { libraryFailureStatus = status; }

std::optional<PlotFormat> plotFormatOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "svg") return PlotFormat::SVG;
  if (extension == "png") return PlotFormat::PNG;
  return std::nullopt;
}

std::string plotTitle(const std::vector<Record>& records) {
  if (records.empty()) return "no records";
  const int offset = records.back().time.offsetMinutes;
  const std::string first = isoTime({records.front().time.utcMs, offset});
  const std::string last = isoTime({records.back().time.utcMs, offset});
  const double hours =
      static_cast<double>(records.back().time.utcMs - records.front().time.utcMs) / 3600000.0;
  char span[64];
  std::snprintf(span, sizeof span, " (%.2f hours, %zu records)", hours, records.size());
  const std::string lastShown = first.compare(0, 10, last, 0, 10) == 0
                                    ? last.substr(11, 5)
                                    : last.substr(0, 10) + " " + last.substr(11, 5);
  return first.substr(0, 10) + " " + first.substr(11, 5) + " to " + lastShown + span;
}

std::string svgWithPlainText(const std::string& svg) {
  std::string text;
  text.reserve(svg.size());
  std::size_t at = 0;
  for (std::size_t reference = svg.find("&#x"); reference != std::string::npos;
       reference = svg.find("&#x", at)) {
    text.append(svg, at, reference - at);
    const std::size_t digits = reference + 3;
    const std::size_t end = svg.find_first_not_of("0123456789abcdefABCDEF", digits);
    const bool valid = end != std::string::npos && end > digits && end - digits <= 6 && svg[end] == ';';
    const unsigned long code = valid ? std::stoul(svg.substr(digits, end - digits), nullptr, 16) : 0;
    if (!valid || code == 0 || code > 0x10FFFF ||
        (code >= 0xD800 && code < 0xE000)) {  // not one PLplot writes: left as it is
      text.append(svg, reference, 3);
      at = digits;
      continue;
    }
    appendCharacter(text, code);
    at = end + 1;
  }
  text.append(svg, at, std::string::npos);
  return text;
}

bool plotRecords(const std::vector<Record>& records, PlotFormat format, PlotSize size, std::string& picture,
                 std::string& error) {
  if (records.empty()) {
    error = "no records to draw";
    return false;
  }
  plsexit(onLibraryFailure);
  const char* device = format == PlotFormat::SVG ? "svg" : "pngcairo";
  if (!hasDevice(device)) {
    error = format == PlotFormat::SVG
                ? "PLplot has no SVG driver (svg)"
                : "PLplot has no PNG driver (pngcairo, Debian package plplot-driver-cairo)";
    return false;
  }
  const int offset = records.back().time.offsetMinutes;

  // PLplot closes the file it writes: a file in memory.
  char* bytes = nullptr;
  std::size_t length = 0;
  std::FILE* memory = open_memstream(&bytes, &length);
  if (memory == nullptr) {
    error = std::string("no memory for the picture: ") + std::strerror(errno);
    return false;
  }
  PLINT stream = 0;
  plmkstrm(&stream);
  plsdev(device);
  plsfile(memory);
  const std::string geometry = std::to_string(size.width) + "x" + std::to_string(size.height);
  plsetopt("geometry", geometry.c_str());
  plscmap0n(16);
  for (std::size_t i = 0; i < sizeof COLOURS / sizeof COLOURS[0]; ++i)
    plscol0(static_cast<PLINT>(i), COLOURS[i].r, COLOURS[i].g, COLOURS[i].b);
  plinit();
  pladv(0);
  plschr(0, 0.7);
  for (const Panel& panel : PANELS) drawPanel(records, panel, &panel == &PANELS[2], offset);
  plcol0(FRAME);
  plvpor(LEFT, RIGHT, PANELS[0].bottom, PANELS[0].top);
  plmtex("t", 2.2, 0.5, 0.5, plotTitle(records).c_str());
  plvpor(LEFT, RIGHT, PANELS[2].bottom, PANELS[2].top);
  plmtex("b", 3.2, 0.5, 0.5, ("local time (" + offsetText(offset) + ")").c_str());
  plend1();  // closes memory
  picture.assign(bytes, length);
  std::free(bytes);
  if (format == PlotFormat::SVG) picture = svgWithPlainText(picture);
  return true;
}

}  // namespace history
