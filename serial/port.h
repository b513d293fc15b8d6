// The way bytes go to the stick and come back: its serial device, or its USB
// bulk endpoints. The link reads on a thread of its own and writes on the
// caller's; each way is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "antdefines.h"

namespace antserial {

class StickPort {
 public:
  enum class Read { Bytes, Stopped, Lost };

  virtual ~StickPort() = default;
  // Waits for bytes from the stick and puts them in bytes; Stopped once
  // stopReading was called, Lost with error telling why the stick is gone.
  virtual Read read(std::vector<UCHAR>& bytes, std::string& error) = 0;
  // Makes a waiting read, and every one after it, return Stopped.
  virtual void stopReading() = 0;
  // Writes the bytes whole; false, with error telling why, when they did not all go.
  virtual bool write(const std::vector<UCHAR>& bytes, std::string& error) = 0;
  // Waits until everything written has left for the stick.
  virtual void drain() = 0;
  // "tty" or "usb", for the trace.
  virtual const char* kind() const = 0;
};

}  // namespace antserial
