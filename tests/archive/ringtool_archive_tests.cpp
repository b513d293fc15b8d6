// ringtool's archive commands against the simulated ring: downloads made
// with the ring's history moved on (historyshift), their line 1 set to the
// time at which such a download would have been made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "archive.h"
#include "layout1.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;

#ifdef _WIN32
const std::string SEPARATOR = "\\";
#else
const std::string SEPARATOR = "/";
#endif

// Tests derive their expected times from this instant: a download's newest record stands at its
// download time. Its 2728 records therefore start 2727 x 20 s = 15 h 9 min earlier, at 15:51 on
// the 24th.
constexpr std::time_t FIRST_DOWNLOAD = 1798182000;  // 2026-12-25T07:00:00Z
// The spacing that turns a historyshift into a time: 1000 records are 20000 s, so that download is
// stamped 12:33:20, and one moved on 2000 records 18:06:40.
constexpr std::int64_t RECORD_SECONDS = 20;

std::string lineOneAt(std::time_t time) {
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes its two arguments in the opposite order from gmtime_r below.
  gmtime_s(&tm, &time);
#else
  gmtime_r(&time, &tm);
#endif
  // The text takes 51 characters and its end mark; strftime would give no usable text if the
  // buffer were too small.
  char text[80];
  std::strftime(text, sizeof text, "%d-%m-%Y (GG-MM-YYYY) %H:%M:%S.000 (HH:MM:SS.MMM)", &tm);
  return text;
}

// Rewrites the file with one line exchanged, the index counting from 0. An index past the end
// throws from at() before the file is opened, so the file then keeps what it held. The lines must
// be read before the stream below truncates it. Binary mode keeps the written line ends at a bare
// LF on Windows too.
void replaceLine(const std::string& path, std::size_t index, const std::string& line) {
  std::vector<std::string> lines = testsupport::readLines(path);
  lines.at(index) = line;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  for (const std::string& l : lines) file << l << '\n';
}

// The records a download of the ring holds, from the ring's dump (its bytes
// in sending order, the newest first): the file's order reverses them, and
// the records end with the newest byte.
std::vector<archive::RawRecord> dumpRecords(const std::string& dump) {
  // Each value goes in at the front, which turns the dump's newest-first order into the file's
  // oldest-first one.
  std::vector<std::uint8_t> fileOrder;
  for (const std::string& line : testsupport::readLines(dump))
    fileOrder.insert(fileOrder.begin(), static_cast<std::uint8_t>(std::stoi(line)));
  // The division drops the incomplete record: 16373 bytes give 2728 records.
  std::vector<archive::RawRecord> records(fileOrder.size() / 6);
  // The bytes left over lie at the old end, so they are skipped at the front: 16373 % 6 = 5, and
  // record 0 starts at byte 5. Counting from byte 0 instead would shift each field of each record.
  const std::size_t skip = fileOrder.size() % 6;
  for (std::size_t i = 0; i < records.size(); ++i)
    std::copy_n(fileOrder.begin() + skip + 6 * i, 6, records[i].begin());
  return records;
}

// Downloads made once for all tests: historyshift 0, 1000, 2000 and 3000,
// each timed as if made that many records after the first.
class Downloads {
 public:
  // Runs one download after the other, each in its own process. --no-archive keeps them out of any
  // archive, so that a test decides itself what it adds and in which order. EXPECT is used because
  // GoogleTest's ASSERT macros cannot stand in a constructor.
  Downloads() {
    for (unsigned shift : {0u, 1000u, 2000u, 3000u}) {
      const std::string name = file(shift);
      // The simulator writes its dump beside the history file, under the same name with .dump
      // added; tests take the true bytes from there instead of trusting ringtool's own decoding.
      const ProcessResult result = testsupport::runProcess(
          {RINGTOOL_PROGRAM, "history", "--no-archive", "--output", name}, dir.path(), "", 120s,
          {{"ANTSIM", "speed=100 historyshift=" + std::to_string(shift) + " dump=" + name + ".dump"},
           {"TZ", "UTC0"},
           {"XDG_DATA_HOME", dir.file("unused")}});
      EXPECT_EQ(result.exitCode, 0) << result.errors;
      replaceLine(name, 0, lineOneAt(FIRST_DOWNLOAD + shift * RECORD_SECONDS));
    }
  }
  std::string file(unsigned shift) const { return dir.file("history-" + std::to_string(shift) + ".csv"); }

 private:
  // Members are built before the constructor's body runs, so file() can already name files in this
  // folder there.
  testsupport::TempDir dir;
};

// The downloads are made at the first call and shared by the tests of this process. The files must
// stay as they are: a test that needs another time or header copies one first and changes the
// copy.
const Downloads& downloads() {
  static const Downloads made;
  return made;
}

// GoogleTest makes a new fixture for each test, so each starts with an empty folder and no
// archive. ringtool() runs the program inside that folder, and the tests look at its output, its
// exit code and the files it leaves.
class RingtoolArchive : public testing::Test {
 protected:
  // Runs ringtool to its end, with at most 120 s to do so. The working folder is the test's own,
  // so a relative name such as hour.csv is found again through dir.file(). sim adds settings for
  // the simulated ring, and input becomes the program's standard input.
  ProcessResult ringtool(const std::vector<std::string>& args, const std::string& sim = "",
                         const std::string& input = "") {
    std::vector<std::string> argv{RINGTOOL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, dir.path(), input, 120s, environment(sim));
  }
  // Both variables for the data folder point into the test's folder, one for each platform's
  // convention, so that a command without --archive works on defaultPath and not on the archive of
  // whoever runs the tests.
  std::map<std::string, std::string> environment(const std::string& sim = "") const {
    return {{"ANTSIM", "speed=100 " + sim},
            {"TZ", "UTC0"},
            {"XDG_DATA_HOME", dir.file("data")},
            {"LOCALAPPDATA", dir.file("data")}};
  }
  // Gives what nights --segments prints, a line for each segment and one more for each download
  // kept apart. A size of 2 can therefore mean two segments, or one segment and a download outside
  // the timeline; the tests tell them apart by the text.
  std::vector<std::string> segmentLines(const std::string& archivePath) {
    const ProcessResult result = ringtool({"nights", "--segments", "--archive", archivePath});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<std::string> lines;
    std::istringstream text(result.output);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

#ifndef _WIN32
  // ringtool as nobody: a copy beside the simulated library where nobody
  // may run it, since the build tree may lie in a folder only its owner enters.
  std::vector<std::string> asNobody(const std::vector<std::string>& args) {
    // The program and the library are looked up in the build folder but started from the copy, so
    // both must lie side by side there.
    const fs::path bin = fs::path(RINGTOOL_PROGRAM).parent_path();
    const fs::path program = fs::path(RINGTOOL_PROGRAM).filename();
    // A test may call this more than once with the same folder, as the read-only test does in its
    // loop, so an earlier copy is overwritten instead of making copy_file throw.
    for (const fs::path& name : {program, fs::path("libANT_DLL.so")})
      fs::copy_file(bin / name, programs.file(name.string()), fs::copy_options::overwrite_existing);
    programs.letEveryoneIn();
    // AS_NOBODY is itself a program: it comes first, then the command it is to run with that
    // command's arguments.
    std::vector<std::string> argv{AS_NOBODY, programs.file(program.string())};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // A folder of its own, so that opening it to everyone leaves the permissions of the test's
  // folder to the test.
  testsupport::TempDir programs;
#endif

  // This must stand before path and defaultPath, whose initialisers use it: members are
  // initialised in the order of their declaration.
  testsupport::TempDir dir;
  std::string path = dir.file("nights.sqlite");
  // Where ringtool puts its archive when no --archive is given, under the data folder that
  // environment() sets.
  std::string defaultPath = (fs::path(dir.file("data")) / "ringlink" / "archive.sqlite").string();
};

// The windows start at records 0, 1000 and 2000 of one night, so each later one brings 1000
// records more: 2728 + 1000 + 1000 = 4728. Both the printed figures and the stored bytes are
// compared.
TEST_F(RingtoolArchive, ThreeOverlappingDownloadsGiveOneSegmentEqualToTheNight) {
  const Downloads& d = downloads();
  const ProcessResult added =
      ringtool({"archive", "add", d.file(0), d.file(1000), d.file(2000), "--archive", path});
  ASSERT_EQ(added.exitCode, 0) << added.errors;
  EXPECT_THAT(added.output, HasSubstr("history-0.csv (2339 sections, 2728 records, downloaded "
                                      "2026-12-25T07:00:00.000+00:00) into the archive " +
                                      path + ": a new segment of 2728 records\n"));
  EXPECT_THAT(added.output, HasSubstr("history-2000.csv (2339 sections, 2728 records, downloaded "
                                      "2026-12-25T18:06:40.000+00:00) into the archive " +
                                      path + ": 1000 new records stitched onto the timeline\n"));
  const std::vector<std::string> nights = segmentLines(path);
  ASSERT_EQ(nights.size(), 1u);
  // From 15:51 to 18:06:40 the next day are 4727 steps of 20 s, or 94540 s, which is 26.26 h. The
  // hours count the steps between records, one fewer than the records.
  EXPECT_THAT(nights[0], testing::StartsWith("2026-12-24T15:51:00.000+00:00  2026-12-25T18:06:40.000+00:00  "
                                             "26.26 h  4728 records  heart rate minimum "));

  // The expected night is built from the dumps alone: the 2728 records of the first window, then
  // the last 2000 of the third. The third window starts at record 2000, so its first 728 records
  // are the last 728 of the first and are left out here.
  std::vector<archive::RawRecord> night = dumpRecords(d.file(0) + ".dump");
  const std::vector<archive::RawRecord> latest = dumpRecords(d.file(2000) + ".dump");
  night.insert(night.end(), latest.end() - 2000, latest.end());
  // Opened in this process through the library, to compare the raw records without the program's
  // formatting between.
  archive::Archive store(path, archive::Archive::Access::READ);
  const std::vector<archive::Segment> segments = store.segments();
  ASSERT_EQ(segments.size(), 1u);
  std::vector<archive::RawRecord> kept;
  for (const archive::TimedRecord& record : store.segmentRecords(segments[0].id)) kept.push_back(record.raw);
  EXPECT_EQ(kept, night);
}

// Two digits a byte, the high half first, so a record gives 12 digits. With the comma and 0x
// before them they make the last 15 characters of an export row, which is the length the export
// test cuts off.
std::string hexOf(const archive::RawRecord& raw) {
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : raw) text += {HEX[byte >> 4], HEX[byte & 0xF]};
  return text;
}

// Checks that both ends of a span are included, that a time without an offset is local, that one
// with an offset is converted, and that a bare date as the end covers its whole day. The archive
// holds two downloads, 3728 records from 15:51 to 12:33:20.
TEST_F(RingtoolArchive, ExportAndPlotTakeASpanOfTheTimeline) {
  const Downloads& d = downloads();
  ASSERT_EQ(ringtool({"archive", "add", d.file(0), d.file(1000), "--archive", path}).exitCode, 0);
  // An hour: from 06:00 local (UTC here) to 07:59:59 at +01:00, which is 06:59:59Z. The first download's
  // newest record, record 2727 of the night, is at 07:00Z.
  const ProcessResult hour =
      ringtool({"export", "--from", "2026-12-25T06:00", "--to", "2026-12-25T07:59:59+01:00", "--archive",
                path, "--output", "hour.csv", "--notes", "hour.txt"});
  ASSERT_EQ(hour.exitCode, 0) << hour.errors;
  const std::vector<std::string> rows = testsupport::readLines(dir.file("hour.csv"));
  // A header and one row for each 20 s from 06:00:00 to 06:59:40, the last record not after
  // 06:59:59: 3600 / 20 = 180.
  ASSERT_EQ(rows.size(), 1u + 180u);
  EXPECT_EQ(rows[0], "time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw");
  const std::vector<archive::RawRecord> night = dumpRecords(d.file(0) + ".dump");
  // The time takes 29 characters and its comma one.
  EXPECT_EQ(rows[1].substr(0, 30), "2026-12-25T06:00:00.000+00:00,");
  // Record 2727 stands at 07:00, and 180 records earlier is one hour earlier, so the first row is
  // record 2547. The last row, at 06:59:40, is record 2726.
  EXPECT_EQ(rows[1].substr(rows[1].size() - 15), ",0x" + hexOf(night[2727 - 180]));
  EXPECT_EQ(rows[180].substr(0, 30), "2026-12-25T06:59:40.000+00:00,");
  EXPECT_EQ(rows[180].substr(rows[180].size() - 15), ",0x" + hexOf(night[2726]));
  // The notes give the span in UTC with its offset, so the end asked for as 07:59:59+01:00 appears
  // as 06:59:59.
  EXPECT_EQ(testsupport::readLines(dir.file("hour.txt")).at(0),
            "source: the archive " + path +
                ", from 2026-12-25T06:00:00.000+00:00 to 2026-12-25T06:59:59.000+00:00: 180 records");

  // A day: all of the first download's records of 2026-12-25 and the second's, as JSON Lines.
  const ProcessResult day = ringtool(
      {"export", "--from", "2026-12-25", "--to", "2026-12-25", "--archive", path, "--format", "jsonl"});
  ASSERT_EQ(day.exitCode, 0) << day.errors;
  // JSON Lines have no header, so the line ends count the records. Midnight to 07:00 holds 7 x 180
  // and one more for 07:00 itself, 1261; the second download adds its 1000 new ones, which end at
  // 12:33:20 the same day.
  EXPECT_EQ(std::count(day.output.begin(), day.output.end(), '\n'), (7 * 180 + 1) + 1000);

  const ProcessResult plot = ringtool(
      {"plot", "--from", "2026-12-24T20:00", "--to", "2026-12-25T12:00", "night.svg", "--archive", path});
  EXPECT_EQ(plot.exitCode, 0) << plot.errors;
  EXPECT_THAT(testsupport::readFile(dir.file("night.svg")), HasSubstr("<svg"));
  // A span without records is an error and must leave no file behind, not even an empty drawing.
  const ProcessResult empty =
      ringtool({"plot", "--from", "2027-01-01", "--to", "2027-01-02", "empty.svg", "--archive", path});
  EXPECT_EQ(empty.exitCode, 3);
  EXPECT_THAT(empty.errors, HasSubstr("ringtool: no records to draw in the archive " + path));
  EXPECT_FALSE(fs::exists(dir.file("empty.svg")));
}

// The x coordinates of the SVG's lines drawn in the colour, one list a line
// (PLplot writes each line's points in one attribute after its stroke), but
// for the legend's sample of two points.
std::vector<std::vector<double>> linesOf(const std::string& svg, const std::string& stroke) {
  // The SVG is searched as text: each polyline element is cut out up to its closing mark, filtered
  // by its attributes and its points parsed. A change in how the attributes are written would give
  // an empty list, which the caller's limits turn into a failure.
  std::vector<std::vector<double>> lines;
  const std::string strokeAttribute = "stroke=\"" + stroke + "\"";
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) {
    const std::size_t end = svg.find("/>", at);
    const std::string element = svg.substr(at, end - at);
    // Requiring an empty fill as well leaves out filled shapes, so that what remains are drawn
    // curves.
    if (element.find(strokeAttribute) == std::string::npos ||
        element.find("fill=\"none\"") == std::string::npos)
      continue;
    // The 8 is the length of the attribute's name, equals sign and opening quote, so the list
    // starts at the first coordinate and ends before the closing quote.
    const std::size_t points = element.find("points=\"") + 8;
    std::istringstream in(element.substr(points, element.find('"', points) - points));
    std::vector<double> xs;
    double x = 0, y = 0;
    char comma = 0;
    while (in >> x >> comma >> y) xs.push_back(x);
    if (xs.size() > 2) lines.push_back(xs);
  }
  return lines;
}

// Two nights with 8 h 51 min between them (07:00 to 15:51), a span from
// before the first to after the second: 39 h 9 min over 1200 x 0.89 points,
// the hole 241 points, a record 0.15.
TEST_F(RingtoolArchive, APlotOfTwoNightsDrawsNoHeartRateAcrossTheHoleBetweenThem) {
  // The second night has the bytes of shift 3000, past the 2728 records of the first window, so
  // the two share no record. Its stamp is one day after the first, not 3000 records, which makes
  // the hole as long as the day between 07:00 and 15:51.
  const Downloads& d = downloads();
  const std::string nextDay = dir.file("next-day.csv");
  fs::copy_file(d.file(3000), nextDay);
  replaceLine(nextDay, 0, lineOneAt(FIRST_DOWNLOAD + 24 * 3600));
  ASSERT_EQ(ringtool({"archive", "add", d.file(0), nextDay, "--archive", path}).exitCode, 0);
  ASSERT_EQ(segmentLines(path).size(), 2u);
  const ProcessResult plot = ringtool(
      {"plot", "--from", "2026-12-24T12:00", "--to", "2026-12-26T08:00", "gap.svg", "--archive", path});
  ASSERT_EQ(plot.exitCode, 0) << plot.errors;
  const std::string svg = testsupport::readFile(dir.file("gap.svg"));
  // The two heart rate curves are told apart by their stroke and checked one by one, so that a
  // fault in one is not hidden by the other.
  for (const char* heartRate : {"#B2182B", "#2166AC"}) {
    // The starting values are out of reach on purpose: with no curve found, left stays at 1e9 and
    // fails the limit of 150 below.
    double left = 1e9, right = 0, longestStep = 0;
    for (const std::vector<double>& xs : linesOf(svg, heartRate))
      for (std::size_t i = 0; i < xs.size(); ++i) {
        left = std::min(left, xs[i]);
        right = std::max(right, xs[i]);
        // Steps are measured within one polyline. A curve that is broken at the hole starts a new
        // polyline there, and the distance between the two is not counted.
        if (i > 0) longestStep = std::max(longestStep, xs[i] - xs[i - 1]);
      }
    // The limit lies far from both cases: neighbouring records are about 0.15 points apart, while
    // a curve drawn across the hole would have a step of about 241.
    EXPECT_LT(longestStep, 10) << heartRate;
    // Together with the check of right below, this shows that the first and the second night are
    // both drawn, so that a plot of one night alone cannot pass as one without a bridge.
    EXPECT_LT(left, 150) << heartRate;
    EXPECT_GT(right, 1100) << heartRate;
  }
}

#ifndef _WIN32
// The export stops at the first refused write and says which output refused it.
TEST_F(RingtoolArchive, AnExportOfASpanOntoAFullDiskEndsWithStatus7AndTheOutput) {
  // The same span is exported twice, once into /dev/full by name and once with the standard output
  // redirected there. Writes to that Linux device fail as on a full disk, and the message must
  // name the output concerned.
  const Downloads& d = downloads();
  ASSERT_EQ(ringtool({"archive", "add", d.file(0), "--archive", path}).exitCode, 0);
  const std::vector<std::string> span = {"export",     "--from",    "2026-12-24", "--to",
                                         "2026-12-25", "--archive", path};
  std::vector<std::string> toFile = span;
  toFile.insert(toFile.end(), {"--output", "/dev/full"});
  // The shell is needed for the redirection. The program is its $0 and the arguments after it are
  // $@, and exec replaces the shell, so that the exit code is ringtool's own.
  std::vector<std::string> toStandardOutput = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                               RINGTOOL_PROGRAM};
  toStandardOutput.insert(toStandardOutput.end(), span.begin(), span.end());
  const std::vector<std::pair<ProcessResult, std::string>> cases = {
      {ringtool(toFile), "ringtool: cannot write /dev/full: No space left on device\n"},
      {testsupport::runProcess(toStandardOutput, dir.path(), "", 120s, environment()),
       "ringtool: cannot write the standard output: No space left on device\n"},
  };
  for (const auto& [result, error] : cases) {
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_EQ(result.errors, error);
  }
}
#endif

// Whatever a command prints, a standard output that refuses it fails the run
// (not on Windows, which has no /dev/full).
#ifndef _WIN32
TEST_F(RingtoolArchive, ACommandWhoseStandardOutputIsFullEndsWithStatus7) {
  // The commands differ in how much they print and in whether they touch an archive: even the
  // version and the help text must report the failed write. add stands before nights because both
  // use the same archive path.
  const std::string night = downloads().file(0);
  const std::vector<std::vector<std::string>> commands = {
      {"archive", "add", night, "--archive", path},
      {"nights", "--archive", path},
      {"summary", night},
      {"--version"},
      {"nights", "--help"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", RINGTOOL_PROGRAM};
    args.insert(args.end(), command.begin(), command.end());
    const ProcessResult result = testsupport::runProcess(args, dir.path(), "", 120s, environment());
    EXPECT_EQ(result.exitCode, 7) << command[0];
    EXPECT_EQ(result.errors, "ringtool: cannot write the standard output: No space left on device\n")
        << command[0];
  }
}
#endif

// Wrong usage ends with status 2 and a fixed message. Files such as h.csv do not exist in the
// test's folder, so the arguments must be refused before any file is opened; otherwise the message
// would be about a missing file.
TEST_F(RingtoolArchive, ASpanAndAHistoryFileDoNotGoTogether) {
  // The --archive option alone counts as asking for the archive too, so together with a history
  // file it gives this message even without --from and --to.
  const std::string both = "takes a HISTORY file or --from and --to, not both";
  const std::string neither = "needs a HISTORY file, or --from TIME and --to TIME for the archive's records";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"export", "h.csv", "--from", "2026-12-24", "--to", "2026-12-25"}, "export " + both},
      {{"export", "h.csv", "--archive", "a.sqlite"}, "export " + both},
      {{"plot", "h.csv", "n.svg", "--from", "2026-12-24", "--to", "2026-12-25"}, "plot " + both},
      {{"export", "--from", "2026-12-24"}, "export " + neither},
      {{"plot", "n.svg", "--to", "2026-12-24"}, "plot " + neither},
      {{"export", "--from", "2026-12-25T01:00", "--to", "2026-12-25T00:59"},
       "--from must not come after --to"},
      {{"export", "--from", "24.12.2026", "--to", "2026-12-25"},
       "--from needs a date or a time: \"24.12.2026\" is not a date or a time of ISO 8601 (2026-12-24, "
       "2026-12-24T22:30, ...)"},
      {{"plot", "--from", "2026-12-24", "--to", "2026-12-25", "n.pdf"},
       "plot writes SVG or PNG: OUT must end in .svg or .png, not 'n.pdf'"},
      {{"history", "--archive", "a.sqlite", "--no-archive"}, "--archive does not go with --no-archive"},
  };
  // The whole error output is compared, so a second message or a warning would fail the case as
  // well.
  for (const auto& [args, error] : cases) {
    const ProcessResult result = ringtool(args);
    EXPECT_EQ(result.exitCode, 2) << args[0];
    EXPECT_EQ(result.errors, "ringtool: " + error + "\nTry 'ringtool --help' for more information.\n");
  }
}

// A history file named in Cyrillic, with CRLF line ends, into the default
// archive under a folder whose name has an umlaut; the same night with LF
// line ends adds nothing to the timeline.
TEST_F(RingtoolArchive, ACrlfFileNamedInCyrillicGoesIntoAnArchiveUnderAnUmlaut) {
  // The names in UTF-8, put together as text: std::filesystem would read them
  // in another encoding on Windows.
  std::string lf;
  // Any carriage returns are dropped first, so that both files are made from one text with known
  // line ends on each platform.
  for (char c : testsupport::readFile(downloads().file(1000)))
    if (c != '\r') lf += c;
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The stream is a temporary that is closed at the end of the statement, so the bytes are in the
  // file before ringtool is started. Binary mode keeps the prepared line ends as they are.
  std::ofstream(dir.path() + SEPARATOR + "Ночь.csv", std::ios::binary) << crlf;
  std::ofstream(dir.file("night-lf.csv"), std::ios::binary) << lf;
  const std::string dataFolder = dir.path() + SEPARATOR + "Müller";
  std::map<std::string, std::string> umlaut = environment();
  // Both platforms' variables are set to the new folder, as in environment(). The folder does not
  // exist yet, so ringtool must make it and the ringlink folder below it.
  umlaut["XDG_DATA_HOME"] = umlaut["LOCALAPPDATA"] = dataFolder;
  const std::string archivePath = dataFolder + SEPARATOR + "ringlink" + SEPARATOR + "archive.sqlite";
  const ProcessResult added =
      testsupport::runProcess({RINGTOOL_PROGRAM, "archive", "add", "Ночь.csv"}, dir.path(), "", 120s, umlaut);
  EXPECT_EQ(added.exitCode, 0) << added.errors;
  EXPECT_THAT(added.output, HasSubstr("Ночь.csv (2339 sections, 2728 records"));
  EXPECT_THAT(added.output,
              HasSubstr(" into the archive " + archivePath + ": a new segment of 2728 records\n"));
  // The two files differ in bytes but not in records. What must hold afterwards is the timeline:
  // still one segment of 2728 records.
  const ProcessResult again = testsupport::runProcess({RINGTOOL_PROGRAM, "archive", "add", "night-lf.csv"},
                                                      dir.path(), "", 120s, umlaut);
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  const std::vector<std::string> nights = segmentLines(archivePath);
  ASSERT_EQ(nights.size(), 1u);
  EXPECT_THAT(nights[0], HasSubstr("  15.15 h  2728 records"));
}

// A download and an export into files named in Cyrillic, and a folder of
// such a name refused as the output before the download.
TEST_F(RingtoolArchive, OutputFilesNamedInCyrillicAreWrittenAndAFolderRefused) {
  // No --archive is given, so this download also goes into the default archive in the test's
  // folder.
  const ProcessResult download = ringtool({"history", "--output", "Ночь.csv"});
  EXPECT_EQ(download.exitCode, 0) << download.errors;
  EXPECT_THAT(download.output, HasSubstr("Data stored to file Ночь.csv (100%)\n"));
  // A history file of this ring has 8 header lines and 16373 lines of one byte each.
  EXPECT_EQ(testsupport::readLines(dir.path() + SEPARATOR + "Ночь.csv").size(), 16381u);

  const ProcessResult exported = ringtool({"export", "Ночь.csv", "--output", "Ответ.csv"});
  EXPECT_EQ(exported.exitCode, 0) << exported.errors;
  const std::vector<std::string> rows = testsupport::readLines(dir.path() + SEPARATOR + "Ответ.csv");
  ASSERT_EQ(rows.size(), 1u + 2728u);
  EXPECT_EQ(rows[0], "time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw");

  const std::string folder = dir.path() + SEPARATOR + "Папка";
  // Going through u8string tells the path that the bytes are UTF-8; from a plain string Windows
  // would read them in its own code page and make a folder of another name.
  fs::create_directory(fs::path(std::u8string(folder.begin(), folder.end())));
  const ProcessResult refused = ringtool({"history", "--output", "Папка"});
  EXPECT_EQ(refused.exitCode, 7);
  EXPECT_EQ(refused.errors, "ringtool: cannot create Папка: Is a directory\n");
}

// The second window starts at record 3000, while the first ends with record 2727, so 272 records
// are lost between them. That puts the second start 273 steps after 07:00: 273 x 20 s = 1 h 31
// min, or 08:31.
TEST_F(RingtoolArchive, AGapGivesTwoSegmentsAndAReimportChangesNothing) {
  const Downloads& d = downloads();
  ASSERT_EQ(ringtool({"archive", "add", d.file(0), d.file(3000), "--archive", path}).exitCode, 0);
  const std::vector<std::string> nights = segmentLines(path);
  ASSERT_EQ(nights.size(), 2u);
  EXPECT_THAT(
      nights[0],
      HasSubstr("2026-12-24T15:51:00.000+00:00  2026-12-25T07:00:00.000+00:00  15.15 h  2728 records"));
  EXPECT_THAT(
      nights[1],
      HasSubstr("2026-12-25T08:31:00.000+00:00  2026-12-25T23:40:00.000+00:00  15.15 h  2728 records"));

  // The archive is compared byte for byte, so adding a known download again must not write to the
  // file at all, not even a counter or a time.
  const std::string before = testsupport::readFile(path);
  const ProcessResult again = ringtool({"archive", "add", d.file(3000), "--archive", path});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_THAT(again.output, HasSubstr(": already in the archive (download 2): nothing added\n"));
  EXPECT_EQ(testsupport::readFile(path), before);
}

// The history command stores its download in the archive by default. These downloads keep their
// true time, seconds apart, unlike the ones from downloads() whose stamps were moved.
TEST_F(RingtoolArchive, EveryHistoryDownloadIsKeptAndAContradictingOneKeptApart) {
  const ProcessResult first = ringtool({"history"});
  ASSERT_EQ(first.exitCode, 0) << first.errors;
  EXPECT_THAT(first.output,
              HasSubstr(") into the archive " + defaultPath + ": a new segment of 2728 records\n"));
  // The ring moved on 1000 records, but the clock only seconds: the same
  // times, other bytes.
  const ProcessResult moved = ringtool({"history"}, "historyshift=1000");
  EXPECT_EQ(moved.exitCode, 0) << moved.errors;
  EXPECT_THAT(moved.errors,
              HasSubstr("ringtool: warning: history.csv (2339 sections, 2728 records, downloaded "));
  EXPECT_THAT(moved.errors, HasSubstr(": kept apart: its records differ from those of segment 1 at the same "
                                      "times, so it is not in the timeline\n"));
  // Left out of the archive by its option; the count at the end shows that it was not kept.
  EXPECT_EQ(ringtool({"history", "--no-archive"}, "historyshift=500").exitCode, 0);
  // The menu's h: the first ring again, nothing new.
  const ProcessResult menu = ringtool({}, "", "h\nq\n");
  EXPECT_EQ(menu.exitCode, 0) << menu.errors;
  EXPECT_THAT(menu.output, HasSubstr(": 0 new records stitched onto the timeline\n"));

  const std::vector<std::string> nights = segmentLines(defaultPath);
  // One segment and one line for the download kept apart, although three downloads are stored.
  ASSERT_EQ(nights.size(), 2u);
  EXPECT_THAT(nights[0], HasSubstr("  15.15 h  2728 records  "));
  EXPECT_THAT(nights[1], testing::StartsWith("kept apart: download 2 of history.csv, downloaded "));
  archive::Archive store(defaultPath, archive::Archive::Access::READ);
  // The first download, the contradicting one and the menu's. The last adds no record but is kept
  // as a download.
  EXPECT_EQ(store.downloadCount(), 3);
}

// A download that shares 20 records with the timeline, too few to confirm
// its place, is kept apart: the export holds each time once.
TEST_F(RingtoolArchive, ADownloadSharingTwentyRecordsIsKeptApartAndNoTimeExportedTwice) {
  // The window is moved on 2708 records, and its time by as much: 54160 s after 07:00 is 22:02:40.
  // It starts at 06:53:40, so 20 records up to 07:00 agree with the first download, fewer than the
  // 30 needed.
  const std::string later = dir.file("later.csv");
  const ProcessResult made =
      ringtool({"history", "--no-archive", "--output", later}, "historyshift=" + std::to_string(2728 - 20));
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  replaceLine(later, 0, lineOneAt(FIRST_DOWNLOAD + (2728 - 20) * RECORD_SECONDS));
  const ProcessResult added = ringtool({"archive", "add", downloads().file(0), later, "--archive", path});
  EXPECT_EQ(added.exitCode, 0) << added.errors;
  EXPECT_THAT(added.errors,
              HasSubstr("later.csv (2339 sections, 2728 records, downloaded "
                        "2026-12-25T22:02:40.000+00:00) into the archive " +
                        path +
                        ": kept apart: it overlaps segment 1 with fewer than 30 agreeing records, "
                        "too few to place it, so it is not in the timeline\n"));
  const ProcessResult all =
      ringtool({"export", "--from", "2026-12-24", "--to", "2026-12-26", "--archive", path});
  ASSERT_EQ(all.exitCode, 0) << all.errors;
  // The header and the first download alone. The span also covers the whole of the second one, so
  // any of its records reaching the timeline would show here.
  EXPECT_EQ(std::count(all.output.begin(), all.output.end(), '\n'), 1 + 2728);
  const std::vector<std::string> nights = segmentLines(path);
  ASSERT_EQ(nights.size(), 2u);
  EXPECT_THAT(nights[1], testing::StartsWith("kept apart: download 2 of " + later + ", downloaded "));
}

// Waits out the download's 10 s without an answer.
TEST_F(RingtoolArchive, APartialDownloadIsKeptAndAnEmptyOneAddsNothingSlow) {
  // The ring falls silent after 300 sections. The exit code reports that, yet what arrived is
  // kept: 300 sections of 7 bytes are 2100 bytes, and at 6 bytes a record that makes 350.
  const ProcessResult partial = ringtool({"history", "--archive", path}, "silentafter=300");
  EXPECT_EQ(partial.exitCode, 6);
  EXPECT_THAT(partial.output, HasSubstr("(300 sections, 350 records, downloaded "));
  EXPECT_THAT(partial.output, HasSubstr(": a new segment of 350 records\n"));

  const std::string empty = dir.file("empty.csv");
  // An empty download is made from a full one by changing the two header lines that say how much
  // was saved and where the valid data start. The byte lines stay, so the header must decide.
  fs::copy_file(downloads().file(0), empty);
  replaceLine(empty, 1, "saved 0% of data (about 0 minutes of HR history)");
  replaceLine(empty, 2, "starting valid data at 16382, most recent value at the end");
  const ProcessResult added = ringtool({"archive", "add", empty, "--archive", path});
  EXPECT_EQ(added.exitCode, 0) << added.errors;
  EXPECT_EQ(added.output, empty + " holds no section: nothing added\n");
  archive::Archive store(path, archive::Archive::Access::READ);
  // The one download is the partial one; the empty file leaves no entry.
  EXPECT_EQ(store.downloadCount(), 1);
}

TEST_F(RingtoolArchive, AFileThatIsNoHistoryIsRefusedAndTheOthersAdded) {
  // The bad file comes first, so that the good one is added only if the command goes on after an
  // error. The exit code still reports the failure.
  const std::string notes = dir.file("notes.csv");
  std::ofstream(notes) << "shopping list\n";
  const ProcessResult result = ringtool({"archive", "add", notes, downloads().file(0), "--archive", path});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_THAT(result.errors, HasSubstr("ringtool: " + notes + ": line 1: "));
  EXPECT_THAT(result.output, HasSubstr("a new segment of 2728 records"));
}

TEST_F(RingtoolArchive, AFolderAmongTheFilesIsRefusedAndTheFilesAfterItAdded) {
  // The folder stands between two good files. Both must be kept, and the error output must hold
  // the one message about the folder.
  const std::string folder = dir.file("adir");
  fs::create_directory(folder);
  const ProcessResult result =
      ringtool({"archive", "add", downloads().file(0), folder, downloads().file(3000), "--archive", path});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.errors, "ringtool: " + folder + ": a folder, not a history file\n");
  EXPECT_THAT(result.output, HasSubstr(downloads().file(3000) + " ("));
  archive::Archive store(path, archive::Archive::Access::READ);
  EXPECT_EQ(store.downloadCount(), 2);
}

// ---------------------------------------------------------------------------
// An archive that is not ours, and one that cannot be written

TEST_F(RingtoolArchive, AFileThatIsNotAnArchiveIsNeverOverwritten) {
  // The ring's download must not be lost because the archive is refused: history.csv is written,
  // the message says so, and the exit code is that of the refused archive.
  const std::string notes = dir.file("notes.txt");
  std::ofstream(notes) << std::string(3000, 'n');
  const ProcessResult history = ringtool({"history", "--archive", notes});
  EXPECT_EQ(history.exitCode, 3);
  EXPECT_THAT(history.errors,
              HasSubstr("ringtool: " + notes +
                        " is not a ringtool archive: not an SQLite database; it is left as it "
                        "is; history.csv is stored\n"));
  EXPECT_THAT(history.output, HasSubstr("Data stored to file history.csv (100%)"));
  EXPECT_EQ(testsupport::readLines(dir.file("history.csv")).size(), 16381u);
  // A command that writes and one that reads must both refuse the file; the last check shows that
  // none of the three runs changed a byte.
  for (const char* command : {"add", "nights"}) {
    std::vector<std::string> args = command == std::string("add")
                                        ? std::vector<std::string>{"archive", "add", downloads().file(0)}
                                        : std::vector<std::string>{"nights"};
    args.insert(args.end(), {"--archive", notes});
    const ProcessResult result = ringtool(args);
    EXPECT_EQ(result.exitCode, 3) << command;
    EXPECT_THAT(result.errors, HasSubstr("is not a ringtool archive")) << command;
  }
  EXPECT_EQ(testsupport::readFile(notes), std::string(3000, 'n'));
}

#ifndef _WIN32
// A folder that root may not write in, a file size limit and /dev/full.
TEST_F(RingtoolArchive, AReadOnlyFolderFailsWithStatus7AndHistoryCsvStored) {
  // The program may run as another user here, who must be able to write history.csv into the
  // test's folder; the folder below it is the one closed to writing.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string readOnly = dir.file("read-only");
  fs::create_directory(readOnly);
  ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
  // In the first case the archive file cannot be made, in the second the folder it should lie in.
  for (const std::string& archivePath :
       {readOnly + "/archive.sqlite", readOnly + "/ringlink/archive.sqlite"}) {
    const std::vector<std::string> args{"history", "--archive", archivePath};
    const ProcessResult result =
        geteuid() == 0  // root writes anywhere
            ? testsupport::runProcess(asNobody(args), dir.path(), "", 120s, environment())
            : ringtool(args);
    EXPECT_EQ(result.exitCode, 7) << archivePath;
    EXPECT_THAT(result.errors, HasSubstr("ringtool: cannot ")) << archivePath;
    EXPECT_THAT(result.errors, HasSubstr("; history.csv is stored\n")) << archivePath;
    EXPECT_EQ(testsupport::readLines(dir.file("history.csv")).size(), 16381u);
    // Without this the second round could find the first round's file and pass although it had
    // stored nothing.
    fs::remove(dir.file("history.csv"));
  }
  EXPECT_TRUE(fs::is_empty(readOnly));
}

// An archive of an earlier layout is moved to the present one when opened:
// one that cannot be written is refused with the reason, not read.
TEST_F(RingtoolArchive, AnArchiveOfLayout1ThatCannotBeWrittenIsRefusedWithTheReason) {
  // The old archive must be complete before the permissions are taken away: first it is written,
  // then the file and last its folder are closed. The bytes are taken down before the run, to show
  // that the refused move changed none.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string readOnly = dir.file("read-only");
  fs::create_directory(readOnly);
  const std::string old = readOnly + "/archive.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, LAYOUT_1, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(chmod(old.c_str(), 0444), 0);
  ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
  const std::string before = testsupport::readFile(old);
  const ProcessResult result = testsupport::runProcess(asNobody({"nights", "--segments", "--archive", old}),
                                                       dir.path(), "", 60s, environment());
  // A move to the new layout is a write, so even the reading command nights ends with the status
  // for a failed write.
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.errors, "ringtool: cannot move the archive " + old +
                               " from layout 1 to layout 2, the one this ringtool reads: attempt to write a "
                               "readonly database; it is left as it is\n");
  EXPECT_EQ(testsupport::readFile(old), before);
}

// The working folder itself is closed to writing, so an export that made a temporary or default
// output file there would fail. The history file lies outside it and is made readable for the
// other user.
TEST_F(RingtoolArchive, AnExportToStandardOutputNeedsNoWritableFolder) {
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string night = dir.file("night.csv");
  fs::copy_file(downloads().file(0), night);
  ASSERT_EQ(chmod(night.c_str(), 0644), 0);
  const std::string readOnly = dir.file("read-only");
  fs::create_directory(readOnly);
  ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
  const ProcessResult result =
      testsupport::runProcess(asNobody({"export", night}), readOnly, "", 60s, environment());
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  // One header and 2728 records.
  EXPECT_EQ(testsupport::linesOf(result.output).size(), 2729u);
  EXPECT_EQ(result.errors, "");
}

// The limit is the archive's size with two downloads, large enough for history.csv, while a third
// download has to make the archive grow. The failed write must be undone completely, which the
// equal bytes and the missing journal show.
TEST_F(RingtoolArchive, AFullDiskFailsWithStatus7AndLeavesTheArchiveAsItWas) {
  ASSERT_EQ(
      ringtool({"archive", "add", downloads().file(0), downloads().file(3000), "--archive", path}).exitCode,
      0);
  const std::string before = testsupport::readFile(path);
  // No file may grow past the archive's present size.
  const ProcessResult result = testsupport::runProcess(
      {WITH_FILE_SIZE_LIMIT, std::to_string(before.size()), RINGTOOL_PROGRAM, "history", "--archive", path},
      dir.path(), "", 120s, environment("historyshift=1000"));
  EXPECT_EQ(result.exitCode, 7) << result.errors;
  EXPECT_THAT(result.errors, HasSubstr("ringtool: archive " + path + ": cannot "));
  EXPECT_THAT(result.errors, HasSubstr("; history.csv is stored\n"));
  EXPECT_EQ(testsupport::readLines(dir.file("history.csv")).size(), 16381u);
  EXPECT_EQ(testsupport::readFile(path), before);
  EXPECT_FALSE(fs::exists(path + "-journal"));
}
#endif

// Not on Windows, whose file names hold no ':' or '?'.
#ifndef _WIN32
TEST_F(RingtoolArchive, AnArchiveNamedLikeAnSqliteUriIsAFileOfThatName) {
  // SQLite would take these names for a database in memory or for a URI. As paths relative to the
  // test's folder they must give ordinary files; the last one lies in a folder named "file:" with
  // a folder tmp in it.
  for (const std::string name : {"file:m.sqlite?mode=memory", ":memory:", "file:/tmp/elsewhere.sqlite"}) {
    const ProcessResult added = ringtool({"archive", "add", downloads().file(0), "--archive", name});
    EXPECT_EQ(added.exitCode, 0) << name << ": " << added.errors;
    EXPECT_TRUE(fs::is_regular_file(dir.file(name))) << name;
    // A database in memory would be gone with the first process, so finding download 1 again
    // proves that the file was written and is the one read.
    const ProcessResult again = ringtool({"archive", "add", downloads().file(0), "--archive", name});
    EXPECT_THAT(again.output, HasSubstr("already in the archive (download 1): nothing added")) << name;
  }
}
#endif

// The state of a write stopped half way: the archive with some of its new
// pages written and the journal of the old ones beside it, as a crash leaves them.
void copyMidWrite(const std::string& from, const std::string& to) {
  // This returns nothing because GoogleTest's ASSERT macros leave a function with a plain return.
  // On a failure it ends early and the caller goes on.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(from.c_str(), &db), SQLITE_OK);
  // A cache of one page spills the change into the file before the commit.
  ASSERT_EQ(
      sqlite3_exec(db,
                   "PRAGMA cache_size = 1; BEGIN IMMEDIATE;"
                   " UPDATE downloads SET content = zeroblob(length(content)); DELETE FROM record_blocks;",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  // Both copies must be made while the transaction is open: after a commit or rollback the journal
  // would no longer describe a half-written file. The copy of the journal takes the copied
  // archive's name with -journal added, which is where SQLite looks for it.
  fs::copy_file(from, to);
  fs::copy_file(from + "-journal", to + "-journal");
  // The source archive is put back to its old content, so that it can be used afterwards.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(RingtoolArchive, AJournalLeftByAStoppedWriteIsRolledBackAndNamed) {
  ASSERT_EQ(ringtool({"archive", "add", downloads().file(0), "--archive", path}).exitCode, 0);
  // The lines of the sound archive, taken before the crash is staged, are what the recovered copy
  // must print.
  const std::vector<std::string> nights = segmentLines(path);
  const std::string crashed = dir.file("crashed.sqlite");
  copyMidWrite(path, crashed);
  const ProcessResult result = ringtool({"nights", "--segments", "--archive", crashed});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "ringtool: warning: " + crashed +
                               "-journal, left by a write to the archive that "
                               "was stopped, rolled " +
                               crashed + " back to what it held before that write\n");
  EXPECT_EQ(testsupport::linesOf(result.output), nights);
  EXPECT_FALSE(fs::exists(crashed + "-journal"));
  // The rollback is done once: the next run finds no journal and has nothing to warn of.
  EXPECT_EQ(ringtool({"nights", "--segments", "--archive", crashed}).errors, "");
}

// ---------------------------------------------------------------------------
// A damaged archive: pages changed under SQLite, as a failing disk changes them

std::string queryText(const std::string& path, const std::string& sql) {
  // Reads one value straight through SQLite, so that a check does not depend on the archive code
  // it tests. It gives the first column of the first row as text, and an empty text when there is
  // no row.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
  std::string text;
  if (sqlite3_step(statement) == SQLITE_ROW)
    text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  // The text has been copied by now; what sqlite3_column_text points to ends with the statement.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return text;
}

// Flips the lowest bit of 16 bytes of the file where text first stands from
// offset from on: digits stay digits.
void flipBytesOf(const std::string& path, const std::string& text, std::size_t from = 0) {
  // The text must be at least 16 bytes long and lie unbroken in the file, so it should be short
  // enough to fit in one page. The size of the file does not change, so the pages keep their
  // places and the damage is in content alone.
  std::string bytes = testsupport::readFile(path);
  const std::size_t at = bytes.find(text, from);
  ASSERT_NE(at, std::string::npos);
  for (std::size_t i = at; i < at + 16; ++i) bytes[i] ^= 1;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The offset of the page of the download table's unique index on the hash.
std::size_t hashIndexPage(const std::string& path) {
  const std::size_t page = std::stoul(queryText(path, "PRAGMA page_size"));
  const std::string root =
      queryText(path, "SELECT rootpage FROM sqlite_master WHERE type = 'index' AND tbl_name = 'downloads'");
  // SQLite counts pages from 1, so page 1 starts at offset 0. With pages of 4096 bytes, root page
  // 4 would start at 12288.
  return (std::stoul(root) - 1) * page;
}

TEST_F(RingtoolArchive, TheCheckOfASoundArchiveFindsNothing) {
  const Downloads& d = downloads();
  ASSERT_EQ(ringtool({"archive", "add", d.file(0), d.file(1000), d.file(2000), "--archive", path}).exitCode,
            0);
  const ProcessResult result = ringtool({"archive", "check", "--archive", path});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output,
            "the archive " + path +
                " is sound: SQLite's integrity check ok, 3 downloads that match their SHA-256, "
                "8184 timeline records as their downloads give them\n");
  EXPECT_EQ(result.errors, "");
}

TEST_F(RingtoolArchive, AFlippedIndexPageAddsNoSecondCopyAndTheCheckFindsIt) {
  const std::string night = downloads().file(0);
  ASSERT_EQ(ringtool({"archive", "add", night, "--archive", path}).exitCode, 0);
  // The hash stands in the file twice, in the table's row and in the index. Starting the search at
  // the index's page damages the index alone, so a lookup through it misses a download that the
  // table still holds.
  flipBytesOf(path, queryText(path, "SELECT sha256 FROM downloads"), hashIndexPage(path));
  const ProcessResult again = ringtool({"archive", "add", night, "--archive", path});
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_THAT(again.output, HasSubstr("already in the archive (download 1): nothing added"));
  // The table must be counted itself: without NOT INDEXED SQLite may count the entries of the
  // damaged index instead.
  EXPECT_EQ(queryText(path, "SELECT count(*) FROM downloads NOT INDEXED"), "1");
  const ProcessResult check = ringtool({"archive", "check", "--archive", path});
  EXPECT_EQ(check.exitCode, 3);
  EXPECT_THAT(check.errors, HasSubstr("ringtool: " + path + ": SQLite's integrity check: "));
  EXPECT_THAT(check.errors, HasSubstr("ringtool: the archive " + path + " is damaged: "));
  EXPECT_EQ(check.output, "");
}

TEST_F(RingtoolArchive, AFlippedPageOfAKeptDownloadIsFoundWhenTheDownloadIsUsed) {
  const std::string night = downloads().file(0);
  ASSERT_EQ(ringtool({"archive", "add", night, "--archive", path}).exitCode, 0);
  // A piece of 64 bytes from the middle of the history file finds the place where the archive
  // keeps that download's content; 16 of them are changed, and the stored hash is left alone.
  flipBytesOf(path, testsupport::readFile(night).substr(40000, 64));
  // Adding the same file again leads to the kept copy, whose bytes are then checked against their
  // hash. The run must report the damage instead of saying that the download is already there.
  const ProcessResult again = ringtool({"archive", "add", night, "--archive", path});
  EXPECT_EQ(again.exitCode, 3);
  EXPECT_EQ(again.errors,
            "ringtool: the archive " + path +
                " is damaged: the bytes kept of download 1 no longer match their SHA-256; it is "
                "left as it is\n");
  const ProcessResult check = ringtool({"archive", "check", "--archive", path});
  EXPECT_EQ(check.exitCode, 3);
  EXPECT_EQ(check.errors, "ringtool: " + path + ": download 1: its bytes no longer match their SHA-256\n" +
                              "ringtool: the archive " + path + " is damaged: 1 problem found\n");
}

TEST_F(RingtoolArchive, TheCheckComparesTheTimelineWithTheKeptDownloads) {
  // The blocks are changed with SQL, so the database stays sound for SQLite and the damage can be
  // found only by comparing the timeline with the downloads.
  ASSERT_EQ(ringtool({"archive", "add", downloads().file(0), "--archive", path}).exitCode, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Blocks of 180 slots of 7 bytes (held, then the record): the record at
  // position 7 changed, and positions 2728 and 2729, past the download's
  // end, marked as held.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE record_blocks SET slots = CAST(substr(slots, 1, 50) || x'010203040506' ||"
                         " substr(slots, 57) AS BLOB) WHERE block = 0;"
                         "UPDATE record_blocks SET slots = CAST(substr(slots, 1, 196) || x'01' ||"
                         " substr(slots, 198, 6) || x'01' || substr(slots, 205) AS BLOB) WHERE block = 15;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const ProcessResult check = ringtool({"archive", "check", "--archive", path});
  EXPECT_EQ(check.exitCode, 3);
  // The two kinds of damage are reported apart: the changed record as a difference from its
  // download, the two marked slots as a surplus in the segment, 2730 against 2728.
  EXPECT_EQ(check.errors,
            "ringtool: " + path +
                ": download 1: 1 of its 2728 records are missing or different in the timeline\n" +
                "ringtool: " + path + ": segment 1: 2730 records where its downloads give 2728\n" +
                "ringtool: the archive " + path + " is damaged: 2 problems found\n");
}

// ---------------------------------------------------------------------------
// Processes at once, and one killed in the middle of its import

// A reader of the archive that holds its read lock until released: a
// writer takes its write lock and writes its journal, but cannot commit.
class ReadLock {
 public:
  // BEGIN alone takes no lock in SQLite; the SELECT takes the read lock, and the open transaction
  // keeps it.
  explicit ReadLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN; SELECT count(*) FROM downloads;", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // A test that ends early at an ASSERT still lets go of the archive here, so that waiting
  // importers are not held up further.
  ~ReadLock() { release(); }
  // May be called again after a release: the null pointer marks the lock as gone, so the
  // destructor does nothing then.
  void release() {
    if (db == nullptr) return;
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    db = nullptr;
  }

 private:
  sqlite3* db = nullptr;
};

bool waitForFile(const std::string& path) {
  // Looks every 10 ms for up to 6000 rounds, about a minute. The file is looked for once more at
  // the end, so one that appears during the last sleep still counts.
  for (int i = 0; i < 6000 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(path);
}

// Importers that all start while a reader holds the archive each read it
// before any of them can write: each waits for the write lock from the start,
// so that none holds a read lock that the other's commit waits for.
TEST_F(RingtoolArchive, ImportsStartedTogetherUnderAReaderAllGoThrough) {
  // The archive exists before the reader locks it, so the importers compete for adding and not for
  // making it.
  ASSERT_EQ(ringtool({"archive", "add", downloads().file(0), "--archive", path}).exitCode, 0);
  ReadLock lock(path);
  std::vector<std::unique_ptr<testsupport::ChildProcess>> importers;
  for (unsigned shift : {1000u, 2000u, 3000u})
    importers.push_back(std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{RINGTOOL_PROGRAM, "archive", "add", downloads().file(shift), "--archive",
                                 path},
        dir.path(), environment()));
  // Time for the three to start and reach the lock. The test does not depend on all of them
  // getting there: a late one simply finds the reader gone.
  std::this_thread::sleep_for(500ms);
  lock.release();
  for (const auto& importer : importers) {
    const ProcessResult result = importer->finish(60s);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
  }
  archive::Archive store(path, archive::Archive::Access::READ);
  EXPECT_EQ(store.downloadCount(), 4);
}

// The reader keeps the import from committing, and the journal shows that its transaction has
// begun, so the kill falls between the two. Without the reader the import could be finished before
// it is killed.
TEST_F(RingtoolArchive, AnImportKilledWhileItWaitsToCommitLeavesTheArchiveAsItWas) {
  ASSERT_EQ(ringtool({"archive", "add", downloads().file(0), "--archive", path}).exitCode, 0);
  const std::string before = testsupport::readFile(path);
  {
    // The inner block ends the read lock after the child is dead; until then the import must not
    // be able to commit.
    ReadLock lock(path);
    testsupport::ChildProcess child(
        {RINGTOOL_PROGRAM, "archive", "add", downloads().file(1000), "--archive", path}, dir.path(),
        environment());
    // Its journal is there: the import's transaction has begun writing.
    ASSERT_TRUE(waitForFile(path + "-journal"));
    child.kill();
    EXPECT_EQ(child.finish(10s).exitCode, testsupport::KILLED_STATUS);
  }
  EXPECT_TRUE(fs::exists(path + "-journal"));  // left by the killed import, rolled back by the next one
  {
    // Opening the archive is what deals with the journal that is left. The block closes the
    // archive again before its bytes are compared.
    archive::Archive store(path, archive::Archive::Access::READ);
    EXPECT_EQ(store.downloadCount(), 1);
    EXPECT_EQ(store.segments().at(0).records, 2728);
  }
  EXPECT_EQ(testsupport::readFile(path), before);
  // The import that was killed can simply be repeated and gives its full 1000 records.
  const ProcessResult again = ringtool({"archive", "add", downloads().file(1000), "--archive", path});
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_THAT(again.output, HasSubstr(": 1000 new records stitched onto the timeline\n"));
}

// History files of a made-up night in the layout of the ring's, the ring's
// window moved on 100 records from each to the next.
std::vector<std::string> madeUpDownloads(const testsupport::TempDir& dir, unsigned count) {
  const std::vector<std::string> header = testsupport::readLines(downloads().file(0));
  std::mt19937 random(5);
  // Each window is 16373 bytes and starts 600 bytes, or 100 records, after the one before. With 30
  // files the last starts at 17400 and ends at 33773, inside the 34373 bytes made.
  std::vector<unsigned> night(16373 + 600 * count);
  for (unsigned& byte : night) byte = random() >> 24;
  std::vector<std::string> files;
  for (unsigned i = 0; i < count; ++i) {
    files.push_back(dir.file("made-up-" + std::to_string(i) + ".csv"));
    std::ofstream file(files.back(), std::ios::binary);
    // 100 records of 20 s are 2000 s, so time and bytes move together and neighbouring files can
    // be stitched.
    file << lineOneAt(FIRST_DOWNLOAD + 2000 * i) << '\n';
    for (std::size_t line = 1; line < 8; ++line) file << header.at(line) << '\n';
    for (std::size_t b = 600 * i; b < 600 * i + 16373; ++b) file << night[b] << '\n';
  }
  return files;
}

// Kills an import of 30 files after 10, 30 and so on up to 190 ms. Wherever that falls, each
// download must be in the archive with its records or not at all.
TEST_F(RingtoolArchive, AnImportKilledAnywhereLeavesOnlyWholeDownloads) {
  const std::vector<std::string> files = madeUpDownloads(dir, 30);
  for (unsigned run = 0; run < 10; ++run) {
    const std::string archivePath = dir.file("killed-" + std::to_string(run) + ".sqlite");
    std::vector<std::string> argv{RINGTOOL_PROGRAM, "archive", "add", "--archive", archivePath};
    argv.insert(argv.end(), files.begin(), files.end());
    testsupport::ChildProcess child(argv, dir.path(), environment());
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + 20 * run));
    child.kill();
    child.finish(10s);
    // A kill this early leaves nothing to check.
    if (!fs::exists(archivePath)) continue;  // killed before it made the archive
    archive::Archive store(archivePath, archive::Archive::Access::READ);
    const std::int64_t kept = store.downloadCount();
    const std::vector<archive::Segment> segments = store.segments();
    if (kept == 0) {
      EXPECT_TRUE(segments.empty()) << run;
      continue;
    }
    ASSERT_EQ(segments.size(), 1u) << run;
    // The first download gives 2728 records and each further one 100, so 3 kept downloads must
    // give 2928. A download stored without its records, or the reverse, would break this sum.
    EXPECT_EQ(segments[0].records, 2728 + 100 * (kept - 1)) << run << ": " << kept << " downloads kept";
  }
}

// The order is fixed by waiting: the second import starts once the journal shows that the first
// holds the write lock. The second then has to wait for a writer and not just for a reader.
TEST_F(RingtoolArchive, TwoProcessesAtOnceWaitForEachOther) {
  ASSERT_EQ(ringtool({"archive", "add", downloads().file(0), "--archive", path}).exitCode, 0);
  ReadLock lock(path);
  testsupport::ChildProcess first(
      {RINGTOOL_PROGRAM, "archive", "add", downloads().file(1000), "--archive", path}, dir.path(),
      environment());
  ASSERT_TRUE(waitForFile(path + "-journal"));
  testsupport::ChildProcess second(
      {RINGTOOL_PROGRAM, "archive", "add", downloads().file(2000), "--archive", path}, dir.path(),
      environment());
  std::this_thread::sleep_for(300ms);
  // A time of 0 asks without waiting whether the first has ended.
  EXPECT_FALSE(first.waitFor(0ms));  // both wait: the first for the reader, the second for the first
  lock.release();
  const ProcessResult one = first.finish(60s);
  const ProcessResult two = second.finish(60s);
  EXPECT_EQ(one.exitCode, 0) << one.errors;
  EXPECT_EQ(two.exitCode, 0) << two.errors;
  archive::Archive store(path, archive::Archive::Access::READ);
  EXPECT_EQ(store.downloadCount(), 3);
  ASSERT_EQ(store.segments().size(), 1u);
  // The downloads at shifts 0, 1000 and 2000 join to 4728 records, as when they are added in one
  // command.
  EXPECT_EQ(store.segments()[0].records, 4728);
}

}  // namespace

// Each process may find the archive not there, being made, or made: every
// one of them finds an archive of ours and keeps its download.
TEST_F(RingtoolArchive, EightProcessesMakingANewArchiveAtOnceKeepEveryDownload) {
  // The eight windows lie at most 700 records apart and so share at least 2028 with each other.
  // They can therefore be stitched in whatever order the processes get through.
  const std::vector<std::string> files = madeUpDownloads(dir, 8);
  for (unsigned run = 0; run < 20; ++run) {
    // The folder is new in each run as well, so the processes also meet while making it. Twenty
    // runs give the different timings a chance to occur.
    const std::string archivePath = dir.file("new-" + std::to_string(run) + "/archive.sqlite");
    std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
    for (const std::string& file : files)
      children.push_back(std::make_unique<testsupport::ChildProcess>(
          std::vector<std::string>{RINGTOOL_PROGRAM, "archive", "add", file, "--archive", archivePath},
          dir.path(), environment()));
    for (auto& child : children) {
      const ProcessResult result = child->finish(120s);
      EXPECT_EQ(result.exitCode, 0) << "run " << run << ": " << result.errors;
      EXPECT_THAT(result.output, HasSubstr(" into the archive " + archivePath + ": ")) << run;
    }
    archive::Archive store(archivePath, archive::Archive::Access::READ);
    EXPECT_EQ(store.downloadCount(), 8) << run;
    const std::vector<archive::Segment> segments = store.segments();
    ASSERT_EQ(segments.size(), 1u) << run;
    // The first window and seven steps of 100 records: 3428.
    EXPECT_EQ(segments[0].records, 2728 + 7 * 100) << run;
  }
}

// Rings of different seeds downloaded at once into one folder: history.csv
// holds one of them, the archive every one, each as its process received it.
// Not on Windows, which refuses to replace a history.csv that another
// download holds open.
#ifndef _WIN32
TEST_F(RingtoolArchive, DownloadsAtOnceInOneFolderAreEachKept) {
  for (const unsigned processes : {2u, 8u}) {
    for (unsigned run = 0; run < 20; ++run) {
      const std::string archivePath =
          dir.file("at-once-" + std::to_string(processes) + "-" + std::to_string(run) + ".sqlite");
      std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
      // A seed of its own for each process makes the downloads differ, so that a mix-up between
      // them can be noticed.
      for (unsigned seed = 1; seed <= processes; ++seed)
        children.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{RINGTOOL_PROGRAM, "history", "--archive", archivePath}, dir.path(),
            environment("history=night seed=" + std::to_string(seed))));
      for (auto& child : children) {
        const ProcessResult result = child->finish(120s);
        // A download that is kept apart is reported as a warning on the error output and the
        // others on the standard output, so both are searched.
        const std::string both = result.output + result.errors;
        EXPECT_EQ(result.exitCode, 0) << processes << " at once, run " << run << ": " << result.errors;
        EXPECT_THAT(both, HasSubstr("history.csv (2339 sections, 2728 records, downloaded ")) << run;
        // This message would mean that a process had archived the bytes of another's download, for
        // instance by reading back a history.csv replaced in the meantime.
        EXPECT_THAT(both, Not(HasSubstr("already in the archive"))) << processes << " at once, run " << run;
      }
      archive::Archive store(archivePath, archive::Archive::Access::READ);
      EXPECT_EQ(store.downloadCount(), processes) << processes << " at once, run " << run;
    }
  }
}
#endif

#ifdef PYTHON3
namespace {

// The heart rate, both fields, of made-up night k; no movement.
unsigned nightHeartRate(unsigned k) { return 48 + (k * 7) % 11; }

// Downloads of made-up nights, one a day at 07:00 UTC, each night of one
// heart rate; the energy bytes random, so that no two nights share records.
std::vector<std::string> madeUpNights(const testsupport::TempDir& dir, const std::vector<unsigned>& nights) {
  const std::vector<std::string> header = testsupport::readLines(downloads().file(0));
  std::mt19937 random(7);
  std::vector<std::string> files;
  for (unsigned k : nights) {
    files.push_back(dir.file("night-" + std::to_string(k) + ".csv"));
    std::ofstream file(files.back(), std::ios::binary);
    // Download k is made at 07:00 on the morning that ends night k, one day after download k - 1.
    file << lineOneAt(FIRST_DOWNLOAD + 86400 * k) << '\n';
    for (std::size_t line = 1; line < 8; ++line) file << header.at(line) << '\n';
    for (unsigned b = 0; b < 16373; ++b) {
      // 16373 % 6 is 5, so the field is (b + 1) % 6: byte 5 is field 0 of the first record. Fields
      // 0 and 1 are the heart rate, 2 and 3 the movement, 4 and 5 the energy.
      const unsigned field = (b + 6 - 16373 % 6) % 6;  // the 5 bytes before the first record are not decoded
      file << (field < 2 ? nightHeartRate(k) : field < 4 ? 0 : random() >> 24) << '\n';
    }
  }
  return files;
}

// The date of made-up night k.
std::string nightDate(unsigned k) {
  // A night carries the date of its evening, so the noon before it is taken, 19 hours before its
  // download. Night 17 is the one of 2027-01-10.
  const std::time_t noon = 1798113600 + 86400 * static_cast<std::time_t>(k);  // 2026-12-24T12:00:00Z
  std::tm tm{};
  gmtime_r(&noon, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Writes means and deviations with the two decimals of the table, so that they can be compared as
// text.
std::string twoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// The figures of 80 nights are worked out here a second time from the known heart rates and
// compared with the table, row by row. The three nights left out test how windows deal with
// missing dates.
TEST_F(RingtoolArchive, TheTrendOfEightyNightsAsACsvTable) {
  // Nights 0 to 82 but for 30 to 32: download k holds the night of 2026-12-24 + k.
  std::vector<unsigned> nights;
  for (unsigned k = 0; k < 83; ++k)
    if (k < 30 || k > 32) nights.push_back(k);
  std::vector<std::string> args = {"archive", "add", "--archive", path};
  const std::vector<std::string> files = madeUpNights(dir, nights);
  args.insert(args.end(), files.begin(), files.end());
  const ProcessResult added = ringtool(args);
  ASSERT_EQ(added.exitCode, 0) << added.errors;
  const ProcessResult table =
      ringtool({"nights", "--archive", path, "--format", "csv", "--output", "nights.csv"});
  ASSERT_EQ(table.exitCode, 0) << table.errors;
  // Python's csv module reads the table, so that it is checked with a parser other than ringtool's
  // own code. An empty field is printed as a dash, which keeps the columns apart when the lines
  // are compared.
  const ProcessResult read = testsupport::runProcess(
      {PYTHON3, "-c",
       "import csv, sys\n"
       "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
       "print(','.join(rows[0].keys()))\n"
       "for r in rows: print(r['night'], r['partial'], r['lowest_hr'], r['lowest_hr_7'] or '-', "
       "r['baseline_mean'] or '-', r['baseline_sd'] or '-')\n",
       dir.file("nights.csv")},
      dir.path(), "", 60s);
  ASSERT_EQ(read.exitCode, 0) << read.errors;
  std::vector<std::string> lines;
  std::istringstream text(read.output);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1 + nights.size());
  EXPECT_EQ(
      lines[0],
      "night,first,last,hours,partial,rest_start,rest_end,rest_hours,lowest_hr,lowest_hr_time,rest_mean_hr,"
      "hr_min,hr_median,hr_max,lowest_hr_7,baseline_mean,baseline_sd");
  for (std::size_t n = 0; n < nights.size(); ++n) {
    const unsigned k = nights[n];
    std::vector<double> week, base;
    for (unsigned other : nights) {
      // The week is night k and the six dates before it, whether or not they have data. The sums
      // are on the left side because k is unsigned and k - 6 would wrap around for the first
      // nights.
      if (other + 6 >= k && other <= k) week.push_back(nightHeartRate(other));
      // The baseline is the 60 dates from k - 66 to k - 7, so it ends before the week starts and
      // the two share no night.
      if (other + 66 >= k && other + 7 <= k) base.push_back(nightHeartRate(other));
    }
    const auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return sum / static_cast<double>(v.size());
    };
    // A mean needs 4 nights of the week. Night 2 has three and gets a dash; night 33 has 27, 28,
    // 29 and itself, with rates 50, 57, 53 and 48, and so gets 52.00.
    std::string expected = nightDate(k) + " false " + std::to_string(nightHeartRate(k)) + ".0 " +
                           (week.size() >= 4 ? twoDecimals(mean(week)) : "-") + " ";
    // The baseline needs 14 nights: night 19 has nights 0 to 12 before its week, 13 of them, and
    // gets dashes; night 20 is the first with figures.
    if (base.size() >= 14) {
      const double m = mean(base);
      double squares = 0;
      for (double x : base) squares += (x - m) * (x - m);
      // The deviation is that of a sample, divided by one less than the number of nights.
      expected +=
          twoDecimals(m) + " " + twoDecimals(std::sqrt(squares / static_cast<double>(base.size() - 1)));
    } else {
      expected += "- -";
    }
    EXPECT_EQ(lines[1 + n], expected);
  }

  // summary of a span gives the night's figures: the night of 2027-01-10 is night 17.
  const ProcessResult summary =
      ringtool({"summary", "--from", "2027-01-10T12:00", "--to", "2027-01-11T12:00", "--archive", path});
  ASSERT_EQ(summary.exitCode, 0) << summary.errors;
  EXPECT_THAT(summary.output,
              HasSubstr("\nlowest heart rate: " + std::to_string(nightHeartRate(17)) + ".0 "));
  EXPECT_THAT(summary.output,
              HasSubstr("\nrest period (estimated from movement): 2027-01-10T15:51:00.000+00:00 "
                        "to 2027-01-11T07:00:00.000+00:00 (15.15 hours), mean heart rate " +
                        std::to_string(nightHeartRate(17)) + ".0\n"));

  // The same nights drawn: a point a night, the 7-night mean in two lines and the baseline in two bands,
  // each broken by the three nights missing.
  const ProcessResult plot = ringtool(
      {"plot", "--nights", "--from", "2026-12-24", "--to", "2027-03-16", "--archive", path, "nights.svg"});
  ASSERT_EQ(plot.exitCode, 0) << plot.errors;
  const std::string svg = testsupport::readFile(dir.file("nights.svg"));
  // Counts the places where the text stands in the SVG; the colours below identify the kinds of
  // shapes drawn.
  const auto count = [&svg](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = svg.find(text); at != std::string::npos; at = svg.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("fill=\"#B2182B\""), nights.size());
  // The missing nights must split the baseline's band; one band would mean that it was drawn
  // across them.
  EXPECT_EQ(count("fill=\"#FDE0C8\""), 2u);
  // The closing bracket makes the title end there, so that text added after the dates would be
  // noticed.
  EXPECT_EQ(count("lowest heart rate per night, 2026-12-24 to 2027-03-16<"), 1u);
  EXPECT_EQ(count(">2027-01-14<"), 1u);
}
#endif
