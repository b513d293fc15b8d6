// HexFile::loadFile on arbitrary file contents, then the write and erase
// packets made from what was loaded.
//
// Input: the file's contents; its last bytes also give the bootloader's
// address range (FuzzedDataProvider takes numbers from the end).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "HexFile.h"
#include "PacketStore.h"

namespace {

std::string inputPath;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void removeInputFile() { std::remove(inputPath.c_str()); }

void writeInputFile(const std::vector<std::uint8_t>& contents) {
  FILE* fp = std::fopen(inputPath.c_str(), "wb");
  check(fp != nullptr, "cannot create the input file");
  check(std::fwrite(contents.data(), 1, contents.size(), fp) == contents.size(),
        "cannot write the input file");
  check(std::fclose(fp) == 0, "cannot write the input file");
}

bool sumsToZero(const BTPacket& packet) {
  unsigned sum = 0;
  for (unsigned char b : packet.data) sum += b;
  return sum % 256 == 0;
}

void checkChunks(const HexFile& image) {
  for (const auto& [base, chunk] : image) {
    check(base % 0x10000 == 0 && base <= 0x30000, "chunk at a base the reader does not make");
    check(chunk->getAddress() == base, "chunk filed under another base");
    check(chunk->length() <= MemoryChunk::ChunkSize, "chunk longer than its buffer");
  }
}

// Returns the pages the write packets touch.
std::set<unsigned long> checkWritePackets(const PacketStore& store, unsigned uploadSize, unsigned start,
                                          unsigned end) {
  check(uploadSize == store.size() * BTPacket::SlotCount, "upload size does not match the packets");
  std::set<unsigned long> pages;
  for (const BTPacket& packet : store) {
    check(!packet.isErase(), "createPackets made an erase packet");
    check(packet.getAddress() < start || packet.getAddress() > end, "packet inside the bootloader range");
    check(sumsToZero(packet), "write packet does not sum to 0");
    pages.insert(packet.getAddress() & 0xFFFF00);
  }
  return pages;
}

void checkErasePackets(const PacketStore& store, const std::set<unsigned long>& pages) {
  auto packet = store.begin();
  for (auto page = pages.rbegin(); page != pages.rend(); ++page, ++packet) {
    check(packet != store.end() && packet->isErase(), "erase packet missing");
    check(packet->getAddress() == *page, "erase packet for another page");
    check(sumsToZero(*packet), "erase packet does not sum to 0");
  }
  for (; packet != store.end(); ++packet) check(!packet->isErase(), "erase packet behind the write packets");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  inputPath = std::string(tmp ? tmp : "/tmp") + "/hexfile_fuzz." + std::to_string(getpid()) + ".hex";
  std::atexit(removeInputFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const unsigned start = input.ConsumeIntegralInRange<unsigned>(0, 0x2FFFF);
  const unsigned end = start + input.ConsumeIntegral<std::uint16_t>();
  writeInputFile(input.ConsumeRemainingBytes<std::uint8_t>());

  HexFile image;
  check(image.loadFile(inputPath) == 0, "loadFile failed on a readable file");
  checkChunks(image);
  image.getProgramAddress();

  PacketStore store;
  const unsigned uploadSize = image.createPackets(store, start, end);
  checkChunks(image);
  const std::set<unsigned long> pages = checkWritePackets(store, uploadSize, start, end);
  check(image.createErasePackets(store) == 0, "createErasePackets failed");
  check(store.size() * BTPacket::SlotCount == uploadSize + pages.size() * BTPacket::SlotCount,
        "one erase packet per page expected");
  checkErasePackets(store, pages);
  return 0;
}
