#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform.h"
#include "utf8_path.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The temporary file being written, removed when Ctrl-C, a termination
// request or a hang-up ends the run; a fixed buffer, since the signal handler reads it.
char pendingPath[4096];
using platform::SignalHandler;
using platform::utf8Name;
using platform::utf8Path;
platform::EndingSignals caught;

extern "C" void removePendingFile(int signal) {
  const SignalHandler previous = caught.before(signal);
  if (previous != SIG_DFL) {
    previous(signal);  // the program's own handling: the run may go on, and its file with it
    return;
  }
  OutputFile::removeTemporaryFile();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void watchSignals(const std::string& path) {
  if (path.size() >= sizeof pendingPath || pendingPath[0] != '\0') return;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  // An ignored signal leaves the run going on, and its file with it.
  caught.catchAll(removePendingFile);
}

void unwatchSignals(const std::string& path) {
  if (path != pendingPath) return;
  caught.restore();
  pendingPath[0] = '\0';
}

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Unique to this run and to the file within it.
std::string temporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + "." + std::to_string(processId()) + "-" + std::to_string(++counter) + ".tmp";
}

// A link is kept: the file it points to is replaced.
std::string resolvedTarget(const std::string& target) {
  std::error_code ec;
  if (!fs::is_symlink(utf8Path(target), ec)) return target;
  const fs::path resolved = fs::canonical(utf8Path(target), ec);
  return ec ? target : utf8Name(resolved);
}

// Moves the complete file over the target; rename on Windows fails when the
// target exists.
bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

OutputFile::OutputFile(const std::string& name) : target(resolvedTarget(name)) {
  std::error_code ec;
  const fs::file_status status = fs::status(utf8Path(target), ec);
  if (fs::is_directory(status)) {
    fail(EISDIR);
    return;
  }
  // A device or a pipe is written as it is: it cannot be replaced.
  const bool inPlace = fs::exists(status) && !fs::is_regular_file(status);
  if (!inPlace) temporary = temporaryName(target);
  const std::string& path = inPlace ? target : temporary;
  if (!inPlace) watchSignals(path);
  fp = std::fopen(path.c_str(), "w");
  if (fp == nullptr) {
    fail(errno);
    unwatchSignals(path);
    return;
  }
  created = true;
}

OutputFile::~OutputFile() {
  const int savedErrno = errno;  // the caller may still report the failure
  if (fp != nullptr) std::fclose(fp);
  if (!temporary.empty() && created) {
    std::remove(temporary.c_str());
    unwatchSignals(temporary);
  }
  errno = savedErrno;
}

bool OutputFile::canBeMade(const std::string& target, std::string& message) {
  std::error_code ec;
  const fs::file_status status = fs::status(utf8Path(target), ec);
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) return true;
  const OutputFile trial(target);
  if (trial.stream() != nullptr) return true;
  message = trial.message();
  return false;
}

void OutputFile::removeTemporaryFile() {
  if (pendingPath[0] != '\0') std::remove(pendingPath);
}

bool OutputFile::replacesAFile() const {
  std::error_code ec;
  return !temporary.empty() && fs::exists(utf8Path(target), ec);
}

void OutputFile::fail(int code) {
  failure = code;
  errno = code;
}

bool OutputFile::commit() {
  if (fp == nullptr) {
    errno = failure;
    return false;
  }
  bool written = std::fflush(fp) == 0 && std::ferror(fp) == 0;
  int code = errno;
  if (std::fclose(fp) != 0 && written) {
    written = false;
    code = errno;
  }
  fp = nullptr;
  if (written && !temporary.empty() && !replaceFile(temporary, target)) {
    written = false;
    code = errno;
  }
  if (!written) {
    fail(code != 0 ? code : EIO);
    return false;
  }
  if (!temporary.empty()) unwatchSignals(temporary);
  created = false;  // moved into place, or written in place
  return true;
}

std::string OutputFile::message() const {
  return std::string(created ? "cannot write " : "cannot create ") + target + ": " + std::strerror(failure);
}
