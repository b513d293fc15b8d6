// What ringtool shows on the console: the progress line's row, and the
// time stamps of the log and the online record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "demo.h"
#include "output.h"
#include "support/process.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// The rows a terminal shows for the text: a carriage return goes back to
// the row's start and the text after it overwrites what stood there.
std::vector<std::string> terminalRows(const std::string& text) {
  std::vector<std::string> rows{""};
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.push_back("");
      column = 0;
    } else {
      std::string& row = rows.back();
      if (column < row.size())
        row[column] = c;
      else
        row += c;
      ++column;
    }
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

// Standard output and standard error into one file, as on a terminal.
class SharedScreen {
 public:
  SharedScreen() : file(dir.file("screen.txt")) {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut = dup(STDOUT_FILENO);
    savedErr = dup(STDERR_FILENO);
    std::FILE* screen = std::fopen(file.c_str(), "w");
    dup2(fileno(screen), STDOUT_FILENO);
    dup2(fileno(screen), STDERR_FILENO);
    std::fclose(screen);
  }
  ~SharedScreen() { restore(); }

  std::string text() {
    restore();
    return testsupport::readFile(file);
  }

 private:
  void restore() {
    if (savedOut < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    savedOut = savedErr = -1;
  }

  testsupport::TempDir dir;
  std::string file;
  int savedOut = -1;
  int savedErr = -1;
};

// Lines of the operation, of the units and of ringtool, come above the
// progress line and never into its row; a shorter progress line leaves
// nothing of the longer one before it.
TEST(ProgressRowTest, OtherLinesNeverShareItsRow) {
  SharedScreen screen;
  ringtool::showDetails(true);
  ringtool::showProgress("upload: 1/17 packets (5%), 0:00 elapsed, ? left", true);
  ringtool::show(LineKind::Detail, "curr packet (erase) = 2\n");
  ringtool::showOnStandardError("ringtool: a message");
  PrintMenu();  // the unit's own lines, through its line sink
  ringtool::showProgress("upload: 2/17 (11%)", true);
  ringtool::endProgress();
  ringtool::show(LineKind::Result, "after\n");
  setLineSink(nullptr);
  EXPECT_EQ(
      terminalRows(screen.text()),
      (std::vector<std::string>{"curr packet (erase) = 2", "ringtool: a message", "", "m - Print this menu",
                                "h - Get history", "s - Start online data", "S - Stop online data",
                                "p - Set parameters", "P - Get parameters", "u - Upload new firmware",
                                "q - Quit", "", "upload: 2/17 (11%)", "after", ""}));
}

TEST(ProgressRowTest, DetailsOnlyWhenVerbose) {
  SharedScreen screen;
  ringtool::showDetails(false);
  ringtool::show(LineKind::Detail, "Current state = X\n");
  ringtool::show(LineKind::Problem, "wrong pic id!\n");
  ringtool::show(LineKind::Result, "HR min = 40\n");
  setLineSink(nullptr);
  EXPECT_EQ(screen.text(), "wrong pic id!\nHR min = 40\n");
}

class TimeZone {
 public:
  explicit TimeZone(const char* zone) : saved(std::getenv("TZ") ? std::getenv("TZ") : "") {
    testsupport::setEnvironmentVariable("TZ", zone);
    tzset();
  }
  ~TimeZone() {
    testsupport::setEnvironmentVariable("TZ", saved);
    tzset();
  }

 private:
  std::string saved;
};

TEST(IsoTimeTest, LocalTimeWithItsOffset) {
  struct Case {
    const char* zone;
    std::time_t time;
    unsigned milliseconds;
    const char* text;
  };
  for (const Case& c :
       {Case{"UTC0", 0, 5, "1970-01-01T00:00:00.005+00:00"},
        Case{"<+0530>-5:30", 0, 999, "1970-01-01T05:30:00.999+05:30"},
        Case{"<-03>3", 0, 0, "1969-12-31T21:00:00.000-03:00"},
        Case{"CET-1CEST,M3.5.0,M10.5.0/3", 1782345600, 120, "2026-06-25T02:00:00.120+02:00"}}) {
    TimeZone zone(c.zone);
    EXPECT_EQ(ringtool::isoTime(c.time, c.milliseconds), c.text) << c.zone;
  }
}
#endif

}  // namespace
