// The few operating-system services the program needs: loading a library
// and looking up its entry points, sleeping, catching signals, and the local
// time of day.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace platform {

// File name under which the ANT library is looked for by the loader; tests
// point it at a library of their own.
extern const char* antLibraryName;

using LibraryHandle = void*;

// Loads a library by file name; null when it cannot be loaded.
LibraryHandle loadLibrary(const char* fileName);
// The loader's own message on the last loadLibrary that failed.
std::string loaderMessage();
// Where the loader looks for a library named without a folder, in its order.
std::string librarySearchPlaces();
// The file from which a loaded library came.
std::string libraryFile(LibraryHandle library);
// Address of an exported entry point; null when the library lacks it.
void* findEntryPoint(LibraryHandle library, const char* name);
void freeLibrary(LibraryHandle library);

// Processor width of this program in bits.
constexpr unsigned programWidth = 8 * sizeof(void*);
// Processor width in bits (32 or 64) that the library file was built for:
// the file named, or when the name has no folder the file of that name
// beside the program. 0 when there is no such file or its header is not
// one of this platform's libraries.
unsigned libraryWidth(const char* fileName);

void sleepMilliseconds(unsigned long ms);

using SignalHandler = void (*)(int);
// Installs the handler unless the signal is ignored, as SIGINT is for a
// program started in the background of a script: it then stays ignored.
// Returns the handling before, to be put back.
SignalHandler catchSignal(int signal, SignalHandler handler);

// The signals that end a run as Ctrl-C does: a termination request and a hang-up too.
#ifdef SIGHUP
inline constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
#else
inline constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM};
#endif

// The ending signals caught by one handler, and the handling each had before.
class EndingSignals {
 public:
  void catchAll(SignalHandler handler);
  // Puts the handling before back.
  void restore() const;
  // The handling signal had before catchAll; for a signal handler.
  SignalHandler before(int signal) const;

 private:
  SignalHandler previous[sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]] = {};
};

struct LocalTime {
  int year, month, day, hour, minute, second, milliseconds;
};
LocalTime localTimeNow();

}  // namespace platform
