// The picture, rendered and read back: the SVG as XML, the PNG's header.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plot.h"
#include "time_zone.h"

namespace {

// 2728 records 20 s apart, the newest at 2014-03-05 14:07:09.045 (UTC+01:00):
// a heart rate around 60 with a gap of no readings, movement and energy.
std::vector<history::Record> night() {
  std::vector<history::Record> records(2728);
  for (std::size_t i = 0; i < records.size(); ++i) {
    history::Record& r = records[i];
    r.time = {1394024829045 - static_cast<std::int64_t>(records.size() - 1 - i) * 20000, 60};
    const unsigned hr = 60 + static_cast<unsigned>(10 * std::sin(i / 100.0) + 10);
    r.fields = {hr, hr + 2, i % 97 < 5 ? 120u : 3u, 2, i % 97 < 5 ? 80u : 10u, 9};
    if (i >= 1000 && i < 1100) r.fields[history::HR_1] = r.fields[history::HR_2] = 0;
  }
  return records;
}

std::string render(const std::vector<history::Record>& records, history::PlotFormat format,
                   history::PlotSize size) {
  std::string picture, error;
  EXPECT_TRUE(history::plotRecords(records, format, size, picture, error)) << error;
  return picture;
}

// Two nights a day apart: no records for the 8 h 51 min between them.
std::vector<history::Record> twoNights() {
  std::vector<history::Record> records = night();
  const std::vector<history::Record> first = records;
  for (history::Record r : first) {
    r.time.utcMs += 24 * 3600 * 1000;
    records.push_back(r);
  }
  return records;
}

struct Point {
  double x, y;
};

struct Polyline {
  std::string stroke, fill;
  std::vector<Point> points;
};

// A text's box on the page (points), from its position, anchor and font size.
struct TextBox {
  std::string text;
  double left, right, bottom, top;
};

struct SvgContents {
  std::string width, height;
  std::set<std::string> texts;
  std::vector<TextBox> boxes;
  std::set<std::string> strokes;    // colours of the lines drawn
  std::vector<Polyline> polylines;  // lines, and areas when filled
};

std::string property(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  const std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::vector<Point> pointsOf(const std::string& text) {
  std::vector<Point> points;
  std::istringstream in(text);
  Point p{};
  char comma = 0;
  while (in >> p.x >> comma >> p.y) points.push_back(p);
  return points;
}

std::size_t characters(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The SVG carries no text width: a character is taken as 0.6 of the font size
// wide, and a line of text as reaching 0.8 of it above its baseline and 0.2
// below. PLplot places each text by a matrix (a b c d e f) from the text's
// own frame, where (x, y) is its anchor on the baseline.
TextBox boxOf(xmlNode* node, const std::string& text) {
  const double size = std::stod(property(node, "font-size"));
  const double width = 0.6 * size * static_cast<double>(characters(text));
  const double x = std::stod(property(node, "x")), y = std::stod(property(node, "y"));
  const std::string anchor = property(node, "text-anchor");
  const double start = anchor == "middle" ? x - width / 2 : anchor == "end" ? x - width : x;
  double m[6] = {};
  std::sscanf(property(node, "transform").c_str(), "matrix(%lf %lf %lf %lf %lf %lf)", &m[0], &m[1], &m[2],
              &m[3], &m[4], &m[5]);
  TextBox box{text, 1e9, -1e9, 1e9, -1e9};
  for (double lx : {start, start + width})
    for (double ly : {y - 0.8 * size, y + 0.2 * size}) {
      const double px = m[0] * lx + m[2] * ly + m[4], py = m[1] * lx + m[3] * ly + m[5];
      box.left = std::min(box.left, px);
      box.right = std::max(box.right, px);
      box.bottom = std::min(box.bottom, py);
      box.top = std::max(box.top, py);
    }
  return box;
}

void collect(xmlNode* node, SvgContents& contents) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(node->name);
    if (name == "text") {
      xmlChar* text = xmlNodeGetContent(node);
      contents.texts.insert(reinterpret_cast<const char*>(text));
      contents.boxes.push_back(boxOf(node, reinterpret_cast<const char*>(text)));
      xmlFree(text);
    }
    if (name == "polyline") {
      const std::string stroke = property(node, "stroke");
      if (!stroke.empty()) contents.strokes.insert(stroke);
      contents.polylines.push_back({stroke, property(node, "fill"), pointsOf(property(node, "points"))});
    }
    collect(node->children, contents);
  }
}

// Parses the SVG as XML; the test fails when it is not well formed.
SvgContents readSvg(const std::string& svg) {
  SvgContents contents;
  xmlDoc* doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "plot.svg", nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr) << "not well-formed XML";
  if (doc == nullptr) return contents;
  xmlNode* root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
  xmlChar* width = xmlGetProp(root, reinterpret_cast<const xmlChar*>("width"));
  xmlChar* height = xmlGetProp(root, reinterpret_cast<const xmlChar*>("height"));
  contents.width = width ? reinterpret_cast<const char*>(width) : "";
  contents.height = height ? reinterpret_cast<const char*>(height) : "";
  xmlFree(width);
  xmlFree(height);
  collect(root, contents);
  xmlFreeDoc(doc);
  return contents;
}

// The colours of hr_1, hr_2, movement_1, movement_2, energy_1, energy_2.
const char* const FIELD_STROKES[] = {"#B2182B", "#2166AC", "#1B7837", "#762A83", "#8C510A", "#01665E"};

// The lines of a series: polylines of its colour, not filled, of more than
// the two points of the legend's sample.
std::vector<Polyline> seriesLines(const SvgContents& svg, const char* stroke) {
  std::vector<Polyline> lines;
  for (const Polyline& line : svg.polylines)
    if (line.stroke == stroke && line.fill == "none" && line.points.size() > 2) lines.push_back(line);
  return lines;
}

// A series in the picture (points): the longest step of one of its lines,
// and the leftmost and rightmost point of all.
struct Extent {
  double longestStep = 0;
  double left = 1e9, right = -1e9;
};

Extent extentOf(const SvgContents& svg, const char* stroke) {
  Extent extent;
  for (const Polyline& line : seriesLines(svg, stroke)) {
    for (std::size_t i = 0; i < line.points.size(); ++i) {
      extent.left = std::min(extent.left, line.points[i].x);
      extent.right = std::max(extent.right, line.points[i].x);
      if (i > 0) extent.longestStep = std::max(extent.longestStep, line.points[i].x - line.points[i - 1].x);
    }
  }
  return extent;
}

// The contrast of a colour (#RRGGBB) with white, as WCAG 2 reckons it.
double contrastOnWhite(const std::string& colour) {
  double luminance = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (std::size_t i = 0; i < 3; ++i) {
    const double c = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    luminance += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return 1.05 / (luminance + 0.05);
}

class PlotTest : public testing::Test {
 protected:
  void SetUp() override { history_test::setTimeZone(history_test::PLUS_ONE); }
};

TEST_F(PlotTest, SvgHoldsTheSeriesAxesAndTitle) {
  const SvgContents svg = readSvg(render(night(), history::PlotFormat::SVG, {900, 600}));
  EXPECT_EQ(svg.width, "900pt");
  EXPECT_EQ(svg.height, "600pt");
  for (const char* text :
       {"heart rate (beats/min), two per record", "movement (ring's units), two per record",
        "energy (ring's units), two per record", "local time (UTC+01:00)",
        "2014-03-04 22:58 to 2014-03-05 14:07 (15.15 hours, 2728 records)", "hr_1 (first)", "hr_2 (second)",
        "movement_1 (first)", "movement_2 (second)", "energy_1 (first)", "energy_2 (second)", "00:00",
        "12:00"})
    EXPECT_EQ(svg.texts.count(text), 1u) << text;
  for (const char* stroke : FIELD_STROKES) {
    EXPECT_EQ(svg.strokes.count(stroke), 1u) << stroke;
    EXPECT_GE(contrastOnWhite(stroke), 4.5) << stroke;
  }
  EXPECT_LT(contrastOnWhite("#96D278"), 4.5);  // the light green of old
}

TEST_F(PlotTest, HeartRatesThatAreNoReadingsAreNotDrawn) {
  std::vector<history::Record> records = night();
  for (history::Record& r : records) r.fields[history::HR_1] = r.fields[history::HR_1] % 2 ? 0 : 255;
  const SvgContents svg = readSvg(render(records, history::PlotFormat::SVG, {900, 600}));
  EXPECT_TRUE(seriesLines(svg, FIELD_STROKES[history::HR_1]).empty());
  EXPECT_FALSE(seriesLines(svg, FIELD_STROKES[history::HR_2]).empty());
}

// The widths of the areas filled with the colour.
std::vector<double> filledWidths(const SvgContents& svg, const char* fill) {
  std::vector<double> widths;
  for (const Polyline& area : svg.polylines) {
    if (area.fill != fill || area.points.empty()) continue;
    auto [left, right] = std::minmax_element(area.points.begin(), area.points.end(),
                                             [](Point a, Point b) { return a.x < b.x; });
    widths.push_back(right->x - left->x);
  }
  return widths;
}

// 900 points wide: the records from 72 to 873 points, 39 h 9 min, a
// record 0.11 points; the hole of 8 h 51 min is 181 points, each night's 100
// records of invalid heart rates 11 points.
TEST_F(PlotTest, NoLineCrossesMissingTimeOrInvalidValuesAndMissingTimeIsShaded) {
  const SvgContents svg = readSvg(render(twoNights(), history::PlotFormat::SVG, {900, 600}));
  for (history::Field field : {history::HR_1, history::HR_2, history::MOVEMENT_1, history::ENERGY_2}) {
    const Extent extent = extentOf(svg, FIELD_STROKES[field]);
    EXPECT_LT(extent.longestStep, 1.0) << field;
    EXPECT_NEAR(extent.left, 72, 1) << field;
    EXPECT_NEAR(extent.right, 873, 1) << field;
  }
  const std::vector<double> bands = filledWidths(svg, "#E8E8E8");
  ASSERT_EQ(bands.size(), 3u);  // one a panel
  for (double width : bands) EXPECT_NEAR(width, 181, 1);

  EXPECT_TRUE(
      filledWidths(readSvg(render(night(), history::PlotFormat::SVG, {900, 600})), "#E8E8E8").empty());
}

TEST_F(PlotTest, TheSvgsWordsAreFoundByAPlainSearch) {
  const std::string svg = render(night(), history::PlotFormat::SVG, {900, 600});
  for (const char* text :
       {">heart rate (beats/min), two per record<",
        ">2014-03-04 22:58 to 2014-03-05 14:07 (15.15 hours, 2728 records)<", ">local time (UTC+01:00)<"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  EXPECT_EQ(svg.find("&#x"), std::string::npos);
}

// 20:00 to 07:59:40 (+01:00): movement 50 + 50 a record but from 23:00 to 07:00, heart rate 60 but 50
// from 04:00 to 04:04:40. Rest, estimated: 23:04 to 06:58; the lowest 5 minutes from 04:00.
std::vector<history::Record> quietNight() {
  constexpr std::int64_t START = 1798138800000;  // 2026-12-24T19:00:00Z
  std::vector<history::Record> records;
  for (std::int64_t i = 0; i < 12 * 180; ++i) {
    history::Record r;
    r.time = {START + i * 20000, 60};
    const bool moving = i < 3 * 180 || i >= 11 * 180;
    const unsigned hr = i >= 8 * 180 && i < 8 * 180 + 15 ? 50 : 60;
    r.fields = {hr, hr, moving ? 50u : 0u, moving ? 50u : 0u, 3, 3};
    records.push_back(r);
  }
  return records;
}

// 900 points wide: 20:00 to 07:59:40 from 72 to 873 points.
TEST_F(PlotTest, TheRestPeriodIsShadedAndTheLowestFiveMinutesMarked) {
  const std::string picture = render(quietNight(), history::PlotFormat::SVG, {900, 600});
  const SvgContents svg = readSvg(picture);
  const double perSecond = 801.0 / 43180;
  const std::vector<double> rest = filledWidths(svg, "#D6E6F4");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_NEAR(rest[0], (7 * 3600 + 54 * 60) * perSecond, 1);  // 23:04 to 06:58
  std::vector<Polyline> marks;
  for (const Polyline& line : svg.polylines)
    if (line.stroke == "#D95F02" && line.points.size() == 2 && line.points[0].y == line.points[1].y &&
        std::abs(line.points[1].x - line.points[0].x - 280 * perSecond) < 0.5)
      marks.push_back(line);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(marks[0].points[0].x, 72 + 8 * 3600 * perSecond, 1);  // 04:00
  for (const char* text : {">rest (estimated from movement)<", ">lowest 5 min<"})
    EXPECT_NE(picture.find(text), std::string::npos) << text;
}

TEST(SvgTextTest, ReferencesBecomeCharactersAndMarkupStaysEscaped) {
  const struct {
    const char* svg;
    const char* plain;
  } cases[] = {
      {"<tspan>&#x68;&#x72;&#x5f;&#x31;</tspan>", "<tspan>hr_1</tspan>"},
      {"&#x3c;&#x3E;&#x26;&#x22;", "&lt;&gt;&amp;\""},
      {"&#xe9;&#x2013;&#x1f600;", "\xc3\xa9\xe2\x80\x93\xf0\x9f\x98\x80"},
      {"a &amp; b &#60; &#x; &#x41 &#xd800; &#x110000;", "a &amp; b &#60; &#x; &#x41 &#xd800; &#x110000;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(history::svgWithPlainText(c.svg), c.plain) << c.svg;
}

// Records every 20 s for the hours given, the last at 2026-12-25T07:00+01:00
// or a whole number of days after; over more than a day, only those of the
// last 10 hours of each day before the end.
std::vector<history::Record> span(double hours) {
  constexpr std::int64_t END = 1798178400000;  // 2026-12-25T06:00:00Z
  constexpr std::int64_t DAY = 24 * 3600000, NIGHT = 10 * 3600000;
  const std::int64_t length = static_cast<std::int64_t>(hours * 3600000);
  std::vector<history::Record> records;
  for (std::int64_t at = 0; at <= length; at += 20000) {
    if (hours > 24 && (length - at) % DAY >= NIGHT) continue;
    const auto i = static_cast<unsigned>(at / 20000);
    history::Record r;
    r.time = {END - length + at, 60};
    r.fields = {60 + i % 7, 62 + i % 5, i % 50 < 2 ? 150u : 2u, 1, i % 50 < 2 ? 90u : 5u, 3};
    records.push_back(r);
  }
  return records;
}

// PLplot draws the point of a reading alone as a text: the data, no label.
constexpr const char* LONE_READING = "\u22c5";

bool overlap(const TextBox& a, const TextBox& b) {
  return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

// At the default size. The time axis: hours for a night, hours and dates
// with the year for days, dates alone for weeks; a band of missing time
// labelled where there is room.
TEST_F(PlotTest, NoTextsOverlapAtSpansFromAnHourToTwoMonths) {
  const struct {
    double hours;
    std::vector<const char*> labels, absent;
  } cases[] = {
      {1, {"06:05", "06:30", "06:55"}, {"2026-12-25", "no records"}},
      {15, {"17:00", "00:00", "06:00"}, {"2026-12-25", "no records"}},
      {3 * 24,
       {"00:00", "06:00", "12:00", "18:00", "2026-12-23", "2026-12-24", "2026-12-25", "no records"},
       {"2026-12-22"}},
      {14 * 24, {"2026-12-13", "2026-12-15", "2026-12-23"}, {"00:00", "no records"}},
      {60 * 24, {"2026-11-05", "2026-11-19", "2026-12-17"}, {"00:00", "2026-11-12"}},
  };
  for (const auto& c : cases) {
    const SvgContents svg = readSvg(render(span(c.hours), history::PlotFormat::SVG, {}));
    for (const char* label : c.absent) EXPECT_EQ(svg.texts.count(label), 0u) << c.hours << " h: " << label;
    for (const char* label : c.labels) EXPECT_EQ(svg.texts.count(label), 1u) << c.hours << " h: " << label;

    std::vector<TextBox> labels;
    std::copy_if(svg.boxes.begin(), svg.boxes.end(), std::back_inserter(labels),
                 [](const TextBox& box) { return box.text != LONE_READING; });
    for (std::size_t i = 0; i < labels.size(); ++i)
      for (std::size_t j = i + 1; j < labels.size(); ++j)
        EXPECT_FALSE(overlap(labels[i], labels[j]))
            << c.hours << " h: '" << labels[i].text << "' and '" << labels[j].text << "'";
  }
}

TEST_F(PlotTest, PngHasTheSizeAskedFor) {
  for (const history::PlotSize size : {history::PlotSize{640, 480}, history::PlotSize{1600, 1000}}) {
    const std::string png = render(night(), history::PlotFormat::PNG, size);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    auto word = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(static_cast<unsigned>(word(16)), size.width);
    EXPECT_EQ(static_cast<unsigned>(word(20)), size.height);
  }
}

TEST_F(PlotTest, ShortSpansAndNoRecords) {
  const std::vector<history::Record> one = {night().back()};
  const SvgContents svg = readSvg(render(one, history::PlotFormat::SVG, {900, 600}));
  EXPECT_EQ(svg.texts.count("2014-03-05 14:07 to 14:07 (0.00 hours, 1 records)"), 1u);
  std::string picture, error;
  EXPECT_FALSE(history::plotRecords({}, history::PlotFormat::SVG, {900, 600}, picture, error));
  EXPECT_EQ(error, "no records to draw");
}

TEST(PlotFormatTest, ByTheExtension) {
  EXPECT_EQ(history::plotFormatOf("night.svg"), history::PlotFormat::SVG);
  EXPECT_EQ(history::plotFormatOf("a.b/NIGHT.PNG"), history::PlotFormat::PNG);
  EXPECT_EQ(history::plotFormatOf("night.pdf"), std::nullopt);
  EXPECT_EQ(history::plotFormatOf("svg"), std::nullopt);
}

}  // namespace
