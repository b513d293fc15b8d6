// ringtool export, summary and plot as processes: what they write, and the
// files they refuse.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "history_text.h"
#include "support/process.h"

using namespace std::chrono_literals;
using history_test::historyText;

namespace {

const std::map<std::string, std::string> PLUS_ONE = {{"TZ", "XXX-1"}};

// Binary mode keeps line ends as they are on disk, so comparisons see the exact bytes. A file that
// cannot be opened gives an empty string and no failure of its own; the caller's expectation has
// to catch that.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any content the file had. The temporary stream closes at the end of the statement, so
// the text is on disk before a child process is started.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A last line without a line end still counts, and a final line end adds no empty line: "a\nb" and
// "a\nb\n" both give two lines. Empty text gives none, which lets the tests compare line counts
// directly.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline cuts at the line feed only, so a CRLF line keeps its carriage return. Dropping it
    // lets one expected text serve both kinds of line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

// The folder is the child's working directory, so the tests pass bare names such as h.csv and find
// the same names in the messages. The default zone "XXX-1" follows the POSIX sign, where minus is
// east of Greenwich: it is UTC+1 without summer time, hence the +01:00 in the expected times. A
// caller that gives its own environment replaces this default and must repeat TZ.
testsupport::ProcessResult ringtool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& environment = PLUS_ONE) {
  std::vector<std::string> argv = {RINGTOOL_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::runProcess(argv, dir.path(), "", 60s, environment);
}

// 35 records: the first 20 with heart rates 70, the last 15 with 50; movement
// and energy give the record's number.
std::uint8_t twoLevels(unsigned k) {
  // 30 sections of 7 bytes are 210 valid bytes, and they lie at the end of the 16373 data bytes,
  // so the first is at k = 16163. The 30 must match the section count given to historyText; with
  // fewer sections the records would no longer start at number 0.
  const unsigned v = k - (16373 - 7 * 30);  // valid byte index
  const unsigned record = v / 6;
  // Bytes 0 and 1 of a record are its two heart rates, and the other four fall through to the
  // record number. Record 34 thus becomes 50, 50, 34, 34, 34, 34, in hexadecimal 32 32 22 22 22
  // 22.
  if (v % 6 < 2) return record < 20 ? 70 : 50;
  return static_cast<std::uint8_t>(record);
}

TEST(HistoryCommandsTest, ExportWritesCsvOrJsonLines) {
  testsupport::TempDir dir;
  // This input has CRLF line ends, so the test also shows that they do not disturb the parsing.
  writeFile(dir.file("h.csv"),
            historyText(30, twoLevels, "05-03-2014 (GG-MM-YYYY) 14:07:09.045 (HH:MM:SS.MMM)", "\r\n"));
  const testsupport::ProcessResult csv = ringtool(dir, {"export", "h.csv", "--output", "night.csv"});
  EXPECT_EQ(csv.exitCode, 0) << csv.errors;
  EXPECT_EQ(csv.output, "");
  const std::vector<std::string> rows = lines(readFile(dir.file("night.csv")));
  // 210 valid bytes make 35 records of 6, and the header is one more row. The first record is 34
  // steps of 20 seconds, or 11 min 20 s, before 14:07:09, which gives 13:55:49.
  ASSERT_EQ(rows.size(), 1u + 35);
  EXPECT_EQ(rows[0], "time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw");
  EXPECT_EQ(rows[1], "2014-03-05T13:55:49.045+01:00,70,70,0,0,0,0,0x464600000000");
  EXPECT_EQ(rows[35], "2014-03-05T14:07:09.045+01:00,50,50,34,34,34,34,0x323222222222");

  const testsupport::ProcessResult jsonl = ringtool(dir, {"export", "--format=jsonl", "h.csv"});
  EXPECT_EQ(jsonl.exitCode, 0) << jsonl.errors;
  const std::vector<std::string> objects = lines(jsonl.output);
  // JSON Lines has no header row, so the first record is at index 0 here and at index 1 in the
  // CSV.
  ASSERT_EQ(objects.size(), 35u);
  EXPECT_EQ(objects[0],
            "{\"time\":\"2014-03-05T13:55:49.045+01:00\",\"hr_1\":70,\"hr_2\":70,\"movement_1\":0,"
            "\"movement_2\":0,\"energy_1\":0,\"energy_2\":0,\"raw\":\"0x464600000000\"}");
  EXPECT_EQ(objects[34],
            "{\"time\":\"2014-03-05T14:07:09.045+01:00\",\"hr_1\":50,\"hr_2\":50,\"movement_1\":34,"
            "\"movement_2\":34,\"energy_1\":34,\"energy_2\":34,\"raw\":\"0x323222222222\"}");
}

// The notes go into the --notes file, in either format, and only there.
TEST(HistoryCommandsTest, NotesGoIntoTheNotesFileOnly) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), historyText(30, twoLevels));
  // Both rounds write to the same file "night", so the count in the second round also shows that
  // the earlier export was replaced and not appended to.
  for (const std::string format : {"csv", "jsonl"}) {
    const std::string notes = "notes-" + format + ".txt";
    const testsupport::ProcessResult result =
        ringtool(dir, {"export", "h.csv", "--format", format, "--notes", notes, "--output", "night"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(lines(readFile(dir.file("night"))).size(), (format == "csv" ? 1u : 0u) + 35) << format;
    const std::vector<std::string> noted = lines(readFile(dir.file(notes)));
    ASSERT_EQ(noted.size(), 6u);
    EXPECT_EQ(
        noted[0],
        "source: h.csv, downloaded 2014-03-05T14:07:09.045+01:00 (line 1), 30 of 2339 sections received "
        "(210 valid bytes)");
    EXPECT_EQ(noted[1], "35 records; 0 valid bytes left over by the cut, not decoded");
  }
  // The folder "missing" does not exist, so the notes file cannot be created. The export must then
  // fail as a whole: out.csv may not appear either.
  const testsupport::ProcessResult unwritable =
      ringtool(dir, {"export", "h.csv", "--notes", "missing/notes.txt", "--output", "out.csv"});
  EXPECT_EQ(unwritable.exitCode, 7);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the message is the system's reason, which differs between platforms and is left out of
  // the comparison.
  EXPECT_EQ(unwritable.errors.rfind("ringtool: cannot create missing/notes.txt: ", 0), 0u)
      << unwritable.errors;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
  // Without --notes the notes are dropped and not mixed into the records: neither their "source:"
  // line nor a '#' comment line may show up in the output.
  const testsupport::ProcessResult plain = ringtool(dir, {"export", "h.csv"});
  EXPECT_EQ(plain.exitCode, 0) << plain.errors;
  EXPECT_EQ(plain.output.find("source:"), std::string::npos);
  EXPECT_EQ(std::count(plain.output.begin(), plain.output.end(), '#'), 0);
}

#ifdef PYTHON3
// Records whose raw bytes were all digits (4551...), or a number with an
// exponent (4e50...), as 12 bare hexadecimal digits.
std::uint8_t digitLike(unsigned k) {
  static const std::uint8_t RECORDS[2][6] = {{0x45, 0x51, 0, 0, 0, 0}, {0x4e, 0x50, 2, 3, 2, 1}};
  // Six sections give 42 valid bytes from k = 16331 on, which is 7 records. The two patterns
  // alternate, so records 0, 2, 4 and 6 are 4551..., and the first and last record look the same
  // to the reader.
  const unsigned v = k - (16373 - 7 * 6);  // valid byte index
  return RECORDS[v / 6 % 2][v % 6];
}

// What read_export.py prints of the FORMAT export of h.csv in dir, with the
// --notes file also given when notes.
testsupport::ProcessResult readByPython(const testsupport::TempDir& dir, const std::string& format,
                                        bool notes) {
  // The output name depends on the format, so the later jsonl rounds leave out.csv in place for
  // the check at the end of the test.
  std::vector<std::string> args = {"export", "h.csv", "--format", format, "--output", "out." + format};
  if (notes) args.insert(args.end(), {"--notes", "notes.txt"});
  const testsupport::ProcessResult exported = ringtool(dir, args);
  // This only records a failure and goes on, because a fatal assertion needs a function that
  // returns void. The Python script then runs on whatever the export left behind.
  EXPECT_EQ(exported.exitCode, 0) << exported.errors;
  return testsupport::runProcess({PYTHON3, READ_EXPORT_PY, format, "out." + format}, dir.path(), "", 60s);
}

// Shows what a common reader makes of the exports. Python's csv module gives text for each field,
// so 69 arrives as "69", while json gives numbers; the 0x prefix keeps raw as text in both, even
// where its digits alone would pass for a number.
TEST(HistoryCommandsTest, ExportsReadByPythonsCsvAndJsonGiveTheHeaderFirstAndRawAsText) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), historyText(6, digitLike));
  struct Case {
    std::string format;
    std::vector<std::string> read;
  };
  const Case cases[] = {
      {"csv",
       {"header [\"time\", \"hr_1\", \"hr_2\", \"movement_1\", \"movement_2\", \"energy_1\", \"energy_2\", "
        "\"raw\"]",
        "records 7",
        "first [\"2014-03-05T14:05:09.045+01:00\", \"69\", \"81\", \"0\", \"0\", \"0\", \"0\", "
        "\"0x455100000000\"]",
        "last [\"2014-03-05T14:07:09.045+01:00\", \"69\", \"81\", \"0\", \"0\", \"0\", \"0\", "
        "\"0x455100000000\"]"}},
      {"jsonl",
       {"header [\"time\", \"hr_1\", \"hr_2\", \"movement_1\", \"movement_2\", \"energy_1\", \"energy_2\", "
        "\"raw\"]",
        "records 7",
        "first {\"time\": \"2014-03-05T14:05:09.045+01:00\", \"hr_1\": 69, \"hr_2\": 81, \"movement_1\": 0, "
        "\"movement_2\": 0, \"energy_1\": 0, \"energy_2\": 0, \"raw\": \"0x455100000000\"}",
        "last {\"time\": \"2014-03-05T14:07:09.045+01:00\", \"hr_1\": 69, \"hr_2\": 81, \"movement_1\": 0, "
        "\"movement_2\": 0, \"energy_1\": 0, \"energy_2\": 0, \"raw\": \"0x455100000000\"}"}},
  };
  for (const Case& c : cases) {
    for (const bool notes : {false, true}) {
      // Clears the notes of an earlier round; otherwise the existence check would find the old
      // file in a round without --notes.
      std::filesystem::remove(dir.file("notes.txt"));
      const testsupport::ProcessResult read = readByPython(dir, c.format, notes);
      EXPECT_EQ(read.exitCode, 0) << c.format << ": " << read.errors;
      // The expected lines are the same with and without --notes, so writing the notes must not
      // change the export.
      EXPECT_EQ(lines(read.output), c.read) << c.format;
      EXPECT_EQ(std::filesystem::exists(dir.file("notes.txt")), notes) << c.format;
    }
  }
  // The second record, the one whose bytes look like 4e5002030201, in the CSV.
  EXPECT_EQ(lines(readFile(dir.file("out.csv"))).at(2),
            "2014-03-05T14:05:29.045+01:00,78,80,2,3,2,1,0x4e5002030201");
}
#endif

TEST(HistoryCommandsTest, SummaryGivesSpanHeartRatesLowestHeartRateAndRestPeriod) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), historyText(30, twoLevels));
  const testsupport::ProcessResult result = ringtool(dir, {"summary", "h.csv"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  // The 35 records span 680 seconds, or 0.19 hours. Of the 70 heart rates 40 are 70 and 30 are 50,
  // so the median is 70. Five minutes are 15 records, and the only 15 in a row that hold nothing
  // but 50 are the last ones, from record 20 at 13:55:49 + 400 s = 14:02:29. The rest period
  // covers epochs 0 and 1, of three records each, and ends where epoch 2 begins, 120 seconds after
  // the start.
  EXPECT_EQ(lines(result.output),
            (std::vector<std::string>{
                "h.csv: 35 records from 2014-03-05T13:55:49.045+01:00 to 2014-03-05T14:07:09.045+01:00 (0.19 "
                "hours)",
                "heart rate (hr_1 and hr_2, 70 valid values): minimum 50, median 70, maximum 70",
                "lowest heart rate: 50.0 (lowest 5-minute mean, from 2014-03-05T14:02:29.045+01:00 to "
                "2014-03-05T14:07:09.045+01:00)",
                // Epoch movements 6, 24, 42, 60, 78 ...: D of epoch 0 is 0.00005 x (230 x 6 + 74 x 24 +
                // 67 x 42) = 0.2985, of epoch 1 0.6552, of epoch 2 1.0749.
                "rest period (estimated from movement): 2014-03-05T13:55:49.045+01:00 to "
                "2014-03-05T13:57:49.045+01:00 (0.03 hours), mean heart rate 70.0"}));
}

// A history without received sections is valid: export still succeeds and writes its header, the
// notes keep their six lines, and summary says in one line that there are no records.
TEST(HistoryCommandsTest, NoSectionsGiveNoRecordsAndANote) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), historyText(0));
  const testsupport::ProcessResult result = ringtool(dir, {"export", "h.csv", "--notes", "notes.txt"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(lines(result.output),
            (std::vector<std::string>{"time,hr_1,hr_2,movement_1,movement_2,energy_1,energy_2,raw"}));
  const std::vector<std::string> notes = lines(readFile(dir.file("notes.txt")));
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(notes[1], "no sections received: no records");
  EXPECT_EQ(lines(ringtool(dir, {"summary", "h.csv"}).output),
            (std::vector<std::string>{"h.csv: no records"}));
}

TEST(HistoryCommandsTest, FileThatIsNoHistoryIsRefusedWithStatus3AndOneLine) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), history_test::withLine(historyText(1000), 4000, "300"));
  // An earlier output with known content: a refused input must leave it untouched, so the input
  // has to be checked before the output is replaced.
  writeFile(dir.file("night.csv"), "before");
  // The first list names its type so that the compiler can deduce the element type of the loop;
  // the second is then converted to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "h.csv", "--output", "night.csv"}, {"summary", "h.csv"}}) {
    const testsupport::ProcessResult result = ringtool(dir, args);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.errors, "ringtool: h.csv: line 4000: not a byte from 0 to 255: '300'\n");
    EXPECT_EQ(result.output, "");
  }
  EXPECT_EQ(readFile(dir.file("night.csv")), "before");
  // A file that is not there gets the same status as one with bad content. Only the start of the
  // message is compared, since the system's reason follows it.
  const testsupport::ProcessResult missing = ringtool(dir, {"summary", "none.csv"});
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_EQ(missing.errors.rfind("ringtool: none.csv: cannot be opened: ", 0), 0u) << missing.errors;
}

#ifndef _WIN32
// What is no regular file, or far too large, is refused at once with one line,
// before anything is read from it.
TEST(HistoryCommandsTest, InputsThatAreNoRegularFileOrTooLargeAreRefusedWithStatus3) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.file("adir"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);  // no writer: an open that waits blocks for ever
  // The message speaks of a device, so the check has to follow the link to its target. Reading
  // /dev/zero would never reach an end.
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.csv"));
  // 1,048,577 bytes, one more than 1 MiB, so this is the smallest size that must be refused.
  writeFile(dir.file("large.csv"), std::string((1 << 20) + 1, '1'));
  struct Case {
    std::string file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"adir", "ringtool: adir: a folder, not a history file\n"},
      {"fifo", "ringtool: fifo: a FIFO, not a history file\n"},
      {"zero.csv", "ringtool: zero.csv: a device, not a history file\n"},
      {"large.csv", "ringtool: large.csv: larger than 1 MiB, far more than a history file holds\n"},
  };
  // The commands without their input file, which the loop below puts in place. They are copied for
  // each case because the loop changes them.
  std::vector<std::vector<std::string>> commands = {{"export"}, {"summary"}, {"plot", "OUT.svg"}};
  commands.push_back({"archive", "add", "--archive", "a.sqlite"});
  for (const Case& c : cases)
    for (std::vector<std::string> args : commands) {
      // The input goes after the command word, or after both words of "archive add": "plot
      // OUT.svg" becomes "plot adir OUT.svg". This must come before the program name is inserted,
      // because it tests args[0]; afterwards the command word is args[1], as the messages use it.
      args.insert(args.begin() + (args[0] == "archive" ? 2 : 1), c.file);
      args.insert(args.begin(), RINGTOOL_PROGRAM);
      // Calls runProcess directly for a limit of 10 seconds in place of ringtool()'s 60. A command
      // that waits on the FIFO or reads the device without end then fails soon, through timedOut.
      const testsupport::ProcessResult result = testsupport::runProcess(args, dir.path(), "", 10s, PLUS_ONE);
      EXPECT_FALSE(result.timedOut) << args[1] << " " << c.file;
      EXPECT_EQ(result.exitCode, 3) << args[1] << " " << c.file;
      EXPECT_EQ(result.errors, c.error) << args[1];
    }
}
#endif

// No h.csv is created here, yet the status is 2 and not 3: the options are checked before the
// input is opened. Moving the checks behind the reading would turn these cases into "cannot be
// opened".
TEST(HistoryCommandsTest, UsageErrors) {
  testsupport::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"export"},
       "ringtool: export needs a HISTORY file, or --from TIME and --to TIME for the archive's records\n"},
      {{"export", "h.csv", "--format", "xml"}, "ringtool: --format needs csv or jsonl, not 'xml'\n"},
      {{"export", "h.csv", "--notes", "n.csv", "--output", "n.csv"},
       "ringtool: --notes needs a file of its own, not the --output file\n"},
      {{"summary", "h.csv", "--notes", "n.txt"}, "ringtool: --notes is not an option of summary\n"},
      {{"summary", "h.csv", "--format", "csv"}, "ringtool: --format is not an option of summary\n"},
      {{"plot", "h.csv", "night.pdf"},
       "ringtool: plot writes SVG or PNG: OUT must end in .svg or .png, not 'night.pdf'\n"},
      {{"plot", "h.csv", "n.png", "--size", "640"},
       "ringtool: --size needs WIDTHxHEIGHT in pixels, 200x150 to 10000x10000, not '640'\n"},
  };
  for (const Case& c : cases) {
    const testsupport::ProcessResult result = ringtool(dir, c.args);
    EXPECT_EQ(result.exitCode, 2);
    // The hint line belongs to each usage error, so the table holds only the part that differs.
    EXPECT_EQ(result.errors, c.error + "Try 'ringtool --help' for more information.\n");
  }
}

// Files are compared by what they refer to and not by their spelling: "./h.csv" and a symbolic
// link to h.csv both count as h.csv. The check also has to work for files that do not exist yet,
// such as n.csv and ./n.csv, and for the default outputs online-data.csv and history.csv, which
// the command line does not name.
TEST(HistoryCommandsTest, AFileThatWouldBeReadAndWrittenOrWrittenTwiceIsAUsageError) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), historyText(30));
#ifndef _WIN32
  std::filesystem::create_symlink("h.csv", dir.file("link.csv"));
  // The link has an .svg name so that plot accepts the extension and reaches the comparison of the
  // files.
  std::filesystem::create_symlink("h.csv", dir.file("night.svg"));
#endif
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"export", "h.csv", "--output", "h.csv"}, "the input h.csv and --output h.csv"},
#ifndef _WIN32
      {{"export", "h.csv", "--output", "link.csv"}, "the input h.csv and --output link.csv"},
      {{"plot", "h.csv", "night.svg"}, "the input h.csv and the output night.svg"},
#endif
      {{"export", "h.csv", "--output", "./h.csv"}, "the input h.csv and --output ./h.csv"},
      {{"export", "h.csv", "--output", "n.csv", "--notes", "./n.csv"}, "--output n.csv and --notes ./n.csv"},
      {{"online", "--record", "s.csv", "--output", "s.csv"}, "the output s.csv and --record s.csv"},
      {{"online", "--record", "online-data.csv"}, "the output online-data.csv and --record online-data.csv"},
      {{"history", "--log", "history.csv", "--no-archive"}, "the output history.csv and --log history.csv"},
      {{"archive", "add", "h.csv", "--archive", "./h.csv"}, "the input h.csv and --archive ./h.csv"},
      {{"history", "--output", "a.csv", "--archive", "a.csv"}, "the output a.csv and --archive a.csv"},
  };
  for (const Case& c : cases) {
    const testsupport::ProcessResult result = ringtool(dir, c.args);
    EXPECT_EQ(result.exitCode, 2) << c.args[0];
    EXPECT_EQ(result.errors, "ringtool: " + c.error +
                                 " are one file: each output needs a file of its own\n"
                                 "Try 'ringtool --help' for more information.\n");
    EXPECT_EQ(result.output, "");
  }
  // None of the refused commands may have touched the input. historyText gives the same text for
  // the same arguments, so it can serve as the reference.
  EXPECT_EQ(readFile(dir.file("h.csv")), historyText(30));
  // The counterpart to the refusals: an output that really is another file is accepted.
  EXPECT_EQ(ringtool(dir, {"export", "h.csv", "--output", "h2.csv"}).exitCode, 0);
}

TEST(HistoryCommandsTest, HelpDefinesTheLowestHeartRate) {
  testsupport::TempDir dir;
  const testsupport::ProcessResult help = ringtool(dir, {"summary", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(
      help.output.find("the lowest mean of the valid heart-rate values of both fields, pooled, over 15"),
      std::string::npos)
      << help.output;
  const testsupport::ProcessResult all = ringtool(dir, {"--help"});
  // Or the archive's records of a span in place of HISTORY.
  EXPECT_NE(all.output.find("ringtool export [HISTORY] [--output FILE] [--format FORMAT]"),
            std::string::npos);
#ifdef _WIN32
  EXPECT_NE(all.output.find("The Windows programs draw SVG only"), std::string::npos) << all.output;
#endif
  EXPECT_NE(all.output.find("ringtool plot [HISTORY] OUT [--size WIDTHxHEIGHT]"), std::string::npos);
}

#ifndef _WIN32
// A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type, so
// the width is at offset 16 and the height at 20, both big-endian. A width of 640 is 00 00 02 80,
// that is 2 x 256 + 128.
std::pair<unsigned, unsigned> pngSize(const std::string& png) {
  auto word = [&](std::size_t at) {
    unsigned value = 0;
    // The cast keeps a byte such as 0x80 from being extended as a negative number. at() throws
    // when the text is too short, for instance empty because no picture was written, so the test
    // fails and does not read past the end.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png.at(at + i));
    return value;
  };
  return {word(16), word(20)};
}

TEST(HistoryCommandsTest, PlotWritesSvgOrPngByTheExtension) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), historyText(2339));
  const testsupport::ProcessResult svg = ringtool(dir, {"plot", "h.csv", "night.svg"});
  EXPECT_EQ(svg.exitCode, 0) << svg.errors;
  // xmllint with --noout only parses, so this proves that the SVG is well-formed XML, not what it
  // shows.
  const testsupport::ProcessResult check =
      testsupport::runProcess({XMLLINT, "--noout", dir.file("night.svg")}, dir.path(), "", 60s);
  EXPECT_EQ(check.exitCode, 0) << check.errors;
  // The extension in capitals shows that its case does not matter, and the picture must have
  // exactly the size asked for.
  const testsupport::ProcessResult png = ringtool(dir, {"plot", "h.csv", "night.PNG", "--size", "640x480"});
  EXPECT_EQ(png.exitCode, 0) << png.errors;
  EXPECT_EQ(pngSize(readFile(dir.file("night.PNG"))), std::make_pair(640u, 480u));
}

TEST(HistoryCommandsTest, PlotFailuresLeaveNoFile) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), historyText(2339));
  writeFile(dir.file("empty.csv"), historyText(0));
  // Nothing to draw is a matter of the input and gives status 3, whereas the driver and folder
  // failures below give 7.
  const testsupport::ProcessResult empty = ringtool(dir, {"plot", "empty.csv", "night.svg"});
  EXPECT_EQ(empty.exitCode, 3);
  EXPECT_EQ(empty.errors, "ringtool: empty.csv: no records to draw (0 sections received)\n");
  // PLplot loads its drivers from a folder: one without the PNG driver, and
  // one without any.
  testsupport::TempDir svgOnly, none;
  // The copied folder offers the SVG driver alone, so the PNG request finds a working PLplot that
  // lacks just the driver it needs.
  for (const char* file : {"svg.driver_info", "svg.so"})
    std::filesystem::copy_file(std::string(PLPLOT_DRIVER_DIR) + "/" + file, svgOnly.file(file));
  // TZ is given again because this map takes the place of the default one.
  const testsupport::ProcessResult noDriver =
      ringtool(dir, {"plot", "h.csv", "night.png"}, {{"PLPLOT_DRV_DIR", svgOnly.path()}, {"TZ", "XXX-1"}});
  EXPECT_EQ(noDriver.exitCode, 7);
  EXPECT_EQ(noDriver.errors,
            "ringtool: night.png: PLplot has no PNG driver (pngcairo, Debian package plplot-driver-cairo)\n");
  const testsupport::ProcessResult noDrivers =
      ringtool(dir, {"plot", "h.csv", "night.svg"}, {{"PLPLOT_DRV_DIR", none.path()}, {"TZ", "XXX-1"}});
  EXPECT_EQ(noDrivers.exitCode, 7);
  EXPECT_NE(noDrivers.errors.find("No device drivers found"), std::string::npos) << noDrivers.errors;
  const testsupport::ProcessResult noFolder = ringtool(dir, {"plot", "h.csv", "no/night.svg"});
  EXPECT_EQ(noFolder.exitCode, 7);
  EXPECT_EQ(noFolder.errors.rfind("ringtool: cannot create no/night.svg: ", 0), 0u) << noFolder.errors;
  // Nothing written, no temporary file left.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no fixed order. The two driver folders are temporary
  // folders of their own and do not appear in this list.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"empty.csv", "h.csv"}));
}
#endif

#ifdef _WIN32
// The Windows programs draw with PLplot's svg driver alone, its files beside them.
TEST(HistoryCommandsTest, TheWindowsPlotIsAnSvgOfTheThreePanelsAndAPngIsRefused) {
  testsupport::TempDir dir;
  writeFile(dir.file("h.csv"), historyText(2339));
  const testsupport::ProcessResult svg = ringtool(dir, {"plot", "h.csv", "night.svg"});
  EXPECT_EQ(svg.exitCode, 0) << svg.errors;
  EXPECT_EQ(svg.errors, "");
  const std::string picture = readFile(dir.file("night.svg"));
  // The XML declaration at the start and the closing tag show that the picture was written from
  // beginning to end.
  EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
  EXPECT_NE(picture.find("</svg>"), std::string::npos);
  // The angle brackets around each heading make the match cover the whole text of an element, so a
  // longer or shorter heading fails.
  for (const char* heading :
       {">heart rate (beats/min), two per record<", ">movement (ring's units), two per record<",
        ">energy (ring's units), two per record<"})
    EXPECT_NE(picture.find(heading), std::string::npos) << heading;
  // Six colours go with three panels of two values per record; a curve that was left out would
  // leave its colour missing.
  for (const char* stroke : {"#B2182B", "#2166AC", "#1B7837", "#762A83", "#8C510A", "#01665E"})
    EXPECT_NE(picture.find(std::string("stroke=\"") + stroke + "\""), std::string::npos) << stroke;
  // A .png name is a valid argument, so this is no usage error with status 2: it fails with 7 when
  // the picture is to be drawn, and no file may be left.
  const testsupport::ProcessResult png = ringtool(dir, {"plot", "h.csv", "night.png"});
  EXPECT_EQ(png.exitCode, 7);
  EXPECT_EQ(png.errors,
            "ringtool: night.png: the Windows programs draw no PNG: write an SVG (OUT ending in .svg)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("night.png")));
}
#endif

}  // namespace
