// The picture of a span of records: heart rate (both fields), movement and
// energy against the local clock, drawn with PLplot as SVG or PNG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nights.h"
#include "records.h"
#include "rest.h"

namespace history {

enum class PlotFormat { SVG, PNG };

// By the file name's extension, .svg or .png in either case.
std::optional<PlotFormat> plotFormatOf(const std::string& path);

struct PlotSize {
  unsigned width = 1200;  // pixels (points for SVG)
  unsigned height = 800;
};

// The title: the first and last record's local date and time, the span in
// hours and the number of records.
std::string plotTitle(const std::vector<Record>& records);

// The SVG with PLplot's numeric character references (&#x68;) written as the
// characters, in UTF-8, so that text tools find the picture's words; <, > and
// & stay escaped (&lt; &gt; &amp;).
std::string svgWithPlainText(const std::string& svg);

// PLplot ends the process on a fault of its own (no drivers found at all),
// after its message: with this status (1 unless set).
void setPlotLibraryFailureStatus(int status);

// Draws the records (oldest first) into picture, the bytes of the SVG or PNG
// file, each night's rest period (estimated with restScale) shaded in the
// heart-rate panel and its lowest 5 minutes marked. False with error set
// when there is nothing to draw or PLplot lacks the driver of the format.
bool plotRecords(const std::vector<Record>& records, PlotFormat format, PlotSize size, std::string& picture,
                 std::string& error, double restScale = DEFAULT_REST_SCALE);

// Draws the lowest heart rate of the nights (oldest first) from firstNight
// to lastNight as points, their 7-night mean as a line and the baseline (mean
// and sd) as a band, against the nights' dates.
bool plotNights(const std::vector<Night>& nights, std::int64_t firstNight, std::int64_t lastNight,
                PlotFormat format, PlotSize size, std::string& picture, std::string& error);

}  // namespace history
