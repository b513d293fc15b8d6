// Files and chunk contents for the firmware tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "HexFile.h"

// A path for a scratch file of this build's firmware tests.
inline std::string scratchPath(const std::string& name) {
  const std::filesystem::path dir(FIRMWARE_SCRATCH_DIR);
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

inline std::string writeScratchFile(const std::string& name, const std::string& text) {
  const std::string path = scratchPath(name);
  std::ofstream(path) << text;
  return path;
}

// Read in text mode, as the program writes its dumps.
inline std::string readTextFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<unsigned char> readBinaryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<unsigned char> chunkBytes(const MemoryChunk& chunk) {
  std::vector<unsigned char> bytes;
  for (unsigned int i = 0; i < chunk.length(); ++i) bytes.push_back(chunk[i]);
  return bytes;
}

// An image whose chunks the tests can make directly.
struct TestImage : HexFile {
  using HexFile::getChunk;

  void put(unsigned int base, unsigned int offset, const std::vector<unsigned char>& bytes) {
    MemoryChunk& chunk = *getChunk(base);
    for (unsigned int k = 0; k < bytes.size(); ++k) chunk[offset + k] = bytes[k];
  }
};
