// The few operating-system services the program needs: loading a library
// and looking up its entry points, sleeping, and the local time of day.
#pragma once

namespace platform {

// File name under which the ANT library is looked for by the loader; tests
// point it at a library of their own.
extern const char* antLibraryName;

using LibraryHandle = void*;

// Loads a library by file name; null when it cannot be loaded.
LibraryHandle loadLibrary(const char* fileName);
// Address of an exported entry point; null when the library lacks it.
void* findEntryPoint(LibraryHandle library, const char* name);
void freeLibrary(LibraryHandle library);

void sleepMilliseconds(unsigned long ms);

struct LocalTime {
  int year, month, day, hour, minute, second, milliseconds;
};
LocalTime localTimeNow();

}  // namespace platform
