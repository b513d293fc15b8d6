#include "demo.h"
#include "utf8_console.h"

int main(int argc, char* argv[]) {
  showConsoleOutputAsUtf8();
  return ringlinkMain(argc, argv);
}
