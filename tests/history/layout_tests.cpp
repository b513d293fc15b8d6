// The layout of history.csv: the header lines for a download time and a count
// of sections, and the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "HistoryLayout.h"

using history_layout::DownloadTime;

namespace {

// Checks the writing side of the layout: headerText for a time and a count of sections, then
// fileText, whose output must begin with that same header. formatLines joins FORMAT_LINES into the
// fixed end that the expected headers share.
std::string formatLines() {
  std::string text;
  for (const char* line : history_layout::FORMAT_LINES) text += std::string(line) + "\n";
  return text;
}

TEST(HistoryLayoutTest, HeaderGivesTheTimeAndWhatTheSectionsHold) {
  struct Case {
    DownloadTime time;
    unsigned sections;
    const char* date;
    const char* saved;
    const char* start;
  };
  const Case cases[] = {
      {{5, 3, 2014, 14, 7, 9, 45},
       0,
       "05-03-2014 (GG-MM-YYYY) 14:07:09.045 (HH:MM:SS.MMM)",
       "saved 0% of data (about 0 minutes of HR history)",
       "starting valid data at 16382, most recent value at the end"},
      {{1, 1, 2026, 0, 0, 0, 0},
       1,
       "01-01-2026 (GG-MM-YYYY) 00:00:00.000 (HH:MM:SS.MMM)",
       "saved 0% of data (about 0 minutes of HR history)",
       "starting valid data at 16375, most recent value at the end"},
      {{31, 12, 1999, 23, 59, 59, 999},
       2339,
       "31-12-1999 (GG-MM-YYYY) 23:59:59.999 (HH:MM:SS.MMM)",
       "saved 100% of data (about 909 minutes of HR history)",
       "starting valid data at 9, most recent value at the end"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(history_layout::headerText(c.time, c.sections),
              std::string(c.date) + "\n" + c.saved + "\n" + c.start + "\n" + formatLines())
        << c.sections << " sections";
}

TEST(HistoryLayoutTest, FileHoldsTheStoreFromItsLastByteToItsFirst) {
  history_layout::FileContent content{{5, 3, 2014, 14, 7, 9, 45}, 1, {}};
  content.data[0] = 17;
  content.data[6] = 23;
  // This byte lies outside the one valid section, yet it must appear as the first data line: the
  // whole store is written, whatever the count of sections.
  content.data[16372] = 255;
  const std::string text = history_layout::fileText(content);
  const std::string header = history_layout::headerText(content.downloaded, 1);
  // The checks below find the data by the header's length, so the test stops if the header
  // differs.
  ASSERT_EQ(text.compare(0, header.size(), header), 0);
  // 8 header lines and 16373 data lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16381);
  EXPECT_EQ(text.substr(header.size(), 6), "255\n0\n");
  // Line 16374 to the last: data[6] to data[0].
  const std::string lastLines = "\n23\n0\n0\n0\n0\n0\n17\n";
  // The leading line end in lastLines makes 23 a whole line, not the tail of a longer number.
  EXPECT_EQ(text.substr(text.size() - lastLines.size()), lastLines);
}

}  // namespace
