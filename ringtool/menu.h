// ringtool's interactive menu: the operation of each key typed, on the open
// stick, until q or the end of input.
#pragma once

#include "commandline.h"

namespace ringtool {

// Prints the menu, then runs the operation of each key; status 1 when the
// stick refused a configuration step.
int menuSession(const CommandLine& line);

}  // namespace ringtool
