// Run-time binding of the ANT library: one global pointer per entry point,
// named as the entry point.
#pragma once

#include <string>
#include <vector>

#include "antentries.h"

#define ANT_DECLARE_POINTER(name, type, result, params, required) extern type name;
ANT_ENTRY_POINTS(ANT_DECLARE_POINTER)
#undef ANT_DECLARE_POINTER

// Loads the library and looks up every entry point; TRUE when each required
// one was found.
BOOL ANT_Load();
// Releases the library.
void ANT_UnLoad();
// TRUE when a library is held and it exports ANT_LibVersion.
BOOL ANT_LibVersionSupport();
// After a failed ANT_Load, one line each: the loader's own message (or the
// entry points that the library lacks), where the library was looked for
// when none was loaded, and which program to use instead when the library
// beside the program is of the other processor width.
std::vector<std::string> ANT_LoadFailureReason(const char* program);
