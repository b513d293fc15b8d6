// The files a command line reads and writes, and the usage error when one
// file would be both read and written, or written twice.
#pragma once

#include <string>

#include "commandline.h"

namespace ringtool {

// Whether the command is an operation on the ring that writes its file
// (history.csv, online-data.csv or --output's).
bool writesDownloadFile(const Command& command, const CommandLine& line);
// False with the usage error when an input is also an output, or two
// outputs are one file (the same file, or the same path once links are resolved).
bool filesAreApart(const Command& command, const CommandLine& line, std::string& error);

}  // namespace ringtool
