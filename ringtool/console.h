// The console services of ringtool that differ between platforms.
#pragma once

namespace ringtool {

// Makes standard output show each line as it is printed, also into a pipe.
void showOutputLineByLine();

// Waits for one byte on standard input, reading past the C library's
// buffers; false at end of input or on an error.
bool waitForInputByte();

// Whether standard error is a terminal.
bool errorsGoToTerminal();

// Writes the text to standard error at once; callable from a signal handler.
void writeErrorNow(const char* text);

}  // namespace ringtool
