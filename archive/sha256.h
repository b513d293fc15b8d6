// SHA-256 of a byte string: nettle's on Linux, the system's (BCrypt) on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace archive {

std::array<std::uint8_t, 32> sha256(const std::vector<std::uint8_t>& content);

}  // namespace archive
