// The serial ANT library loaded into the test process, its entry points
// looked up by name as the program looks them up.
#pragma once

#include "antentries.h"

struct SerialLibrary {
#define SERIAL_LIBRARY_POINTER(name, type, result, params, required) type name = nullptr;
  ANT_ENTRY_POINTS(SERIAL_LIBRARY_POINTER)
#undef SERIAL_LIBRARY_POINTER
  bool complete = false;  // every entry point was found
};

// Loaded once, on first use, and kept for the whole test run.
const SerialLibrary& serialLibrary();
