#include "file_roles.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "demo.h"

namespace ringtool {

namespace {

struct NamedFile {
  std::string what;  // as the usage error names it
  std::string path;
};

bool isOperandSpec(const char* operands, const char* word) { return std::strstr(operands, word) != nullptr; }

// The files read: the operands of the commands that take files, but OUT.
std::vector<NamedFile> inputsOf(const Command& command, const CommandLine& line) {
  std::vector<NamedFile> inputs;
  if (!isOperandSpec(command.operands, "FILE") && !isOperandSpec(command.operands, "HISTORY")) return inputs;
  const bool lastIsOut = isOperandSpec(command.operands, "OUT");
  for (std::size_t i = 0; i + (lastIsOut ? 1 : 0) < line.operands.size(); ++i)
    inputs.push_back({"the input " + line.operands[i], line.operands[i]});
  return inputs;
}

// The files written: a ring operation's own file also when not named.
std::vector<NamedFile> outputsOf(const Command& command, const CommandLine& line) {
  std::vector<NamedFile> outputs;
  if (writesDownloadFile(command, line)) {
    const std::string& file = line.command == "online" ? onlineDataFileName : historyFileName;
    outputs.push_back({"the output " + file, file});
  } else if (!line.output.empty())
    outputs.push_back({"--output " + line.output, line.output});
  if (isOperandSpec(command.operands, "OUT") && !line.operands.empty())
    outputs.push_back({"the output " + line.operands.back(), line.operands.back()});
  const std::vector<std::pair<const char*, const std::string*>> named = {
      {"--record ", &line.record}, {"--notes ", &line.notes}, {"--log ", &line.logFile}};
  for (const auto& [option, path] : named)
    if (!path->empty()) outputs.push_back({option + *path, *path});
  if (line.dryRun) outputs.push_back({"--dump " + line.dumpFile, line.dumpFile});
  if (!line.archive.empty()) outputs.push_back({"--archive " + line.archive, line.archive});
  return outputs;
}

// The absolute path with the links of its existing part resolved.
std::filesystem::path resolved(const std::string& path, std::error_code& failed) {
  const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  return failed ? absolute : std::filesystem::weakly_canonical(absolute, failed);
}

bool sameFile(const std::string& a, const std::string& b) {
#ifndef _WIN32
  struct stat first {
  }, second{};
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
  std::error_code failedA, failedB;
  const std::filesystem::path resolvedA = resolved(a, failedA);
  const std::filesystem::path resolvedB = resolved(b, failedB);
  return !failedA && !failedB && resolvedA == resolvedB;
}

}  // namespace

bool writesDownloadFile(const Command& command, const CommandLine& line) {
  return command.stick == Stick::Opened && (command.allowed & OPT_OUTPUT) && !line.follow;
}

bool filesAreApart(const Command& command, const CommandLine& line, std::string& error) {
  const std::vector<NamedFile> outputs = outputsOf(command, line);
  std::vector<NamedFile> earlier = inputsOf(command, line);
  for (const NamedFile& output : outputs) {
    for (const NamedFile& other : earlier)
      if (sameFile(output.path, other.path)) {
        error = other.what + " and " + output.what + " are one file: each output needs a file of its own";
        return false;
      }
    earlier.push_back(output);
  }
  return true;
}

}  // namespace ringtool
