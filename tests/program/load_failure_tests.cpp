// Why the ANT library could not be loaded: a library of the other processor
// width is named with the program to use instead; other failures add nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "libant.h"
#include "platform.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
const char* const libraryFileName = "ANT_DLL.dll";
#else
const char* const libraryFileName = "libANT_DLL.so";
#endif

// What follows the library's name for this program and the other width.
std::string otherWidthReason(const std::string& program) {
  return sizeof(void*) == 8
             ? " is a 32-bit library, which the 64-bit " + program + " cannot load: use the 32-bit " + program
             : " is a 64-bit library, which the 32-bit " + program + " cannot load: use the 64-bit " +
                   program;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A copy of the scripted library whose header says it was built for the
// other processor width.
void writeOtherWidthCopy(const std::string& path) {
  std::string image = testsupport::readFile(FAKEANT_COMPLETE);
#ifdef _WIN32
  // The machine field follows the "PE\0\0" signature, whose offset is at 0x3C.
  const auto byte = [&image](std::size_t at) { return std::size_t{static_cast<unsigned char>(image[at])}; };
  const std::size_t pe = byte(0x3C) | byte(0x3D) << 8;
  ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
  const unsigned machine = sizeof(void*) == 8 ? 0x014C : 0x8664;  // i386 : AMD64
  image[pe + 4] = static_cast<char>(machine & 0xFF);
  image[pe + 5] = static_cast<char>(machine >> 8);
#else
  ASSERT_EQ(image.compare(0, 4, "\177ELF"), 0);
  image[4] = sizeof(void*) == 8 ? 1 : 2;  // the class: ELFCLASS32 : ELFCLASS64
#endif
  writeFile(path, image);
}

struct ReasonCase {
  const char* name;
  std::function<void(const std::string& path)> makeLibrary;
  bool otherWidth;
};

std::ostream& operator<<(std::ostream& out, const ReasonCase& c) { return out << c.name; }

class LoadFailureReasonTest : public testing::TestWithParam<ReasonCase> {
 protected:
  void SetUp() override { ANT_UnLoad(); }
  void TearDown() override {
    ANT_UnLoad();
    platform::antLibraryName = defaultName;
  }
  const char* const defaultName = platform::antLibraryName;
};

TEST_P(LoadFailureReasonTest, NamesTheWidthOnlyForALibraryOfTheOtherWidth) {
  const testsupport::TempDir dir;
  const std::string library = dir.file(libraryFileName);
  GetParam().makeLibrary(library);
  platform::antLibraryName = library.c_str();
  ASSERT_FALSE(ANT_Load());
  EXPECT_EQ(ANT_LoadFailureReason("ringlink"),
            GetParam().otherWidth ? library + otherWidthReason("ringlink") : "");
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LoadFailureReasonTest,
    testing::Values(ReasonCase{"other_width", writeOtherWidthCopy, true},
                    ReasonCase{"same_width_lacking_an_entry_point",
                               [](const std::string& path) { fs::copy_file(FAKEANT_WITHOUT_NAP, path); },
                               false},
                    ReasonCase{"missing", [](const std::string&) {}, false},
                    ReasonCase{"not_a_library",
                               [](const std::string& path) { writeFile(path, "not a library\n"); }, false},
                    ReasonCase{"header_cut_short",
                               [](const std::string& path) {
                                 writeFile(path, testsupport::readFile(FAKEANT_COMPLETE).substr(0, 8));
                               },
                               false}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// Found by its bare file name beside the program, the library is named so.
TEST(LoadFailureTest, RingLinkBesideALibraryOfTheOtherWidthSaysWhichProgramToUse) {
  const testsupport::TempDir dir;
  const std::string program = dir.file(fs::path(RINGLINK_PROGRAM).filename().string());
  fs::copy_file(RINGLINK_PROGRAM, program);
  writeOtherWidthCopy(dir.file(libraryFileName));
  const testsupport::ProcessResult result = testsupport::runProcess({program}, dir.path(), "\n\n\n", 30s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "Failed to load ANT Library\n");
  EXPECT_EQ(result.errors, "ringlink: " + std::string(libraryFileName) + otherWidthReason("ringlink") + "\n");
}

}  // namespace
