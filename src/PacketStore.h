// Bootloader packets of 101 bytes and the ordered store they are sent from.
#pragma once

#include <cstdio>
#include <list>
#include <string>

struct BTPacket {
  static constexpr unsigned int Size = 101;
  static constexpr unsigned int CommandByte = 3;  // holds EraseCommand or WriteCommand
  static constexpr unsigned int SlotCount = 32;
  static constexpr unsigned char WriteCommand = 0x60;
  static constexpr unsigned char EraseCommand = 0xFE;

  BTPacket(unsigned int address, bool erase);
  void setCheckSum();
  unsigned char* operator[](unsigned int i);
  unsigned long getAddress() const;
  bool isErase() const;
  int writeToFile(FILE* fp) const;

  unsigned char data[Size];
};

class PacketStore : public std::list<BTPacket> {
 public:
  int writeToFile(const std::string& fname) const;
};
