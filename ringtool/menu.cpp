#include "menu.h"

#include <cstring>
#include <optional>
#include <string>

#include "demo.h"
#include "firmware_checks.h"
#include "output.h"
#include "prompt.h"
#include "ringtool.h"

namespace ringtool {

namespace {

// Enter sends the parameters a P read back; before any, it sends nothing.
int setParametersFromPrompt() {
  const std::string current = hexBytes(aucParamsBuffer, sizeof aucParamsBuffer);
  const std::string question = parametersReadBack
                                   ? "Parameters as 16 hexadecimal digits (Enter sends " + current + "): "
                                   : std::string("Parameters as 16 hexadecimal digits: ");
  std::string answer;
  if (!ask(question.c_str(), answer)) return EXIT_OK;
  if (answer.empty() && !parametersReadBack) {
    showf(LineKind::Result,
          "Nothing sent: type the 8 bytes as 16 hexadecimal digits, such as 28b4648c0180aabb, or read the "
          "ring's own with P first, which Enter then sends.\n");
    return EXIT_OK;
  }
  ParameterBytes bytes;
  std::memcpy(bytes.data(), aucParamsBuffer, bytes.size());
  if (!answer.empty() && !parseParameters(answer, bytes)) {
    showf(LineKind::Result, "'%s' is not 16 hexadecimal digits: nothing sent.\n", answer.c_str());
    return EXIT_OK;
  }
  return setParametersOperation(bytes);
}

// Takes a value from the command line or else asks for it; false when none is given.
template <typename Value>
bool valueOrAnswer(const std::optional<Value>& given, const char* question,
                   bool (*parse)(const std::string&, Value&), Value& value) {
  if (given) {
    value = *given;
    return true;
  }
  std::string answer;
  if (!ask(question, answer)) return false;
  if (parse(answer, value)) return true;
  showf(LineKind::Result, "'%s' is not valid: nothing sent.\n", answer.c_str());
  return false;
}

int uploadFromPrompt(const CommandLine& line) {
  std::string file;
  unsigned bootloaderAddress = 0;
  AddressRange protect;
  if (!ask("HEX file: ", file) || file.empty()) return EXIT_OK;
  if (!valueOrAnswer(line.bootloaderAddress, "Bootloader address: ", parseAddress, bootloaderAddress))
    return EXIT_OK;
  if (!valueOrAnswer(line.protect, "Protected range START:END: ", parseRange, protect)) return EXIT_OK;
  if (prepareUpload(file, bootloaderAddress, protect, line.force) != EXIT_OK) return EXIT_OK;
  if (!line.yes && !confirmUpload()) {
    showf(LineKind::Result, "Upload cancelled: nothing sent.\n");
    return EXIT_OK;
  }
  return uploadOperation();
}

// The keys of PrintMenu's lines and their operations; q ends the session.
struct MenuKey {
  char key;
  int (*run)(const CommandLine& line);
  // The operation would take the messages of the ring's online data stream
  // for its own.
  bool needsTheStreamStopped;
};

const MenuKey menuKeys[] = {
    {'m',
     [](const CommandLine&) -> int {
       PrintMenu();
       return EXIT_OK;
     },
     false},
    {'h', historyOperation, true},
    {'s', onlineOperation, false},
    {'S', [](const CommandLine&) { return stopOnlineOperation(); }, false},
    {'p', [](const CommandLine&) { return setParametersFromPrompt(); }, true},
    {'P', [](const CommandLine&) { return getParametersOperation(); }, true},
    {'u', uploadFromPrompt, true},
};

// Runs the operation of a menu key: whether the stick refused a step of
// it, or of stopping the stream first; none for a key without one.
std::optional<bool> runMenuKey(char key, const CommandLine& line) {
  for (const MenuKey& entry : menuKeys) {
    if (entry.key != key) continue;
    bool refused = false;
    if (onlineStreaming && entry.needsTheStreamStopped) {
      showf(LineKind::Result, "The ring still streams its online data: stopping it first.\n");
      refused = stopOnlineOperation() == EXIT_STICK_REFUSED;
    }
    return entry.run(line) == EXIT_STICK_REFUSED || refused;
  }
  return std::nullopt;
}

}  // namespace

int menuSession(const CommandLine& line) {
  if (!prepareForCommands()) return EXIT_STICK_REFUSED;
  PrintMenu();
  std::string key;
  while (readLine(key) && key != "q") {
    if (key.empty()) continue;
    const std::optional<bool> refused = key.size() == 1 ? runMenuKey(key[0], line) : std::nullopt;
    if (!refused) {
      showf(LineKind::Result, "No operation for '%s': m prints the menu.\n", key.c_str());
      continue;
    }
    if (*refused || !prepareForCommands()) return EXIT_STICK_REFUSED;
    showf(LineKind::Result, "\nNext key (m for the menu, q to quit)\n");
  }
  return EXIT_OK;
}

}  // namespace ringtool
