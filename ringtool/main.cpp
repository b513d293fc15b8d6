#include "ringtool.h"
#include "utf8_console.h"

int main(int argc, char* argv[]) {
  showConsoleOutputAsUtf8();
  return ringtool::run(std::vector<std::string>(argv + 1, argv + argc));
}
