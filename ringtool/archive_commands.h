// ringtool's commands on the archive of downloads: importing history files,
// listing the nights, and keeping each download. The Windows programs have
// no archive (Debian has no MinGW build of SQLite).
#pragma once

#include <string>

#include "HistoryLayout.h"
#include "commandline.h"

namespace ringtool {

// archive add FILE...
int archiveAddCommand(const CommandLine& line);
// The full check of the archive: status 0 when sound, 3 with each problem found.
int archiveCheckCommand(const CommandLine& line);
// nights: one line a night, or with --format or --output their table;
// --segments: the timeline's segments.
int nightsCommand(const CommandLine& line);
bool checkNights(CommandLine& line, std::string& error);
// summary --from TIME --to TIME: the figures of the archive's records of the span.
int summarySpanCommand(const CommandLine& line);
// export --from TIME --to TIME, plot --from TIME --to TIME OUT: the
// archive's records of the span, as export and plot write a history's.
int exportSpanCommand(const CommandLine& line);
int plotSpanCommand(const CommandLine& line);
// plot --nights --from DATE --to DATE OUT: the nights' lowest heart rates.
int plotNightsCommand(const CommandLine& line);
bool checkPlotNights(const CommandLine& line, std::string& error);
// export and plot take a HISTORY file (historyOperands operands) or --from
// and --to, not both.
bool checkSpan(const CommandLine& line, std::size_t historyOperands, std::string& error);

// Keeps a download that brought sections in the archive of the command
// line, as this process stored it in historyFile (the file itself may be
// another process's by now); status 3 when the archive is not ours or
// damaged, 7 when it cannot be written.
int keepDownload(const CommandLine& line, const std::string& historyFile,
                 const history_layout::FileContent& stored);

}  // namespace ringtool
