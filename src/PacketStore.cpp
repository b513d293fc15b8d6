#include "PacketStore.h"

#include <cerrno>
#include <cstring>

#include "OutputFile.h"

namespace {

const unsigned int FirstSlotByte = 4;
const unsigned int CheckSumByte = BTPacket::Size - 1;

}  // namespace

BTPacket::BTPacket(unsigned int address, bool erase) {
  std::memset(data, 0xFF, Size);
  data[0] = address & 0xFF;
  data[1] = (address >> 8) & 0xFF;
  data[2] = (address >> 16) & 0xFF;
  data[CommandByte] = erase ? EraseCommand : WriteCommand;
}

void BTPacket::setCheckSum() {
  unsigned char sum = 0;
  for (unsigned int i = 0; i < CheckSumByte; ++i) sum += data[i];
  data[CheckSumByte] = static_cast<unsigned char>(0x100 - sum);
}

unsigned char* BTPacket::operator[](unsigned int i) { return data + FirstSlotByte + 3 * i; }

unsigned long BTPacket::getAddress() const {
  return data[0] | static_cast<unsigned long>(data[1]) << 8 | static_cast<unsigned long>(data[2]) << 16;
}

bool BTPacket::isErase() const { return data[CommandByte] == EraseCommand; }

int BTPacket::writeToFile(FILE* fp) const {
  std::fprintf(fp, "%02X%02X%02X  %02X  ", data[2], data[1], data[0], data[CommandByte]);
  for (unsigned int i = FirstSlotByte; i < CheckSumByte; ++i) std::fprintf(fp, "%02X ", data[i]);
  std::fprintf(fp, "| %02X\n", data[CheckSumByte]);
  return 0;
}

int PacketStore::writeToFile(const std::string& fname) const {
  OutputFile file(fname);
  if (file.stream()) {
    for (const BTPacket& packet : *this) packet.writeToFile(file.stream());
    if (file.commit()) return 0;
  }
  const int error = errno;
  std::perror("PacketStore::writeToFile");
  errno = error;  // for the caller's own report
  return -1;
}
