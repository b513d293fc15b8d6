/*
 * Collects an answer from standard input character by character, after ask has shown the question.
 */
#include "prompt.h"

#include <cctype>
#include <cstdio>

#include "output.h"

namespace ringtool {

namespace {

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

bool readLine(std::string& line) {
  // A question without a line end may still be buffered, so it is pushed out before the read
  // blocks.
  std::fflush(stdout);
  std::string text;
  int c = 0;
  while ((c = std::getchar()) != EOF && c != '\n') text += static_cast<char>(c);
  line = trimmed(text);
  // Text cut off by the end of input still counts as a line.
  return c != EOF || !text.empty();
}

bool ask(const char* question, std::string& answer) {
  show(LineKind::Result, question);
  return readLine(answer);
}

}  // namespace ringtool
