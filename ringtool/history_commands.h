// ringtool's commands on a history.csv: export, summary and (not on
// Windows) plot; they need no stick.
#pragma once

#include <string>

#include "commandline.h"

namespace ringtool {

int exportCommand(const CommandLine& line);
int summaryCommand(const CommandLine& line);

#ifndef _WIN32
int plotCommand(const CommandLine& line);
// OUT must end in .svg or .png.
bool checkPlot(CommandLine& line, std::string& error);
#endif

}  // namespace ringtool
