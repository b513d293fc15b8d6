#include "other_width.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/process.h"

namespace testsupport {

void writeOtherWidthCopy(const std::string& library, const std::string& path) {
  std::string image = readFile(library);
#ifdef _WIN32
  // The machine field follows the "PE\0\0" signature, whose offset is at 0x3C.
  const auto byte = [&image](std::size_t at) { return std::size_t{static_cast<unsigned char>(image[at])}; };
  const std::size_t pe = byte(0x3C) | byte(0x3D) << 8;
  ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
  const unsigned machine = sizeof(void*) == 8 ? 0x014C : 0x8664;  // i386 : AMD64
  image[pe + 4] = static_cast<char>(machine & 0xFF);
  image[pe + 5] = static_cast<char>(machine >> 8);
#else
  ASSERT_EQ(image.compare(0, 4, "\177ELF"), 0);
  image[4] = sizeof(void*) == 8 ? 1 : 2;  // the class: ELFCLASS32 : ELFCLASS64
#endif
  std::ofstream(path, std::ios::binary) << image;
}

std::string otherWidthReason(const std::string& program) {
  if (sizeof(void*) == 8)
    return " is a 32-bit library, which the 64-bit " + program + " cannot load: use the 32-bit " + program;
  return " is a 64-bit library, which the 32-bit " + program + " cannot load: use the 64-bit " + program;
}

}  // namespace testsupport
