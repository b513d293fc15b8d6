// ringtool as a process against the scripted library: a configuration step
// that the stick refuses ends the operation with status 1, the stick closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
const char* const libraryFileName = "ANT_DLL.dll";
#else
const char* const libraryFileName = "libANT_DLL.so";
#endif

struct RefusalCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string input;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class RefusedStepTest : public testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    program = dir.file(fs::path(RINGTOOL_PROGRAM).filename().string());
    fs::copy_file(RINGTOOL_PROGRAM, program);
    fs::copy_file(FAKEANT_COMPLETE, dir.file(libraryFileName));
    fs::copy_file(fs::path(RINGTOOL_DATA) / "small.hex", dir.file("small.hex"));
  }

  testsupport::TempDir dir;
  std::string program;
};

TEST_P(RefusedStepTest, EndsWithStatusOneAfterClosingTheStick) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const testsupport::ProcessResult result =
      testsupport::runProcess(argv, dir.path(), GetParam().input, 30s,
                              {{"FAKEANT", "log=" + dir.file("calls.log") + " refuse=ANT_SetChannelId"}});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
  EXPECT_THAT(result.output, HasSubstr("Problem with the ANT stick, try unplug and plug it again!\n"));
  const std::vector<std::string> calls = testsupport::readLines(dir.file("calls.log"));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("ANT_SetChannelId 0 0 120 0", "ANT_Close"));
}

INSTANTIATE_TEST_SUITE_P(Operations, RefusedStepTest,
                         testing::Values(RefusalCase{"Menu", {}, "P\nq\n"},
                                         RefusalCase{"History", {"history"}, ""},
                                         RefusalCase{"Online", {"online"}, ""},
                                         RefusalCase{"StopOnline", {"stop-online"}, ""},
                                         RefusalCase{"SetParams", {"set-params", "0102030405060708"}, ""},
                                         RefusalCase{"GetParams", {"get-params"}, ""},
                                         RefusalCase{"Burst", {"burst", "--packets", "3"}, ""},
                                         RefusalCase{"Upload",
                                                     {"upload", "small.hex", "--bootloader-address", "0x100",
                                                      "--protect", "0x100:0x1ff", "--yes"},
                                                     ""}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
