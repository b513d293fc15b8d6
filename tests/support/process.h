// Runs a program as a child process for end-to-end tests: standard input
// from a pipe the test writes to, standard output and error to files.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  bool timedOut = false;
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// A killed child's status: 128 + SIGKILL, as a shell gives it; on Windows
// the one that kill() passes to TerminateProcess.
constexpr int KILLED_STATUS = 137;

class ChildProcess {
 public:
  // Starts argv[0] in workDir with the extra environment variables.
  ChildProcess(const std::vector<std::string>& argv, const std::string& workDir,
               const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write(const std::string& text);
  void closeInput();
  // True once the child has ended; waits at most for the timeout.
  bool waitFor(std::chrono::milliseconds timeout);
  // Waits for the end, kills the child past the timeout, and collects its output.
  ProcessResult finish(std::chrono::milliseconds timeout);
  std::string outputSoFar() const;
#ifndef _WIN32
  // Sends SIGINT, as Ctrl-C does.
  void interrupt();
  // Sends the signal.
  void sendSignal(int signal);
#endif
  // Ends the child at once, wherever it is: SIGKILL, on Windows
  // TerminateProcess with the status KILLED_STATUS.
  void kill();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Starts, feeds the whole input, closes it and finishes.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::string& input, std::chrono::milliseconds timeout,
                         const std::map<std::string, std::string>& environment = {});

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return dir; }
  std::string file(const std::string& name) const;
  // Mode 0755, so that a program run as another user (nobody) reads and runs what it holds.
  void letEveryoneIn() const;

 private:
  std::string dir;
};

// A fresh temporary folder that is the working folder for the object's life.
class ScopedWorkingDir {
 public:
  ScopedWorkingDir();
  ~ScopedWorkingDir();  // goes back to the folder before, then removes this one
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;
  const std::string& path() const { return dir.path(); }
  std::string file(const std::string& name) const { return dir.file(name); }

 private:
  TempDir dir;
  std::filesystem::path previous;
};

// Sets a variable of this process's environment; an empty value removes it.
void setEnvironmentVariable(const std::string& name, const std::string& value);
// The simulated library's settings (ANTSIM) for the next stick this process opens.
void setSimSettings(const std::string& settings);

std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace testsupport
