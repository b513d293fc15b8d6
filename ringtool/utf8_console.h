// ringtool writes file names and texts in UTF-8, its code page on Windows
// (the manifest); the console is told to show its output so.
#pragma once

#ifdef _WIN32
void showConsoleOutputAsUtf8();
#else
inline void showConsoleOutputAsUtf8() {}
#endif
