// What only the Windows program shows: text files stored with a carriage
// return and line feed after every line, the ANT library found by its file
// name beside the program and refused when of the other width, and the local
// time with milliseconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "HistoryLayout.h"
#include "support/process.h"

using testing::HasSubstr;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto RUN_LIMIT = 60s;
// Three keys: the two prompts and the one before the stick is closed.
const char* const KEYS = "\n\n\n";
// Fast enough that the whole history arrives in about a second.
const std::string FAST_RING = "speed=100";

// The text with every line end stored as on Windows.
std::string withCrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Empty when equal, otherwise where the two differ first.
std::string firstDifference(const std::string& actual, const std::string& expected) {
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  if (at == actual.size() && at == expected.size()) return "";
  const std::size_t from = at < 20 ? 0 : at - 20;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) +
         " (expected " + std::to_string(expected.size()) + "): got \"" + actual.substr(from, 40) +
         "\", expected \"" + expected.substr(from, 40) + "\"";
}

// Milliseconds on one scale for local times and file times.
ULONGLONG milliseconds(const FILETIME& time) {
  return (ULONGLONG{time.dwHighDateTime} << 32 | time.dwLowDateTime) / 10000;
}

ULONGLONG milliseconds(const SYSTEMTIME& time) {
  FILETIME asFileTime;
  SystemTimeToFileTime(&time, &asFileTime);
  return milliseconds(asFileTime);
}

SYSTEMTIME localTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

// Local time of the last write to the file.
ULONGLONG lastWrite(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes);
  FILETIME local;
  FileTimeToLocalFileTime(&attributes.ftLastWriteTime, &local);
  return milliseconds(local);
}

testsupport::ProcessResult runRingLink(const std::string& program, const std::string& workDir,
                                       const std::string& ringSettings = FAST_RING) {
  return testsupport::runProcess({program}, workDir, KEYS, RUN_LIMIT, {{"ANTSIM", ringSettings}});
}

struct LookupCase {
  const char* name;
  const char* libraryFileName;  // the library's name beside the program; null: none there
  bool loads;
};

std::ostream& operator<<(std::ostream& out, const LookupCase& c) { return out << c.name; }

class LibraryLookupTest : public testing::TestWithParam<LookupCase> {};

// ringlink runs from a folder of its own with the library, if any, beside it;
// the current folder is another one, holding nothing.
TEST_P(LibraryLookupTest, LibraryIsFoundByItsFileNameBesideTheProgram) {
  const testsupport::TempDir programDir;
  const testsupport::TempDir workDir;
  const std::string program = programDir.file("ringlink.exe");
  fs::copy_file(RINGLINK_PROGRAM, program);
  if (GetParam().libraryFileName) fs::copy_file(ANT_LIBRARY, programDir.file(GetParam().libraryFileName));

  const testsupport::ProcessResult result = runRingLink(program, workDir.path());
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  if (GetParam().loads) {
    EXPECT_THAT(result.output, HasSubstr("Data stored to file history.csv (100%)\n"));
    EXPECT_TRUE(fs::exists(workDir.file("history.csv")));
  } else {
    EXPECT_EQ(result.output, "Failed to load ANT Library\n");
    EXPECT_THAT(result.errors, HasSubstr("ringlink: looked for ANT_DLL.dll in the program's folder "));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LibraryLookupTest,
    testing::Values(LookupCase{"beside", "ANT_DLL.dll", true}, LookupCase{"missing", nullptr, false},
                    // The name MinGW gives a library by default is not the one looked for.
                    LookupCase{"mingw_name", "libANT_DLL.dll", false}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// The loader refuses a library of the other width; the programs say which
// program fits it.
TEST(OtherWidthLibraryTest, IsRefusedAsNotAnImageOfThisWidth) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(OTHER_WIDTH_LIBRARY), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_BAD_EXE_FORMAT});
}

// The line that names the library's width and the program to use.
std::string otherWidthLine(const std::string& program) {
#ifdef _WIN64
  return program + ": ANT_DLL.dll is a 32-bit library, which the 64-bit " + program +
         " cannot load: use the 32-bit " + program + "\n";
#else
  return program + ": ANT_DLL.dll is a 64-bit library, which the 32-bit " + program +
         " cannot load: use the 64-bit " + program + "\n";
#endif
}

struct OtherWidthCase {
  const char* name;
  const char* program;
  std::vector<std::string> arguments;
  int exitCode;
  const char* output;
  const char* errorsBefore;  // on standard error before the line on the width
};

std::ostream& operator<<(std::ostream& out, const OtherWidthCase& c) { return out << c.name; }

class OtherWidthTest : public testing::TestWithParam<OtherWidthCase> {};

TEST_P(OtherWidthTest, ProgramBesideALibraryOfTheOtherWidthSaysWhichProgramToUse) {
  const testsupport::TempDir programDir;
  const testsupport::TempDir workDir;
  const std::string program = programDir.file(fs::path(GetParam().program).filename().string());
  fs::copy_file(GetParam().program, program);
  fs::copy_file(OTHER_WIDTH_LIBRARY, programDir.file("ANT_DLL.dll"));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());

  const testsupport::ProcessResult result = testsupport::runProcess(argv, workDir.path(), KEYS, RUN_LIMIT);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, GetParam().exitCode);
  EXPECT_EQ(result.output, GetParam().output);
  // The loader's message and where it looked come between.
  EXPECT_THAT(result.errors, testing::StartsWith(GetParam().errorsBefore));
  EXPECT_THAT(result.errors, testing::EndsWith(otherWidthLine(GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, OtherWidthTest,
    testing::Values(OtherWidthCase{"ringlink", RINGLINK_PROGRAM, {}, 0, "Failed to load ANT Library\n", ""},
                    OtherWidthCase{"ringtool",
                                   RINGTOOL_PROGRAM,
                                   {"history"},
                                   5,
                                   "",
                                   "ringtool: Failed to load ANT Library (ANT_DLL.dll)\n"}),
    [](const testing::TestParamInfo<OtherWidthCase>& info) { return std::string(info.param.name); });

// One complete history run of the program beside the simulated library, with
// the ring's history dumped by the library for comparison.
class HistoryFileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    run = new Run;
    run->before = localTime();
    run->result =
        runRingLink(RINGLINK_PROGRAM, run->dir.path(), FAST_RING + " dump=" + run->dir.file("ring.txt"));
    run->after = localTime();
    run->file = testsupport::readFile(run->dir.file("history.csv"));
    run->written = lastWrite(run->dir.file("history.csv"));
    run->ringHistory = testsupport::readLines(run->dir.file("ring.txt"));
  }
  static void TearDownTestSuite() { delete run; }

  void SetUp() override {
    ASSERT_FALSE(run->result.timedOut);
    ASSERT_EQ(run->result.exitCode, 0) << run->result.output << run->result.errors;
    ASSERT_THAT(run->result.output, HasSubstr("Data stored to file history.csv (100%)\n"));
  }

  // The first line as stored, up to its line end.
  static std::string firstLine() { return run->file.substr(0, run->file.find("\r\n")); }

  struct Run {
    testsupport::TempDir dir;
    SYSTEMTIME before, after;
    testsupport::ProcessResult result;
    std::string file;
    ULONGLONG written;
    std::vector<std::string> ringHistory;  // one byte a line, the first sent first
  };
  static Run* run;
};

HistoryFileTest::Run* HistoryFileTest::run = nullptr;

TEST_F(HistoryFileTest, EveryLineEndsWithCarriageReturnAndLineFeed) {
  ASSERT_EQ(run->ringHistory.size(), 16373u);
  std::vector<std::string> lines{firstLine(), "saved 100% of data (about 909 minutes of HR history)",
                                 "starting valid data at 9, most recent value at the end"};
  lines.insert(lines.end(), std::begin(history_layout::FORMAT_LINES), std::end(history_layout::FORMAT_LINES));
  lines.insert(lines.end(), run->ringHistory.rbegin(), run->ringHistory.rend());
  EXPECT_EQ(firstDifference(run->file, withCrLf(lines)), "");
}

TEST_F(HistoryFileTest, FirstLineIsTheLocalTimeWithMilliseconds) {
  const std::string line = firstLine();
  const std::regex form(R"(\d\d-\d\d-\d{4} \(GG-MM-YYYY\) \d\d:\d\d:\d\d\.\d{3} \(HH:MM:SS\.MMM\))");
  ASSERT_TRUE(std::regex_match(line, form)) << line;
  SYSTEMTIME stamp{};
  std::sscanf(line.c_str(), "%hu-%hu-%hu (GG-MM-YYYY) %hu:%hu:%hu.%hu", &stamp.wDay, &stamp.wMonth,
              &stamp.wYear, &stamp.wHour, &stamp.wMinute, &stamp.wSecond, &stamp.wMilliseconds);
  const ULONGLONG time = milliseconds(stamp);
  EXPECT_LE(milliseconds(run->before), time) << line;
  EXPECT_LE(time, milliseconds(run->after)) << line;
  // The line is read right before the file is written: a time cut to whole
  // seconds would lie up to a second before the file's last write. The file
  // system stamps that write from a coarser clock, a few milliseconds behind.
  const ULONGLONG apart = run->written > time ? run->written - time : time - run->written;
  EXPECT_LT(apart, 500u) << line;
}

// ringtool's online command logs 50 online data messages.
TEST(OnlineDataFileTest, EveryLineEndsWithCarriageReturnAndLineFeed) {
  const testsupport::TempDir dir;
  const testsupport::ProcessResult result = testsupport::runProcess(
      {RINGTOOL_PROGRAM, "online", "--verbose"}, dir.path(), "", RUN_LIMIT, {{"ANTSIM", FAST_RING}});
  ASSERT_FALSE(result.timedOut);
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;

  // Each message's bytes 0 and 1 appear on the console; they carry sample 1's
  // sensor value and pulse length.
  struct FirstSample {
    std::string sensor, pulseLength;
  };
  std::vector<FirstSample> firstSamples;
  const std::regex rawBytes(R"(low = (\d+)\nhigh = (\d+)\n)");
  for (std::sregex_iterator m(result.output.begin(), result.output.end(), rawBytes), end; m != end; ++m) {
    const unsigned low = std::stoul((*m)[1]), high = std::stoul((*m)[2]);
    firstSamples.push_back({std::to_string(low + 256 * (high & 0x03)), std::to_string(high & 0xFC)});
  }
  ASSERT_EQ(firstSamples.size(), 50u);

  const std::string file = testsupport::readFile(dir.file("online-data.csv"));
  const std::vector<std::string> lines = testsupport::readLines(dir.file("online-data.csv"));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(firstDifference(file, withCrLf(lines)), "");
  const std::regex sample(R"((\d+),(\d+),(\d+))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch values;
    ASSERT_TRUE(std::regex_match(lines[i], values, sample)) << "line " << i + 1 << ": " << lines[i];
    if (i % 2 == 1) continue;
    EXPECT_EQ(values[1], firstSamples[i / 2].sensor) << "line " << i + 1;
    EXPECT_EQ(values[3], firstSamples[i / 2].pulseLength) << "line " << i + 1;
  }
}

}  // namespace
