// ringtool's commands on a history.csv: export, summary and (not on
// Windows) plot; they need no stick.
#pragma once

#include <string>
#include <vector>

#include "commandline.h"
#include "export.h"

namespace ringtool {

int exportCommand(const CommandLine& line);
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

}  // namespace ringtool
