#include "serial_library.h"

#include <dlfcn.h>

namespace {

SerialLibrary load() {
  SerialLibrary library;
  void* handle = dlopen(SERIAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return library;
  library.complete = true;
#define SERIAL_LIBRARY_LOOKUP(name, type, result, params, required) \
  library.name = reinterpret_cast<type>(dlsym(handle, #name));      \
  library.complete = library.complete && library.name != nullptr;
  ANT_ENTRY_POINTS(SERIAL_LIBRARY_LOOKUP)
#undef SERIAL_LIBRARY_LOOKUP
  return library;
}

}  // namespace

const SerialLibrary& serialLibrary() {
  static const SerialLibrary library = load();
  return library;
}
