// File names are UTF-8 strings; on Windows std::filesystem would read a
// plain string in another encoding, so paths are made from them as UTF-8.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

inline std::filesystem::path utf8Path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string utf8Name(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace platform
