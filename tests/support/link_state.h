// Puts the program's link state back as it is at program start.
#pragma once

// Resets every public link-state field to its value at program start.
void resetLinkState();
