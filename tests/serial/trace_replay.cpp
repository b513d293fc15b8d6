#include "trace_replay.h"

#include <fstream>
#include <iomanip>
#include <sstream>

namespace {

bool isByte(const std::string& word) {
  return word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
         std::isxdigit(static_cast<unsigned char>(word[1])) &&
         !std::islower(static_cast<unsigned char>(word[0])) &&
         !std::islower(static_cast<unsigned char>(word[1]));
}

std::string hex(const std::vector<UCHAR>& bytes) {
  std::ostringstream text;
  for (UCHAR byte : bytes)
    text << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << unsigned{byte} << ' ';
  return text.str();
}

}  // namespace

std::vector<TraceLine> readTrace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    std::istringstream words(text);
    std::string time;
    TraceLine line;
    words >> time >> line.kind;
    std::string word;
    if (line.kind != "event")
      while (words >> word && isByte(word))
        line.bytes.push_back(static_cast<UCHAR>(std::stoul(word, nullptr, 16)));
    else
      words >> word;
    std::string rest;
    std::getline(words, rest);
    line.text = word + rest;
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> traceWithoutTimes(const std::string& path) {
  std::vector<std::string> lines;
  for (const TraceLine& line : readTrace(path))
    lines.push_back(line.kind + " " + hex(line.bytes) + line.text);
  return lines;
}

TraceReplay::TraceReplay(Pty& pty, const std::vector<TraceLine>& trace, std::chrono::milliseconds patience)
    : thread_(&TraceReplay::play, this, std::ref(pty), trace, patience) {}

TraceReplay::~TraceReplay() {
  if (thread_.joinable()) thread_.join();
}

std::string TraceReplay::finish() {
  if (thread_.joinable()) thread_.join();
  return mismatch_;
}

void TraceReplay::play(Pty& pty, std::vector<TraceLine> trace, std::chrono::milliseconds patience) {
  for (const TraceLine& line : trace) {
    if (line.kind == "in") pty.write(line.bytes);
    if (line.kind != "out") continue;
    const std::vector<UCHAR> sent = pty.read(line.bytes.size(), patience);
    if (sent != line.bytes) {
      mismatch_ = "expected " + hex(line.bytes) + line.text + ", the library sent " + hex(sent);
      return;
    }
  }
}
