// Questions on the console: the answers are lines read from standard input.
#pragma once

#include <string>

namespace ringtool {

// Reads one line from standard input, without its line end and the blanks
// around it; false at end of input.
bool readLine(std::string& line);
// Prints the question and reads the answer; false at end of input.
bool ask(const char* question, std::string& answer);

}  // namespace ringtool
