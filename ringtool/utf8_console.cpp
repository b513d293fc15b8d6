/*
 * Switches the Windows console's output code page to UTF-8.
 */
#include "utf8_console.h"

#include <windows.h>

void showConsoleOutputAsUtf8() { SetConsoleOutputCP(CP_UTF8); }
