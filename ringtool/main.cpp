#include "ringtool.h"

int main(int argc, char* argv[]) { return ringtool::run(std::vector<std::string>(argv + 1, argv + argc)); }
