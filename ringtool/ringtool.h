// ringtool: every operation of the ring, from the menu or as a command.
#pragma once

#include <string>
#include <vector>

#include "commandline.h"

namespace ringtool {

// Runs ringtool with the arguments that follow the program name and gives
// its exit status.
int run(const std::vector<std::string>& args);

// Ends the online stream of GetOnlineDataContinuous from outside: Ctrl-C,
// or a key with watchKeyboard, raises the stop request that the
// transaction checks on every pass. One at a time.
class FollowStop {
 public:
  FollowStop();
  ~FollowStop();
  FollowStop(const FollowStop&) = delete;
  FollowStop& operator=(const FollowStop&) = delete;

  // Also stops at the first byte that arrives on standard input.
  static void watchKeyboard();
};

}  // namespace ringtool
