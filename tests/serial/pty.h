// A pseudo-terminal standing in for a stick's serial device: the library
// opens the device side, the test holds the other.
#pragma once

#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

#include "antdefines.h"

class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The device file that the library opens.
  const std::string& devicePath() const { return devicePath_; }
  int master() const { return master_; }
  // Whatever arrives within the time, or until count bytes are in.
  std::vector<UCHAR> read(std::size_t count, std::chrono::milliseconds timeout);
  void write(const std::vector<UCHAR>& bytes);
  // The line settings that the device side was given last.
  termios lineSettings() const;
  // The device goes away: the library's side sees a hang-up.
  void hangUp();

 private:
  int master_ = -1;
  // Held open so that the master does not report a hang-up before the library opens the device.
  int device_ = -1;
  std::string devicePath_;
};
