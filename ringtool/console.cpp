#include "console.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace ringtool {

#ifdef _WIN32

// The C library of Windows buffers a line-buffered stream in full.
void showOutputLineByLine() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

// ReadFile takes no lock of the C library, which exit() would wait for.
bool waitForInputByte() {
  char byte = 0;
  DWORD count = 0;
  return ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count == 1;
}

bool errorsGoToTerminal() { return _isatty(_fileno(stderr)) != 0; }

void writeErrorNow(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

#else

void showOutputLineByLine() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

bool waitForInputByte() {
  char byte = 0;
  ssize_t count = 0;
  do {
    count = read(STDIN_FILENO, &byte, 1);
  } while (count < 0 && errno == EINTR);
  return count == 1;
}

bool errorsGoToTerminal() { return isatty(STDERR_FILENO) != 0; }

void writeErrorNow(const char* text) {
  const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

#endif

}  // namespace ringtool
