// The ring's bootloader: takes packets of 101 bytes in 13 messages of 8 bytes
// and applies them to the program memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "air.h"

constexpr UCHAR BOOT_START_TOKEN = 0xC1;
constexpr Payload BOOT_END_TOKEN = {0x95, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};
constexpr unsigned BOOT_PACKET_SIZE = 101;
constexpr unsigned BOOT_SECTIONS_PER_PACKET = 13;
constexpr UCHAR BOOT_WRITE = 0x60;
constexpr UCHAR BOOT_ERASE = 0xFE;

// Program memory of 24-bit instructions at even program addresses. Flash
// bits only go from 1 to 0 when written; erasing a page of 256 address units
// sets them to 1 again. Addresses never touched hold the old firmware, a
// pattern made from the seed.
class ProgramMemory {
 public:
  explicit ProgramMemory(std::uint64_t seed) : seed_(seed) {}
  std::uint32_t read(std::uint32_t address) const;
  void write(std::uint32_t address, std::uint32_t instruction);
  void erasePage(std::uint32_t address);
  // Every instruction written or erased so far, by address.
  const std::map<std::uint32_t, std::uint32_t>& touched() const { return words_; }

 private:
  std::uint64_t seed_;
  std::map<std::uint32_t, std::uint32_t> words_;
};

class Bootloader {
 public:
  Bootloader(UCHAR picId, UCHAR pageToken, Ticks pageDelay, std::uint64_t seed);

  // "u": wait for the start token.
  void start();
  bool active() const { return state_ != State::Off; }
  // The message to send in the slot at t, if any; it is offered again until acknowledged.
  std::optional<Payload> message(Ticks t);
  void acknowledged(Ticks t);
  void receive(const Payload& payload);

  const ProgramMemory& memory() const { return memory_; }
  unsigned rejectedPackets() const { return rejected_; }
  unsigned appliedPackets() const { return applied_; }
  // Writes the rejected-packet count and the touched memory to path.
  bool writeMemoryFile(const std::string& path) const;

 private:
  enum class State { Off, WaitingStart, SendingPicId, WaitingPageTime, SendingPageToken, Collecting };
  void takeSection(const Payload& payload);
  void applyPacket();

  UCHAR picId_;
  UCHAR pageToken_;
  Ticks pageDelay_;
  State state_ = State::Off;
  Ticks pageTime_ = 0;
  std::array<UCHAR, BOOT_SECTIONS_PER_PACKET * 8> packet_{};
  unsigned sections_ = 0;
  unsigned rejected_ = 0;
  unsigned applied_ = 0;
  ProgramMemory memory_;
};
