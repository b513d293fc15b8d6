// Loading the ANT library and binding its entry points, against scripted
// libraries that the build makes complete or with one entry point missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "libant.h"
#include "other_width.h"
#include "platform.h"
#include "support/process.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

class BindingTest : public testing::Test {
 protected:
  void SetUp() override { ANT_UnLoad(); }
  void TearDown() override {
    ANT_UnLoad();
    platform::antLibraryName = defaultName;
  }
  const char* const defaultName = platform::antLibraryName;
};

struct LibraryCase {
  const char* library;
  bool loads;
  bool versionSupport;
};

std::ostream& operator<<(std::ostream& out, const LibraryCase& c) { return out << c.library; }

class LibraryVariantTest : public BindingTest, public testing::WithParamInterface<LibraryCase> {};

TEST_P(LibraryVariantTest, LoadsUnlessARequiredEntryPointIsMissing) {
  platform::antLibraryName = GetParam().library;
  EXPECT_EQ(ANT_Load(), GetParam().loads ? TRUE : FALSE);
  EXPECT_EQ(ANT_LibVersionSupport(), GetParam().versionSupport ? TRUE : FALSE);
}

INSTANTIATE_TEST_SUITE_P(Variants, LibraryVariantTest,
                         testing::Values(LibraryCase{FAKEANT_COMPLETE, true, true},
                                         LibraryCase{FAKEANT_WITHOUT_USBINFO, true, true},
                                         LibraryCase{FAKEANT_WITHOUT_USBPID, true, true},
                                         LibraryCase{FAKEANT_WITHOUT_LIBVERSION, true, false},
                                         // Left loaded after the failed lookup, so the version query is seen.
                                         LibraryCase{FAKEANT_WITHOUT_NAP, false, true},
                                         LibraryCase{"no-such-library-here", false, false}));

TEST_F(BindingTest, PointersReachTheLibrary) {
  testsupport::TempDir dir;
  const std::string log = dir.file("calls.log");
  const std::string settings = "log=" + log;
  testsupport::setEnvironmentVariable("FAKEANT", settings);
  platform::antLibraryName = FAKEANT_COMPLETE;
  ASSERT_TRUE(ANT_Load());
  EXPECT_TRUE(ANT_Init(5, 57600));
  ANT_Nap(12);
  EXPECT_EQ(testsupport::readLines(log), (std::vector<std::string>{"ANT_Init 5 57600", "ANT_Nap 12"}));
  testsupport::setEnvironmentVariable("FAKEANT", "");
}

TEST_F(BindingTest, SecondLoadReturnsAtOnce) {
  platform::antLibraryName = FAKEANT_COMPLETE;
  ASSERT_TRUE(ANT_Load());
  platform::antLibraryName = "no-such-library-here";
  EXPECT_TRUE(ANT_Load());
  EXPECT_NE(ANT_Nap, nullptr);
}

TEST_F(BindingTest, FailedLookupIsRetriedByTheNextLoad) {
  platform::antLibraryName = FAKEANT_WITHOUT_NAP;
  EXPECT_FALSE(ANT_Load());
  platform::antLibraryName = FAKEANT_COMPLETE;
  EXPECT_TRUE(ANT_Load());
}

TEST_F(BindingTest, UnloadReleasesTheLibrary) {
  EXPECT_FALSE(ANT_LibVersionSupport());
  platform::antLibraryName = FAKEANT_COMPLETE;
  ASSERT_TRUE(ANT_Load());
  EXPECT_TRUE(ANT_LibVersionSupport());
  ANT_UnLoad();
  EXPECT_FALSE(ANT_LibVersionSupport());
  ANT_UnLoad();
  EXPECT_FALSE(ANT_LibVersionSupport());
  platform::antLibraryName = "no-such-library-here";
  EXPECT_FALSE(ANT_Load());
}

struct ReasonCase {
  const char* name;
  std::function<void(const std::string& path)> makeLibrary;
  bool otherWidth;
};

std::ostream& operator<<(std::ostream& out, const ReasonCase& c) { return out << c.name; }

class LoadFailureReasonTest : public BindingTest, public testing::WithParamInterface<ReasonCase> {};

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The loader's message names the file; the width is named only for a
// library of the other width.
TEST_P(LoadFailureReasonTest, NamesTheWidthOnlyForALibraryOfTheOtherWidth) {
  const testsupport::TempDir dir;
  const std::string library = dir.file(fs::path(FAKEANT_COMPLETE).filename().string());
  GetParam().makeLibrary(library);
  platform::antLibraryName = library.c_str();
  ASSERT_FALSE(ANT_Load());
  const std::vector<std::string> reason = ANT_LoadFailureReason("ringlink");
  ASSERT_EQ(reason.size(), GetParam().otherWidth ? 2u : 1u) << testing::PrintToString(reason);
  EXPECT_THAT(reason.front(), HasSubstr(library));
  if (GetParam().otherWidth) {
    EXPECT_EQ(reason.back(), library + testsupport::otherWidthReason("ringlink"));
  }
}

TEST_F(BindingTest, LibraryLackingEntryPointsIsNamedWithThem) {
  const testsupport::TempDir dir;
  const std::string library = dir.file(fs::path(FAKEANT_WITHOUT_NAP).filename().string());
  fs::copy_file(FAKEANT_WITHOUT_NAP, library);
  platform::antLibraryName = library.c_str();
  ASSERT_FALSE(ANT_Load());
  EXPECT_THAT(ANT_LoadFailureReason("ringlink"),
              ElementsAre(HasSubstr(" lacks the entry points the program needs: ANT_Nap")));
}

// A library named without a folder is looked for by the loader, which says
// where.
TEST_F(BindingTest, LibraryNotFoundByItsNameSaysWhereItWasLookedFor) {
  platform::antLibraryName = "no-such-library-here";
  ASSERT_FALSE(ANT_Load());
  EXPECT_THAT(
      ANT_LoadFailureReason("ringlink"),
      ElementsAre(HasSubstr("no-such-library-here"), StartsWith("looked for no-such-library-here in ")));
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LoadFailureReasonTest,
    testing::Values(
        ReasonCase{"other_width",
                   [](const std::string& path) { testsupport::writeOtherWidthCopy(FAKEANT_COMPLETE, path); },
                   true},
        ReasonCase{"same_width_lacking_an_entry_point",
                   [](const std::string& path) { fs::copy_file(FAKEANT_WITHOUT_NAP, path); }, false},
        ReasonCase{"missing", [](const std::string&) {}, false},
        ReasonCase{"not_a_library", [](const std::string& path) { writeText(path, "not a library\n"); },
                   false},
        ReasonCase{"header_cut_short",
                   [](const std::string& path) {
                     writeText(path, testsupport::readFile(FAKEANT_COMPLETE).substr(0, 8));
                   },
                   false}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

}  // namespace
