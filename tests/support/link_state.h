// Puts the program's link state back as it is at program start.
#pragma once

// Resets every public link-state field to its value at program start, the
// firmware image and store included, and takes the messages so far as seen.
void resetLinkState();
// Empties the firmware image and the packet store.
void resetFirmwareImage();
