// ringtool: every operation of the ring, from the menu or as a command.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "commandline.h"

namespace ringtool {

// Runs ringtool with the arguments that follow the program name and gives
// its exit status.
int run(const std::vector<std::string>& args);

// Ends the online stream of GetOnlineDataContinuous from outside: once a stop
// is asked for (Ctrl-C, or a key with watchKeyboard), the end state 3 is
// written into currentState until the object is destroyed, which the caller
// does after the transaction has returned. One at a time.
class FollowStop {
 public:
  FollowStop();
  ~FollowStop();
  FollowStop(const FollowStop&) = delete;
  FollowStop& operator=(const FollowStop&) = delete;

  // Also stops at the first byte that arrives on standard input.
  static void watchKeyboard();

 private:
  std::thread enforcer;
};

}  // namespace ringtool
