// The programs write their names and texts in UTF-8, their code page on
// Windows (the manifest); the console is told to show their output so.
#pragma once

#ifdef _WIN32
void showConsoleOutputAsUtf8();
#else
inline void showConsoleOutputAsUtf8() {}
#endif
