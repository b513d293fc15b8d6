// ringtool: every operation of the ring, from the menu or as a command.
#pragma once

#include <string>
#include <vector>

#include "antdefines.h"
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

// The operations on the ring, on the open stick, for the menu and the
// command table; each gives its exit status.
int historyOperation(const CommandLine& line);
int burstOperation(ULONG packets);
int onlineOperation(const CommandLine& line);
int followOperation(const CommandLine& line);
int stopOnlineOperation();
int setParametersOperation(const ParameterBytes& bytes);
int getParametersOperation();
int uploadOperation();

// The ring takes its commands on the wake-up settings. False when the
// stick refused a step: the operation ends with status 1.
bool prepareForCommands();
// Whether the ring's online data goes on after an operation of this run
// started it; its messages would feed any other transaction.
extern bool onlineStreaming;
// Whether a get-parameters of this run read the ring's parameters back:
// they are then the ones the menu's set-parameters sends on Enter.
extern bool parametersReadBack;

// The commands on a firmware file: upload opens the stick itself once the
// upload is confirmed; hex-dump and packets need none.
int uploadCommand(const CommandLine& line);
int hexDumpCommand(const CommandLine& line);
int packetsCommand(const CommandLine& line);

}  // namespace ringtool
