// ringtool's commands on a history.csv: export, summary and plot; they
// need no stick.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commandline.h"
#include "export.h"
#include "plot.h"

namespace ringtool {

int exportCommand(const CommandLine& line);
// Writes what write gives its sink into the --output file (in full or not at
// all), or else to the standard output.
int writeOutput(const CommandLine& line, const std::function<bool(const history::ExportSink&)>& write);
// --rest-scale, or the default scale of the rest estimate.
double restScale(const CommandLine& line);
// Writes the notes into the --notes file when one is given, then the records
// as they come, as export does: in the format and to the output of the
// command line.
int writeExport(const CommandLine& line, const std::vector<std::string>& notes,
                const history::RecordSource& records);
int summaryCommand(const CommandLine& line);

int plotCommand(const CommandLine& line);
// The last operand, OUT, must end in .svg or .png.
bool checkPlot(CommandLine& line, std::string& error);
// Draws the records (some) into OUT as plot does.
int drawPlot(const CommandLine& line, const std::vector<history::Record>& records);
// Draws a picture of OUT's format and the line's size into OUT.
using PictureDrawing = std::function<bool(history::PlotFormat format, history::PlotSize size,
                                          std::string& picture, std::string& error)>;
int drawPicture(const CommandLine& line, const PictureDrawing& draw);

}  // namespace ringtool
