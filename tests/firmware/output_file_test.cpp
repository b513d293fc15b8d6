// Output files reach their target complete or not at all.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "firmware_files.h"

namespace fs = std::filesystem;

namespace {

class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(scratchPath("output"));
    fs::create_directories(folder);
  }

  std::vector<std::string> filesInFolder() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  }

  const std::string folder = scratchPath("output");
  const std::string target = (fs::path(folder) / "out.txt").string();
};

TEST_F(OutputFileTest, CompleteFileReplacesThePreviousOne) {
  writeScratchFile("output/out.txt", "previous\n");
  OutputFile file(target);
  ASSERT_NE(file.stream(), nullptr);
  std::fputs("new\n", file.stream());
  EXPECT_EQ(readTextFile(target), "previous\n") << "replaced before it was complete";
  EXPECT_EQ(filesInFolder().size(), 2u) << "the new file is written beside its target";
  EXPECT_TRUE(file.commit());
  EXPECT_EQ(readTextFile(target), "new\n");
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"out.txt"});
}

TEST_F(OutputFileTest, FileNotCommittedLeavesThePreviousOne) {
  writeScratchFile("output/out.txt", "previous\n");
  {
    OutputFile file(target);
    ASSERT_NE(file.stream(), nullptr);
    std::fputs("half", file.stream());
  }
  EXPECT_EQ(readTextFile(target), "previous\n");
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"out.txt"});
}

TEST_F(OutputFileTest, TwoWritersOfOneTargetLeaveOneCompleteFile) {
  OutputFile first(target);
  OutputFile second(target);
  ASSERT_NE(first.stream(), nullptr);
  ASSERT_NE(second.stream(), nullptr);
  std::fputs("first\n", first.stream());
  std::fputs("second\n", second.stream());
  EXPECT_TRUE(second.commit());
  EXPECT_TRUE(first.commit());
  EXPECT_EQ(readTextFile(target), "first\n");
  EXPECT_EQ(filesInFolder(), std::vector<std::string>{"out.txt"});
}

TEST_F(OutputFileTest, TargetsThatCannotBeCreated) {
  for (const std::string& bad : {folder, (fs::path(folder) / "missing" / "out.txt").string()}) {
    OutputFile file(bad);
    EXPECT_EQ(file.stream(), nullptr) << bad;
    EXPECT_FALSE(file.commit()) << bad;
    EXPECT_EQ(file.message().rfind("cannot create " + bad + ": ", 0), 0u) << file.message();
  }
  EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(OutputFileTest, TryingATargetTellsWhyAndLeavesNothing) {
  std::string message;
  EXPECT_TRUE(OutputFile::canBeMade(target, message));
  const std::string missing = (fs::path(folder) / "missing" / "out.txt").string();
  EXPECT_FALSE(OutputFile::canBeMade(missing, message));
  EXPECT_EQ(message.rfind("cannot create " + missing + ": ", 0), 0u) << message;
  EXPECT_TRUE(filesInFolder().empty());
}

volatile std::sig_atomic_t interruptsSeen = 0;
extern "C" void countInterrupt(int) { interruptsSeen = interruptsSeen + 1; }

// A signal that does not end the run, ignored or taken by a handler of the
// program's own, leaves the file to be written and stored.
TEST_F(OutputFileTest, SignalThatDoesNotEndTheRunKeepsTheFile) {
  for (void (*handler)(int) : {SIG_IGN, countInterrupt}) {
    interruptsSeen = 0;
    std::signal(SIGINT, handler);
    {
      OutputFile file(target);
      ASSERT_NE(file.stream(), nullptr);
      std::raise(SIGINT);
      std::fputs("new\n", file.stream());
      EXPECT_TRUE(file.commit()) << file.message();
    }
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), handler) << "the handling before was not put back";
    EXPECT_EQ(interruptsSeen, handler == SIG_IGN ? 0 : 1);
    EXPECT_EQ(readTextFile(target), "new\n");
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"out.txt"});
  }
}

#ifndef _WIN32
TEST_F(OutputFileTest, FullDeviceIsWrittenInPlaceAndFails) {
  OutputFile file("/dev/full");
  ASSERT_NE(file.stream(), nullptr);
  std::fputs("data\n", file.stream());
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(file.message(), "cannot write /dev/full: No space left on device");
}

TEST_F(OutputFileTest, LinkStaysAndItsFileIsReplaced) {
  writeScratchFile("output/real.txt", "previous\n");
  const std::string link = (fs::path(folder) / "link.txt").string();
  fs::create_symlink("real.txt", link);
  OutputFile file(link);
  ASSERT_NE(file.stream(), nullptr);
  std::fputs("new\n", file.stream());
  EXPECT_TRUE(file.commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readTextFile(link), "new\n");
}
#endif

}  // namespace
