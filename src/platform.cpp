/*
 * Gives the rest of the program one interface to library loading, signals, sleeping and local
 * time, with one implementation for Windows and one built on dlopen and ELF, chosen by _WIN32.
 * libraryWidth and EndingSignals are common to both and rest on helpers that each side defines. A
 * failed loadLibrary stores its message at once, and loaderMessage hands it out later.
 */
#include "platform.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <climits>
#else
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>
#endif

namespace platform {

namespace {

// The folder holding this program, with its closing separator; empty when
// it cannot be told.
std::string programFolder();
bool hasFolder(const char* fileName);
// Processor width from the header of a library file; 0 when the header is
// not one of this platform's libraries.
unsigned imageWidth(std::FILE* file);

}  // namespace

// Reads the file's header instead of loading it, so it also works for a library that this process
// cannot load. A bare name is looked for only beside the program, not along the loader's search
// path.
unsigned libraryWidth(const char* fileName) {
  std::string path = fileName;
  if (!hasFolder(fileName)) {
    const std::string folder = programFolder();
    // Without this, the bare name would be opened in the current folder.
    if (folder.empty()) return 0;
    path = folder + fileName;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  const unsigned width = imageWidth(file);
  std::fclose(file);
  return width;
}

#ifdef _WIN32

const char* antLibraryName = "ANT_DLL.dll";

namespace {

// Starts at the last byte, the most significant one: bytes 0x64, 0x86 give 0x86, then 0x86 << 8 |
// 0x64 = 0x8664. A count above 4 would overflow the 32-bit unsigned long of Windows.
unsigned long littleEndian(const unsigned char* bytes, int count) {
  unsigned long value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::string programFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result equal to the buffer size means that the path was cut off.
  if (length == 0 || length == MAX_PATH) return "";
  const std::string program(path, length);
  // Keeps the separator, so a file name can be appended directly: "C:\tools\a.exe" gives
  // "C:\tools\".
  return program.substr(0, program.find_last_of("\\/") + 1);
}

// The colon counts as well, because "C:a.dll" names a drive without any separator.
bool hasFolder(const char* fileName) { return std::strpbrk(fileName, "\\/:") != nullptr; }

// The machine field of the file header that follows the "PE" signature,
// whose offset the DOS header holds at 0x3C.
unsigned imageWidth(std::FILE* file) {
  unsigned char dosHeader[64];
  if (std::fread(dosHeader, 1, sizeof dosHeader, file) != sizeof dosHeader || dosHeader[0] != 'M' ||
      dosHeader[1] != 'Z') {
    return 0;
  }
  // The offset fills the last four of the 64 bytes read, 0x3C to 0x3F.
  const unsigned long peOffset = littleEndian(dosHeader + 0x3C, 4);
  unsigned char peStart[6];
  // fseek takes a signed long, so a larger offset from a damaged file would turn negative. The
  // signature contains null bytes, hence memcmp with a length.
  if (peOffset > LONG_MAX || std::fseek(file, static_cast<long>(peOffset), SEEK_SET) != 0 ||
      std::fread(peStart, 1, sizeof peStart, file) != sizeof peStart ||
      std::memcmp(peStart, "PE\0\0", 4) != 0) {
    return 0;
  }
  switch (littleEndian(peStart + 4, 2)) {
    case IMAGE_FILE_MACHINE_I386:
      return 32;
    case IMAGE_FILE_MACHINE_AMD64:
      return 64;
    default:
      return 0;
  }
}

}  // namespace

namespace {

std::string lastLoaderMessage;

}  // namespace

LibraryHandle loadLibrary(const char* fileName) {
  const HMODULE library = LoadLibraryA(fileName);
  if (library != nullptr) return library;
  // Read before any other system call, which could replace the error code.
  const DWORD error = GetLastError();
  char text[512] = "";
  // No arguments are passed for placeholders in the message, so they must be left as they are. On
  // failure the length is 0 and the text below falls back to "error".
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // System messages end in a line break, which would separate the text from the error number
  // appended to it.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  lastLoaderMessage = std::string(fileName) + ": " + (message.empty() ? "error" : message) + " (error " +
                      std::to_string(error) + ")";
  return nullptr;
}

std::string loaderMessage() { return lastLoaderMessage; }

std::string librarySearchPlaces() {
  const std::string folder = programFolder();
  return "the program's folder" + (folder.empty() ? std::string() : " " + folder) +
         ", the system folder, the Windows folder, the current folder and the folders of PATH";
}

std::string libraryFile(LibraryHandle library) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library), path, MAX_PATH);
  return length == 0 || length == MAX_PATH ? std::string() : std::string(path, length);
}

void* findEntryPoint(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

void sleepMilliseconds(unsigned long ms) { Sleep(ms); }

SignalHandler catchSignal(int signal, SignalHandler handler) {
  const SignalHandler before = std::signal(signal, handler);
  // The former handler is known only after signal has replaced it, so an ignored signal is caught
  // briefly and then set back to ignored.
  if (before == SIG_IGN) std::signal(signal, SIG_IGN);
  return before;
}

LocalTime localTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

#else

const char* antLibraryName = "libANT_DLL.so";

namespace {

std::string programFolder() {
  char path[4096];
  // readlink adds no terminating null and cuts a long path silently, so a full buffer counts as
  // failure and the string is built from the length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof path)) return "";
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

// Same test as dlopen, which searches its folders only for a name without a slash.
bool hasFolder(const char* fileName) { return std::strchr(fileName, '/') != nullptr; }

// The class byte of the ELF identification.
unsigned imageWidth(std::FILE* file) {
  unsigned char ident[EI_NIDENT];
  // The identification is a plain byte array, so the class can be read without knowing the file's
  // byte order.
  if (std::fread(ident, 1, sizeof ident, file) != sizeof ident || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return 0;
  switch (ident[EI_CLASS]) {
    case ELFCLASS32:
      return 32;
    case ELFCLASS64:
      return 64;
    default:
      return 0;
  }
}

}  // namespace

namespace {

std::string lastLoaderMessage;

}  // namespace

LibraryHandle loadLibrary(const char* fileName) {
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // library's symbols from serving libraries loaded afterwards.
  LibraryHandle library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message when read, so it is called once and the text is kept for
    // loaderMessage.
    const char* message = dlerror();
    lastLoaderMessage = message != nullptr ? message : std::string(fileName) + ": not loaded";
  }
  return library;
}

std::string loaderMessage() { return lastLoaderMessage; }

// The folders that the loader searches for this program: those of
// LD_LIBRARY_PATH, the program's run path, the system's, in this order.
std::string librarySearchPlaces() {
  std::string places;
  // A null name gives a handle for the program itself, whose search list is then queried.
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size;
  if (self != nullptr && dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
    // The list has variable length: the first call reports size and count, and the second needs
    // both in the header of a buffer of that size.
    std::vector<unsigned char> buffer(size.dls_size);
    Dl_serinfo* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    *info = size;
    if (dlinfo(self, RTLD_DI_SERINFO, info) == 0)
      for (unsigned i = 0; i < info->dls_cnt; ++i)
        places += (places.empty() ? "" : ", ") + std::string(info->dls_serpath[i].dls_name);
  }
  if (self != nullptr) dlclose(self);
  return (places.empty() ? "the system's folders" : places) + " and the loader's cache";
}

std::string libraryFile(LibraryHandle library) {
  link_map* map = nullptr;
  // An empty result means that the path could not be told.
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return "";
  return map->l_name;
}

void* findEntryPoint(LibraryHandle library, const char* name) { return dlsym(library, name); }

void freeLibrary(LibraryHandle library) { dlclose(library); }

void sleepMilliseconds(unsigned long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Read first, so that an ignored signal is not caught even for a moment.
SignalHandler catchSignal(int signal, SignalHandler handler) {
  struct sigaction before {};
  // sa_handler is meaningful only without SA_SIGINFO, since both kinds of handler may share
  // storage.
  if (sigaction(signal, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO) &&
      before.sa_handler == SIG_IGN)
    return SIG_IGN;
  return std::signal(signal, handler);
}

LocalTime localTimeNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The remainder is the part within the second: 1700000000123 gives 123.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // Fills the caller's tm, whereas localtime would use a buffer shared between threads.
  localtime_r(&seconds, &tm);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,          tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
}

#endif

// previous[i] belongs to ENDING_SIGNALS[i], and restore and before rely on that pairing. Calling
// this again before restore would record the handler itself as the previous one.
void EndingSignals::catchAll(SignalHandler handler) {
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
    previous[i] = catchSignal(ENDING_SIGNALS[i], handler);
}

// Needs an earlier catchAll, which fills previous; a signal that was ignored is simply set to
// ignored again.
void EndingSignals::restore() const {
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) std::signal(ENDING_SIGNALS[i], previous[i]);
}

// A signal outside ENDING_SIGNALS was not touched by catchAll and is reported as having the
// default action.
SignalHandler EndingSignals::before(int signal) const {
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
    if (ENDING_SIGNALS[i] == signal) return previous[i];
  return SIG_DFL;
}

}  // namespace platform
