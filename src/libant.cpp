/*
 * Binds the ANT library at run time by expanding the table ANT_ENTRY_POINTS, once to define the
 * pointers and once to fill them by name. ANT_Load leaves the cause of a failure in loadFailure
 * and notLoaded, from which ANT_LoadFailureReason later builds its lines. The pointers are usable
 * only between a successful ANT_Load and ANT_UnLoad.
 */
#include "libant.h"

#include "platform.h"

#define ANT_DEFINE_POINTER(name, type, result, params, required) type name = nullptr;
ANT_ENTRY_POINTS(ANT_DEFINE_POINTER)
#undef ANT_DEFINE_POINTER

namespace {

platform::LibraryHandle hANTdll = nullptr;
BOOL bLoaded = FALSE;
// Why the last ANT_Load failed: the loader's message, or the entry points
// that the library lacks; whether the loader found no library to load.
std::string loadFailure;
bool notLoaded = false;

// Looks up every entry point in table order; the required ones missing.
std::string missingEntryPoints() {
  std::string missing;
// An optional entry point that is not found just stays null, so callers have to test it before
// use.
#define ANT_LOOK_UP(name, type, result, params, required)                  \
  name = reinterpret_cast<type>(platform::findEntryPoint(hANTdll, #name)); \
  if (required && name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(#name);
  ANT_ENTRY_POINTS(ANT_LOOK_UP)
#undef ANT_LOOK_UP
  return missing;
}

bool hasFolder(const std::string& fileName) { return fileName.find_first_of("/\\:") != std::string::npos; }

}  // namespace

BOOL ANT_Load() {
  if (bLoaded) return TRUE;
  loadFailure.clear();
  hANTdll = platform::loadLibrary(platform::antLibraryName);
  notLoaded = hANTdll == nullptr;
  if (notLoaded) {
    loadFailure = platform::loaderMessage();
    return FALSE;
  }
  const std::string missing = missingEntryPoints();
  if (!missing.empty()) {
    // The handle stays held on this path, since libraryFile needs it; ANT_UnLoad releases it
    // although bLoaded is still FALSE.
    loadFailure = platform::libraryFile(hANTdll) + " lacks the entry points the program needs: " + missing;
    return FALSE;
  }
  bLoaded = TRUE;
  return TRUE;
}

void ANT_UnLoad() {
  if (hANTdll != nullptr) {
    platform::freeLibrary(hANTdll);
    hANTdll = nullptr;
  }
  bLoaded = FALSE;
}

// ANT_UnLoad does not reset the pointers, so the handle is tested too.
BOOL ANT_LibVersionSupport() { return hANTdll != nullptr && ANT_LibVersion != nullptr; }

std::vector<std::string> ANT_LoadFailureReason(const char* program) {
  std::vector<std::string> lines;
  if (!loadFailure.empty()) lines.push_back(loadFailure);
  const std::string name = platform::antLibraryName;
  if (notLoaded && !hasFolder(name))
    lines.push_back("looked for " + name + " in " + platform::librarySearchPlaces());
  // Width 0 means that it could not be told, and then no advice is given.
  const unsigned width = platform::libraryWidth(platform::antLibraryName);
  if (width != 0 && width != platform::programWidth) {
    const std::string bits = std::to_string(width) + "-bit ";
    lines.push_back(name + " is a " + bits + "library, which the " + std::to_string(platform::programWidth) +
                    "-bit " + program + " cannot load: use the " + bits + program);
  }
  return lines;
}
