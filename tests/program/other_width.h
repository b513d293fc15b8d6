// A library of the other processor width, made from one of this width by
// changing the width its header gives, and what the programs say beside it.
#pragma once

#include <string>

namespace testsupport {

// Copies the library to the path, its header saying the other width.
void writeOtherWidthCopy(const std::string& library, const std::string& path);

// What follows the library's name in the reason that the program gives.
std::string otherWidthReason(const std::string& program);

}  // namespace testsupport
