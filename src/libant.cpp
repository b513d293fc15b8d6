#include "libant.h"

#include "platform.h"

#define ANT_DEFINE_POINTER(name, type, result, params, required) type name = nullptr;
ANT_ENTRY_POINTS(ANT_DEFINE_POINTER)
#undef ANT_DEFINE_POINTER

namespace {

platform::LibraryHandle hANTdll = nullptr;
BOOL bLoaded = FALSE;

// Looks up every entry point in table order; false when a required one is missing.
bool lookUpEntryPoints() {
  bool allRequired = true;
#define ANT_LOOK_UP(name, type, result, params, required)                  \
  name = reinterpret_cast<type>(platform::findEntryPoint(hANTdll, #name)); \
  if (required && name == nullptr) allRequired = false;
  ANT_ENTRY_POINTS(ANT_LOOK_UP)
#undef ANT_LOOK_UP
  return allRequired;
}

}  // namespace

BOOL ANT_Load() {
  if (bLoaded) return TRUE;
  hANTdll = platform::loadLibrary(platform::antLibraryName);
  if (hANTdll == nullptr) return FALSE;
  if (!lookUpEntryPoints()) return FALSE;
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

BOOL ANT_LibVersionSupport() { return hANTdll != nullptr && ANT_LibVersion != nullptr; }

std::string ANT_LoadFailureReason(const char* program) {
  const unsigned width = platform::libraryWidth(platform::antLibraryName);
  if (width == 0 || width == platform::programWidth) return "";
  const std::string bits = std::to_string(width) + "-bit ";
  return std::string(platform::antLibraryName) + " is a " + bits + "library, which the " +
         std::to_string(platform::programWidth) + "-bit " + program + " cannot load: use the " + bits +
         program;
}
