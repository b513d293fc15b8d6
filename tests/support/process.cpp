#include "process.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::ostringstream name;
  name << "ringlink-test-" << random() << '-' << counter++;
  return name.str();
}

}  // namespace

TempDir::TempDir() : dir((fs::temp_directory_path() / uniqueName()).string()) { fs::create_directories(dir); }

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

std::string TempDir::file(const std::string& name) const { return (fs::path(dir) / name).string(); }

void TempDir::letEveryoneIn() const {
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

ScopedWorkingDir::ScopedWorkingDir() : previous(fs::current_path()) { fs::current_path(dir.path()); }

ScopedWorkingDir::~ScopedWorkingDir() {
  std::error_code ignored;
  fs::current_path(previous, ignored);
}

void setEnvironmentVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  if (value.empty())
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void setSimSettings(const std::string& settings) { setEnvironmentVariable("ANTSIM", settings); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> readLines(const std::string& path) { return linesOf(readFile(path)); }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

#ifdef _WIN32

namespace {

std::string quoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

HANDLE inheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The child's console streams are in text mode, which stores each "\n" as
// "\r\n"; tests see the text as printed.
std::string readStream(const std::string& path) {
  const std::string stored = readFile(path);
  std::string text;
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (stored[i] != '\r' || i + 1 == stored.size() || stored[i + 1] != '\n') text += stored[i];
  return text;
}

}  // namespace

struct ChildProcess::Impl {
  TempDir streams;
  PROCESS_INFORMATION process{};
  HANDLE input = nullptr;
  bool ended = false;
  DWORD exitCode = 0;
};

namespace {

// The variable's value in this process, none when it is not set.
std::optional<std::string> environmentVariable(const std::string& name) {
  const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::string value(size, '\0');
  value.resize(GetEnvironmentVariableA(name.c_str(), value.data(), size));
  return value;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workDir,
                           const std::map<std::string, std::string>& environment)
    : impl(std::make_unique<Impl>()) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childInput = nullptr;
  CreatePipe(&childInput, &impl->input, &inherit, 0);
  SetHandleInformation(impl->input, HANDLE_FLAG_INHERIT, 0);
  HANDLE childOutput = inheritableFile(impl->streams.file("stdout"));
  HANDLE childErrors = inheritableFile(impl->streams.file("stderr"));

  std::string commandLine;
  for (const std::string& argument : argv) commandLine += quoteArgument(argument) + " ";
  // Each child has a data folder of its own, so that no test reaches a
  // user's data (the archive of downloads) unless it names a folder. The
  // variables are set for the start alone, then put back.
  std::map<std::string, std::string> withDataHome = environment;
  withDataHome.emplace("LOCALAPPDATA", impl->streams.file("data"));
  std::map<std::string, std::optional<std::string>> previous;
  for (const auto& [name, value] : withDataHome) {
    previous[name] = environmentVariable(name);
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childErrors;
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, workDir.c_str(),
                      &startup, &impl->process))
    impl->ended = true;
  for (const auto& [name, value] : previous)
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
  CloseHandle(childInput);
  CloseHandle(childOutput);
  CloseHandle(childErrors);
}

ChildProcess::~ChildProcess() {
  if (!impl->ended) {
    TerminateProcess(impl->process.hProcess, 1);
    WaitForSingleObject(impl->process.hProcess, INFINITE);
  }
  closeInput();
  if (impl->process.hProcess) {
    CloseHandle(impl->process.hProcess);
    CloseHandle(impl->process.hThread);
  }
}

void ChildProcess::write(const std::string& text) {
  DWORD written = 0;
  if (impl->input) WriteFile(impl->input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ChildProcess::closeInput() {
  if (impl->input) CloseHandle(impl->input);
  impl->input = nullptr;
}

bool ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  if (impl->ended) return true;
  if (WaitForSingleObject(impl->process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return false;
  GetExitCodeProcess(impl->process.hProcess, &impl->exitCode);
  impl->ended = true;
  return true;
}

void ChildProcess::kill() { TerminateProcess(impl->process.hProcess, KILLED_STATUS); }

ProcessResult ChildProcess::finish(std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (!waitFor(timeout)) {
    result.timedOut = true;
    TerminateProcess(impl->process.hProcess, 1);
    waitFor(std::chrono::milliseconds(10000));
  }
  result.exitCode = static_cast<int>(impl->exitCode);
  result.output = readStream(impl->streams.file("stdout"));
  result.errors = readStream(impl->streams.file("stderr"));
  return result;
}

#else

extern "C" char** environ;

namespace {

// This process's environment with the given variables set or replaced.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (overrides.count(variable.substr(0, variable.find('='))) == 0) variables.push_back(variable);
  }
  for (const auto& [name, value] : overrides) variables.push_back(name + "=" + value);
  return variables;
}

std::string readStream(const std::string& path) { return readFile(path); }

}  // namespace

struct ChildProcess::Impl {
  TempDir streams;
  pid_t pid = -1;
  int input = -1;
  bool ended = false;
  int exitCode = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workDir,
                           const std::map<std::string, std::string>& environment)
    : impl(std::make_unique<Impl>()) {
  int inputPipe[2];
  if (pipe(inputPipe) != 0) return;
  const std::string outputPath = impl->streams.file("stdout");
  const std::string errorPath = impl->streams.file("stderr");
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // Each child has a data folder of its own, so that no test reaches a
  // user's data (the archive of downloads) unless it names a folder.
  std::map<std::string, std::string> withDataHome = environment;
  withDataHome.emplace("XDG_DATA_HOME", impl->streams.file("data"));
  const std::vector<std::string> variables = childEnvironment(withDataHome);
  std::vector<char*> envp;
  for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  signal(SIGPIPE, SIG_IGN);  // a child that has ended no longer reads its input

  impl->pid = fork();
  if (impl->pid == 0) {
    dup2(inputPipe[0], 0);
    close(inputPipe[0]);
    close(inputPipe[1]);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(output, 1);
    dup2(errors, 2);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    execve(arguments[0], arguments.data(), envp.data());
    _exit(127);
  }
  close(inputPipe[0]);
  impl->input = inputPipe[1];
  if (impl->pid < 0) impl->ended = true;
}

ChildProcess::~ChildProcess() {
  if (!impl->ended && impl->pid > 0) {
    ::kill(impl->pid, SIGKILL);
    waitpid(impl->pid, nullptr, 0);
  }
  closeInput();
}

void ChildProcess::write(const std::string& text) {
  if (impl->input < 0) return;
  const ssize_t written = ::write(impl->input, text.data(), text.size());
  (void)written;
}

void ChildProcess::closeInput() {
  if (impl->input >= 0) close(impl->input);
  impl->input = -1;
}

bool ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl->ended) {
    int status = 0;
    if (waitpid(impl->pid, &status, WNOHANG) == impl->pid) {
      impl->ended = true;
      impl->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::interrupt() { sendSignal(SIGINT); }

void ChildProcess::sendSignal(int signal) {
  if (!impl->ended && impl->pid > 0) ::kill(impl->pid, signal);
}

void ChildProcess::kill() {
  if (!impl->ended && impl->pid > 0) ::kill(impl->pid, SIGKILL);
}

ProcessResult ChildProcess::finish(std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (!waitFor(timeout)) {
    result.timedOut = true;
    ::kill(impl->pid, SIGKILL);
    waitFor(std::chrono::milliseconds(10000));
  }
  result.exitCode = impl->exitCode;
  result.output = readStream(impl->streams.file("stdout"));
  result.errors = readStream(impl->streams.file("stderr"));
  return result;
}

#endif

std::string ChildProcess::outputSoFar() const { return readStream(impl->streams.file("stdout")); }

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::string& input, std::chrono::milliseconds timeout,
                         const std::map<std::string, std::string>& environment) {
  ChildProcess child(argv, workDir, environment);
  child.write(input);
  child.closeInput();
  return child.finish(timeout);
}

}  // namespace testsupport
