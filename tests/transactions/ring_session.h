// A test fixture holding the simulated stick open, in a temporary working
// folder, with the channel on the settings on which the ring takes commands.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "antdefines.h"
#include "support/process.h"

class RingSession : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the simulated stick with the ANTSIM settings (a high speed factor
  // comes first) and configures the channel for commands.
  void start(const std::string& settings);
  // Runs a transaction with its calling convention and returns what it printed.
  std::string run(UCHAR selector, void (*transaction)());
  void closeStick();
  std::vector<std::string> fileLinesOf(const std::string& name) const;
  std::string path(const std::string& name) const { return dir.file(name); }

 private:
  testsupport::ScopedWorkingDir dir;
  bool opened = false;
};
