// history.csv from a download that ended while the ring went on sending: the
// handler keeps taking sections after a gap, and the file still holds exactly
// the sections counted when the download ended.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "demo.h"
#include "fake_stick.h"
#include "support/process.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr int WAIT_MS = 5000;

UCHAR historyByte(unsigned section, unsigned b) { return static_cast<UCHAR>(0x40 + 7 * section + b); }

Message sectionMessage(unsigned section) {
  Message m{static_cast<UCHAR>(section)};
  for (unsigned b = 0; b < 7; ++b) m[b + 1] = historyByte(section, b);
  return m;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// history.csv is a pipe with the least room there is, so the download's
// writing waits for the ring thread to read it: what the ring sends before
// it reads arrives while the file is being written.
class HistoryFileTest : public testing::Test {
 protected:
  void SetUp() override {
    resetLinkState();
    ASSERT_EQ(mkfifo("history.csv", 0600), 0);
    reader = open("history.csv", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  }
  void TearDown() override {
    stick.stopRing();
    if (reader >= 0) close(reader);
    resetLinkState();
  }

  bool readable() {
    pollfd p{reader, POLLIN, 0};
    return poll(&p, 1, WAIT_MS) == 1;
  }

  // Everything written, up to the writer's close.
  std::string readToEnd() {
    std::string text;
    char chunk[4096];
    while (readable()) {
      const ssize_t n = read(reader, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    return text;
  }

  testsupport::ScopedWorkingDir dir;
  int reader = -1;
  FakeStick stick;
};

TEST_F(HistoryFileTest, HoldsTheSectionsCountedWhenTheDownloadEndedOnly) {
  constexpr unsigned counted = 5;
  std::string written;
  stick.runRing([&](FakeStick& s) {
    if (!s.broadcastUntilSent(1) || !FakeStick::waitForState(1)) return;
    s.transmitCompleted();
    if (!FakeStick::waitForState(3)) return;
    for (unsigned k = 0; k < counted; ++k) s.acknowledged(sectionMessage(k));
    s.acknowledged(sectionMessage(counted + 1));  // a gap ends the download
    if (!readable()) return;                      // the file is being written
    for (unsigned k = counted; k < counted + 3; ++k) s.acknowledged(sectionMessage(k));
    written = readToEnd();
  });
  globalState = OP_HISTORY;
  currentState = 0;
  CaptureStdout();
  GetHistory();
  GetCapturedStdout();
  stick.stopRing();

  EXPECT_EQ(numHistorySections.load(), counted + 3)
      << "the sections after the gap did not arrive during the writing";
  const std::vector<std::string> file = lines(written);
  ASSERT_EQ(file.size(), 8 + HISTORY_BYTES);
  EXPECT_EQ(file[2], "starting valid data at 16347, most recent value at the end");
  std::vector<std::string> expected;
  for (unsigned i = HISTORY_BYTES; i-- > 0;)
    expected.push_back(i < 7 * counted ? std::to_string(historyByte(i / 7, i % 7)) : "0");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 8))
      << "history.csv holds other bytes than the " << counted << " sections its header names";
}

}  // namespace

#endif
