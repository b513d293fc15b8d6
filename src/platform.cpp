#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <chrono>
#include <ctime>
#include <thread>
#endif

namespace platform {

#ifdef _WIN32

const char* antLibraryName = "ANT_DLL.dll";

LibraryHandle loadLibrary(const char* fileName) { return LoadLibraryA(fileName); }

void* findEntryPoint(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

void sleepMilliseconds(unsigned long ms) { Sleep(ms); }

LocalTime localTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

#else

const char* antLibraryName = "libANT_DLL.so";

LibraryHandle loadLibrary(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

void* findEntryPoint(LibraryHandle library, const char* name) { return dlsym(library, name); }

void freeLibrary(LibraryHandle library) { dlclose(library); }

void sleepMilliseconds(unsigned long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LocalTime localTimeNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

#endif

}  // namespace platform
