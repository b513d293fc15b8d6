#include "plot.h"

#include <plplot.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <fstream>
#endif

#include "nights.h"
#include "summary.h"

namespace history {

namespace {

// cmap0 colours: 0 the background, 1 the frame and text, one per field, the
// grid, the bands of missing time. The fields' colours are dark enough to
// stand out on white (a contrast of 4.5:1 or more).
struct Colour {
  int r, g, b;
};
constexpr int FRAME = 1;
constexpr int FIRST_FIELD_COLOUR = 2;
constexpr int GRID = 8;
constexpr int NO_DATA = 9;
constexpr int REST = 10;
constexpr int LOWEST = 11;
constexpr int BASELINE = 12;
const Colour COLOURS[] = {
    {255, 255, 255}, {0, 0, 0},       // background, frame
    {178, 24, 43},   {33, 102, 172},  // hr_1, hr_2
    {27, 120, 55},   {118, 42, 131},  // movement_1, movement_2
    {140, 81, 10},   {1, 102, 94},    // energy_1, energy_2
    {215, 215, 215},                  // grid
    {232, 232, 232},                  // no data
    {214, 230, 244},                  // the rest period, estimated
    {217, 95, 2},                     // the lowest 5 minutes
    {253, 224, 200},                  // the baseline's band
};

// A record's first field is drawn wide, its second thin on top of it.
constexpr PLFLT FIELD_WIDTHS[2] = {2.4, 1.0};

// The three panels, top to bottom: a quantity's two fields, its heading
// above the panel (left) beside the legend (right).
struct Panel {
  Field fields[2];
  const char* heading;
  const char* legend[2];
  double bottom, top;  // of the page's height
};
const Panel PANELS[] = {
    {{HR_1, HR_2}, "heart rate (beats/min), two per record", {"hr_1 (first)", "hr_2 (second)"}, 0.62, 0.88},
    {{MOVEMENT_1, MOVEMENT_2},
     "movement (ring's units), two per record",
     {"movement_1 (first)", "movement_2 (second)"},
     0.38,
     0.56},
    {{ENERGY_1, ENERGY_2},
     "energy (ring's units), two per record",
     {"energy_1 (first)", "energy_2 (second)"},
     0.14,
     0.32},
};
constexpr double LEFT = 0.08;
constexpr double RIGHT = 0.97;

// Heart-rate values that are not valid are gaps in the line.
bool isReading(Field field, unsigned value) {
  return (field != HR_1 && field != HR_2) || isValidHeartRate(value);
}

// The clock of the picture: local seconds at the newest record's offset.
double localSeconds(const Record& record, int offsetMinutes) {
  return static_cast<double>(record.time.utcMs) / 1000.0 + offsetMinutes * 60.0;
}

// Labelled ticks every step seconds (multiples of it on the local clock),
// minorTicks intervals between them.
struct TimeScale {
  double step;
  int minorTicks;
};
constexpr double HOUR = 3600, DAY = 24 * HOUR;
const TimeScale HOUR_SCALES[] = {{300, 5},      {600, 2},      {900, 3},      {1800, 3},     {HOUR, 4},
                                 {2 * HOUR, 4}, {3 * HOUR, 3}, {6 * HOUR, 6}, {12 * HOUR, 4}};
const TimeScale DATE_SCALES[] = {{DAY, 4},      {2 * DAY, 2},  {7 * DAY, 7},
                                 {14 * DAY, 2}, {28 * DAY, 4}, {56 * DAY, 8}};

// Hours for a night, hours and a row of dates (at midnight) for a few days,
// dates alone for longer.
enum class TimeLabels { HOURS, HOURS_AND_DATES, DATES };
struct TimeAxis {
  TimeLabels labels;
  TimeScale scale;
};

constexpr const char* HOUR_FORMAT = "%H:%M";
constexpr const char* DATE_FORMAT = "%Y-%m-%d";
// A character's width, estimated as 0.6 of the font size; the drivers write
// a font size of 1.3 times PLplot's character height (18 points for 4.9 mm
// at 2.8 points a millimetre).
constexpr double CHARACTER_WIDTH = 0.6 * 1.3;  // of the character height

// PLplot's current character height in millimetres.
double characterHeight() {
  PLFLT defaultHeight = 0, height = 0;
  plgchr(&defaultHeight, &height);
  return height;
}

// Millimetres of a text, at the current character height.
double textWidth(const std::string& text) {
  return static_cast<double>(text.size()) * CHARACTER_WIDTH * characterHeight();
}

// The text of a moment of the picture's clock.
std::string clockText(double localSeconds, const char* format) {
  const std::time_t time = static_cast<std::time_t>(std::floor(localSeconds));
  std::tm fields{};
#ifdef _WIN32
  gmtime_s(&fields, &time);
#else
  gmtime_r(&time, &fields);
#endif
  char text[32];
  std::strftime(text, sizeof text, format, &fields);
  return text;
}

// The first scale whose labels lie at least 1.3 times their width apart.
TimeScale scaleThatFits(const TimeScale* first, const TimeScale* last, double span, double axisMm,
                        const char* format) {
  const double spacing = 1.3 * textWidth(clockText(0, format));
  for (const TimeScale* scale = first; scale != last; ++scale)
    if (scale->step / span * axisMm >= spacing) return *scale;
  return *(last - 1);
}

TimeAxis timeAxis(double span, double axisMm) {
  if (span <= 18 * HOUR)
    return {TimeLabels::HOURS,
            scaleThatFits(std::begin(HOUR_SCALES), std::end(HOUR_SCALES), span, axisMm, HOUR_FORMAT)};
  if (span <= 4 * DAY)
    return {TimeLabels::HOURS_AND_DATES,
            scaleThatFits(std::begin(HOUR_SCALES), std::end(HOUR_SCALES), span, axisMm, HOUR_FORMAT)};
  return {TimeLabels::DATES,
          scaleThatFits(std::begin(DATE_SCALES), std::end(DATE_SCALES), span, axisMm, DATE_FORMAT)};
}

// The viewport's size in millimetres.
struct Millimetres {
  double width, height;
};

Millimetres viewportSize() {
  PLFLT left = 0, right = 0, bottom = 0, top = 0;
  plgspa(&left, &right, &bottom, &top);
  PLFLT vpLeft = 0, vpRight = 0, vpBottom = 0, vpTop = 0;
  plgvpd(&vpLeft, &vpRight, &vpBottom, &vpTop);
  return {(right - left) * (vpRight - vpLeft), (top - bottom) * (vpTop - vpBottom)};
}

// Labels under the panel every step from start to end, centred on their
// ticks; one that would reach past the panel's sides is left out.
void labelTicks(double start, double end, double step, const char* format, PLFLT row) {
  const double halfWidth = textWidth(clockText(0, format)) / 2 / viewportSize().width;
  for (double tick = std::ceil(start / step) * step; tick <= end; tick += step) {
    const double at = (tick - start) / (end - start);
    if (at < halfWidth || at > 1 - halfWidth) continue;
    plmtex("b", row, at, 0.5, clockText(tick, format).c_str());
  }
}

// The time axis under the bottom panel; the title's row below the labels.
PLFLT labelTimeAxis(double start, double end, const TimeAxis& axis) {
  if (axis.labels == TimeLabels::DATES) {
    labelTicks(start, end, axis.scale.step, DATE_FORMAT, 1.6);
    return 3.2;
  }
  labelTicks(start, end, axis.scale.step, HOUR_FORMAT, 1.6);
  if (axis.labels == TimeLabels::HOURS) return 3.2;
  labelTicks(start, end, DAY, DATE_FORMAT, 2.9);
  return 4.5;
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

// The first and last moment of the picture, on its clock.
struct Window {
  double start, end;
};

Window windowOf(const std::vector<Record>& records, int offsetMinutes) {
  const double start = localSeconds(records.front(), offsetMinutes);
  return {start, std::max(localSeconds(records.back(), offsetMinutes), start + 60)};
}

// Above the panel, at its right: a line sample and a name for each field.
void drawLegend(const Panel& panel) {
  const PLINT options[] = {PL_LEGEND_LINE, PL_LEGEND_LINE};
  const PLINT textColours[] = {FRAME, FRAME};
  const PLINT lineColours[] = {FIRST_FIELD_COLOUR + static_cast<PLINT>(panel.fields[0]),
                               FIRST_FIELD_COLOUR + static_cast<PLINT>(panel.fields[1])};
  const PLINT lineStyles[] = {1, 1};
  PLFLT width = 0, height = 0;
  const PLFLT above = -characterHeight() * 2.0 / viewportSize().height;
  pllegend(&width, &height, PL_LEGEND_NONE, PL_POSITION_TOP | PL_POSITION_RIGHT | PL_POSITION_INSIDE, 0,
           above, 0.04, 0, 0, 1, 1, 2, 2, options, 0.8, 0.7, 2.0, 0.0, textColours, panel.legend, nullptr,
           nullptr, nullptr, nullptr, lineColours, lineStyles, FIELD_WIDTHS, nullptr, nullptr, nullptr,
           nullptr);
}

// The seconds of the picture's clock a label takes, with a margin.
double labelSeconds(const char* label, const Window& window) {
  return 1.2 * textWidth(label) / viewportSize().width * (window.end - window.start);
}

// "no records" in the middle of a band of missing time wide enough for it.
void labelMissingTime(const std::vector<Record>& records, int offsetMinutes, const Window& window, double low,
                      double high) {
  const char* label = "no records";
  for (std::size_t i = 1; i < records.size(); ++i) {
    const double left = localSeconds(records[i - 1], offsetMinutes);
    const double right = localSeconds(records[i], offsetMinutes);
    if (timeMissingBetween(records[i - 1], records[i]) && right - left >= labelSeconds(label, window))
      plptex((left + right) / 2, (low + high) / 2, 1, 0, 0.5, label);
  }
}

double onClock(const Moment& moment, int offsetMinutes) {
  return static_cast<double>(moment.utcMs) / 1000.0 + offsetMinutes * 60.0;
}

// A band over each night's rest period, the panel's full height.
void shadeRest(const std::vector<Night>& nights, int offsetMinutes, double low, double high) {
  plcol0(REST);
  for (const Night& night : nights) {
    if (!night.figures.rest) continue;
    const PLFLT left = onClock(night.figures.rest->start, offsetMinutes);
    const PLFLT right = onClock(night.figures.rest->end, offsetMinutes);
    PLFLT x[] = {left, right, right, left};
    PLFLT y[] = {low, low, high, high};
    plfill(4, x, y);
  }
}

// Each night's lowest 5 minutes as a short thick line at their mean; the
// rest band (at the panel's top) and the mark labelled where there is room.
void markRestAndLowest(const std::vector<Night>& nights, int offsetMinutes, const Window& window) {
  const char* restLabel = "rest (estimated from movement)";
  const char* lowestLabel = "lowest 5 min";
  for (const Night& night : nights) {
    const Summary& f = night.figures;
    if (f.rest) {
      const double start = onClock(f.rest->start, offsetMinutes), end = onClock(f.rest->end, offsetMinutes);
      plcol0(FRAME);
      if (end - start >= labelSeconds(restLabel, window))
        plmtex("t", -1.5, ((start + end) / 2 - window.start) / (window.end - window.start), 0.5, restLabel);
    }
    if (!f.lowest) continue;
    const double from = onClock(f.lowest->from, offsetMinutes), to = onClock(f.lowest->to, offsetMinutes);
    PLFLT x[] = {from, to};
    PLFLT y[] = {f.lowest->mean, f.lowest->mean};
    plcol0(LOWEST);
    plwidth(4);
    plline(2, x, y);
    plwidth(1);
    const double room = labelSeconds(lowestLabel, window);
    const bool onTheLeft = to + room > window.end;
    plcol0(FRAME);
    if (onClock(f.last, offsetMinutes) - onClock(f.first, offsetMinutes) >= 2 * room)
      plptex(onTheLeft ? from : to, f.lowest->mean, 1, 0, onTheLeft ? 1.1 : -0.1, lowestLabel);
  }
}

void drawPanel(const std::vector<Record>& records, const std::vector<Night>& nights, const Panel& panel,
               const Window& window, const TimeAxis& axis, int offsetMinutes) {
  const bool heartRate = &panel == &PANELS[0];
  double low = 0, high = 0;
  valueRange(records, panel, low, high);
  plvpor(LEFT, RIGHT, panel.bottom, panel.top);
  plwind(window.start, window.end, low, high);
  shadeMissingTime(records, offsetMinutes, low, high);
  if (heartRate) shadeRest(nights, offsetMinutes, low, high);
  plcol0(GRID);
  plbox("g", axis.scale.step, 0, "g", 0, 0);
  for (std::size_t i = 0; i < 2; ++i) {
    plcol0(FIRST_FIELD_COLOUR + static_cast<int>(panel.fields[i]));
    plwidth(FIELD_WIDTHS[i]);
    drawField(records, panel.fields[i], offsetMinutes);
  }
  plwidth(1);
  if (heartRate) markRestAndLowest(nights, offsetMinutes, window);
  plcol0(FRAME);
  if (heartRate) labelMissingTime(records, offsetMinutes, window, low, high);
  plbox("bcst", axis.scale.step, axis.scale.minorTicks, "bcnstv", 0, 0);
  plmtex("t", 0.8, 0, 0, panel.heading);
  drawLegend(panel);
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

// PLplot closes the file it writes, so the picture goes into a file that is
// read after: one in memory, on Windows (whose C library has none) a
// temporary one.
#ifdef _WIN32
class PictureFile {
 public:
  ~PictureFile() {
    std::error_code error;
    std::filesystem::remove(path, error);
  }
  std::FILE* open() {
    std::error_code error;
    path = std::filesystem::temp_directory_path(error) /
           ("ringtool-plot-" + std::to_string(GetCurrentProcessId()) + ".tmp");
    return error ? nullptr : _wfopen(path.c_str(), L"w+b");
  }
  // Once PLplot has closed it.
  bool read(std::string& picture) {
    std::ifstream in(path, std::ios::binary);
    picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.is_open() && !in.bad();
  }

 private:
  std::filesystem::path path;
};

// PLplot's font files lie beside the program, unless PLPLOT_LIB names their folder.
void findFontsBesideProgram() {
  if (_wgetenv(L"PLPLOT_LIB") != nullptr) return;
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return;
  _wputenv_s(L"PLPLOT_LIB", std::filesystem::path(program).parent_path().c_str());
}
#else
class PictureFile {
 public:
  ~PictureFile() { std::free(bytes); }
  std::FILE* open() { return open_memstream(&bytes, &length); }
  bool read(std::string& picture) {
    picture.assign(bytes, length);
    return true;
  }

 private:
  char* bytes = nullptr;
  std::size_t length = 0;
};

void findFontsBesideProgram() {}
#endif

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

namespace {

#ifdef _WIN32
constexpr const char* PNG_MISSING = "the Windows programs draw no PNG: write an SVG (OUT ending in .svg)";
#else
constexpr const char* PNG_MISSING = "PLplot has no PNG driver (pngcairo, Debian package plplot-driver-cairo)";
#endif

// Draws with draw into picture, on a new PLplot stream of the format and size.
bool drawPicture(PlotFormat format, PlotSize size, const std::function<void()>& draw, std::string& picture,
                 std::string& error) {
  plsexit(onLibraryFailure);
  const char* device = format == PlotFormat::SVG ? "svg" : "pngcairo";
  if (!hasDevice(device)) {
    error = format == PlotFormat::SVG ? "PLplot has no SVG driver (svg)" : PNG_MISSING;
    return false;
  }
  PictureFile file;
  std::FILE* memory = file.open();
  if (memory == nullptr) {
    error = std::string("no memory for the picture: ") + std::strerror(errno);
    return false;
  }
  findFontsBesideProgram();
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
  draw();
  plend1();  // closes memory
  if (!file.read(picture)) {
    error = "the picture cannot be read back";
    return false;
  }
  if (format == PlotFormat::SVG) picture = svgWithPlainText(picture);
  return true;
}

// The night plot: each night at its evening's midnight on the clock.
double nightSeconds(std::int64_t day) { return static_cast<double>(day) * DAY; }

void drawSquare(double x, double y, double halfWidth, double halfHeight) {
  PLFLT xs[] = {x - halfWidth, x + halfWidth, x + halfWidth, x - halfWidth};
  PLFLT ys[] = {y - halfHeight, y - halfHeight, y + halfHeight, y + halfHeight};
  plfill(4, xs, ys);
}

// The band from mean - sd to mean + sd over each run of consecutive nights with a baseline.
void drawBaseline(const std::vector<Night>& nights) {
  plcol0(BASELINE);
  std::vector<PLFLT> x, upper, lower;
  auto flush = [&] {
    if (!x.empty()) {
      std::vector<PLFLT> xs(x), ys(upper);
      xs.insert(xs.end(), x.rbegin(), x.rend());
      ys.insert(ys.end(), lower.rbegin(), lower.rend());
      plfill(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
    }
    x.clear();
    upper.clear();
    lower.clear();
  };
  for (std::size_t i = 0; i < nights.size(); ++i) {
    const Baseline& b = nights[i].baseline;
    if (!b.mean || (i > 0 && nights[i].day != nights[i - 1].day + 1)) flush();
    if (!b.mean) continue;
    // A night alone is half a day wide either side.
    const double at = nightSeconds(nights[i].day);
    if (x.empty()) {
      x.push_back(at - DAY / 2);
      upper.push_back(*b.mean + *b.sd);
      lower.push_back(*b.mean - *b.sd);
    }
    x.push_back(at);
    upper.push_back(*b.mean + *b.sd);
    lower.push_back(*b.mean - *b.sd);
    const bool runEnds =
        i + 1 == nights.size() || !nights[i + 1].baseline.mean || nights[i + 1].day != nights[i].day + 1;
    if (runEnds) {
      x.push_back(at + DAY / 2);
      upper.push_back(*b.mean + *b.sd);
      lower.push_back(*b.mean - *b.sd);
    }
  }
  flush();
}

// The 7-night mean as a line over each run of consecutive nights that have one.
void drawWeekMean(const std::vector<Night>& nights) {
  plcol0(FIRST_FIELD_COLOUR + HR_2);
  plwidth(2);
  std::vector<PLFLT> x, y;
  auto flush = [&] {
    if (x.size() > 1) plline(static_cast<PLINT>(x.size()), x.data(), y.data());
    x.clear();
    y.clear();
  };
  for (std::size_t i = 0; i < nights.size(); ++i) {
    if (!nights[i].lowest7 || (i > 0 && nights[i].day != nights[i - 1].day + 1)) flush();
    if (!nights[i].lowest7) continue;
    x.push_back(nightSeconds(nights[i].day));
    y.push_back(*nights[i].lowest7);
  }
  flush();
  plwidth(1);
}

void nightRange(const std::vector<Night>& nights, double& low, double& high) {
  double lowest = 1e9, highest = -1e9;
  for (const Night& night : nights) {
    if (night.figures.lowest) {
      lowest = std::min(lowest, night.figures.lowest->mean);
      highest = std::max(highest, night.figures.lowest->mean);
    }
    if (night.baseline.mean) {
      lowest = std::min(lowest, *night.baseline.mean - *night.baseline.sd);
      highest = std::max(highest, *night.baseline.mean + *night.baseline.sd);
    }
  }
  if (lowest > highest) lowest = 50, highest = 80;
  low = std::floor((lowest - 5.0) / 10) * 10;
  high = std::ceil((highest + 5.0) / 10) * 10;
}

void drawNights(const std::vector<Night>& nights, std::int64_t firstNight, std::int64_t lastNight) {
  plvpor(LEFT, RIGHT, 0.16, 0.8);
  const Window window = {nightSeconds(firstNight) - DAY / 2, nightSeconds(lastNight) + DAY / 2};
  double low = 0, high = 0;
  nightRange(nights, low, high);
  plwind(window.start, window.end, low, high);
  const TimeScale scale = scaleThatFits(std::begin(DATE_SCALES), std::end(DATE_SCALES),
                                        window.end - window.start, viewportSize().width, DATE_FORMAT);
  drawBaseline(nights);
  plcol0(GRID);
  plbox("g", scale.step, 0, "g", 0, 0);
  drawWeekMean(nights);
  plcol0(FIRST_FIELD_COLOUR + HR_1);
  const double halfWidth = std::min(0.2 * DAY, 2.0 / viewportSize().width * (window.end - window.start));
  const double halfHeight = 1.0 / viewportSize().height * (high - low);
  for (const Night& night : nights)
    if (night.figures.lowest)
      drawSquare(nightSeconds(night.day), night.figures.lowest->mean, halfWidth, halfHeight);
  plcol0(FRAME);
  plbox("bcst", scale.step, 0, "bcnstv", 0, 0);
  labelTicks(window.start, window.end, scale.step, DATE_FORMAT, 1.6);
  plmtex("b", 3.2, 0.5, 0.5, "night (the date of its evening)");
  plmtex("l", 3.0, 0.5, 0.5, "beats/min");
  plmtex("t", 4.0, 0.5, 0.5,
         ("lowest heart rate per night, " + dateText(firstNight) + " to " + dateText(lastNight)).c_str());
  plmtex("t", 2.5, 0, 0, "points: lowest heart rate (lowest 5-minute mean); line: 7-night mean");
  plmtex("t", 1.0, 0, 0, "band: baseline, mean \u00B1 sd of the nights 7 to 66 before");
}

}  // namespace

bool plotRecords(const std::vector<Record>& records, PlotFormat format, PlotSize size, std::string& picture,
                 std::string& error, double restScale) {
  if (records.empty()) {
    error = "no records to draw";
    return false;
  }
  const int offset = records.back().time.offsetMinutes;
  return drawPicture(
      format, size,
      [&] {
        plvpor(LEFT, RIGHT, PANELS[2].bottom, PANELS[2].top);
        const Window window = windowOf(records, offset);
        const TimeAxis axis = timeAxis(window.end - window.start, viewportSize().width);
        const std::vector<Night> nights = nightsOf(recordsOf(records), restScale);
        for (const Panel& panel : PANELS) drawPanel(records, nights, panel, window, axis, offset);
        const PLFLT titleRow = labelTimeAxis(window.start, window.end, axis);
        plmtex("b", titleRow, 0.5, 0.5, ("local time (" + offsetText(offset) + ")").c_str());
        plvpor(LEFT, RIGHT, PANELS[0].bottom, PANELS[0].top);
        plmtex("t", 3.0, 0.5, 0.5, plotTitle(records).c_str());
      },
      picture, error);
}

bool plotNights(const std::vector<Night>& nights, std::int64_t firstNight, std::int64_t lastNight,
                PlotFormat format, PlotSize size, std::string& picture, std::string& error) {
  return drawPicture(
      format, size, [&] { drawNights(nights, firstNight, lastNight); }, picture, error);
}

}  // namespace history
