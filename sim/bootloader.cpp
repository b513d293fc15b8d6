#include "bootloader.h"

#include <cstdio>

#include "random.h"

namespace {

constexpr std::uint32_t ADDRESS_MASK = 0xFFFFFF;
constexpr std::uint32_t ERASED = 0xFFFFFF;
constexpr std::uint32_t PAGE_SIZE = 256;
constexpr unsigned INSTRUCTIONS_PER_PACKET = 32;

std::uint32_t threeBytes(const UCHAR* bytes) { return bytes[0] | bytes[1] << 8 | bytes[2] << 16; }

}  // namespace

std::uint32_t ProgramMemory::read(std::uint32_t address) const {
  const auto word = words_.find(address);
  if (word != words_.end()) return word->second;
  return static_cast<std::uint32_t>(mix64(seed_ ^ (std::uint64_t{address} << 20))) & ERASED;
}

void ProgramMemory::write(std::uint32_t address, std::uint32_t instruction) {
  words_[address] = read(address) & instruction;
}

void ProgramMemory::erasePage(std::uint32_t address) {
  const std::uint32_t page = address & ADDRESS_MASK & ~(PAGE_SIZE - 1);
  for (std::uint32_t offset = 0; offset < PAGE_SIZE; offset += 2) words_[page + offset] = ERASED;
}

Bootloader::Bootloader(UCHAR picId, UCHAR pageToken, Ticks pageDelay, std::uint64_t seed)
    : picId_(picId), pageToken_(pageToken), pageDelay_(pageDelay), memory_(seed) {}

void Bootloader::start() {
  state_ = State::WaitingStart;
  sections_ = 0;
}

// Once its time has come the first page token is sent as the later ones are:
// the program's first section answers it even when its acknowledgement was lost.
std::optional<Payload> Bootloader::message(Ticks t) {
  switch (state_) {
    case State::SendingPicId:
      return Payload{picId_, 0, 0, 0, 0, 0, 0, 0};
    case State::WaitingPageTime:
      if (t < pageTime_) return std::nullopt;
      state_ = State::SendingPageToken;
      [[fallthrough]];
    case State::SendingPageToken:
      return Payload{pageToken_, 0, 0, 0, 0, 0, 0, 0};
    default:
      return std::nullopt;
  }
}

void Bootloader::acknowledged(Ticks t) {
  if (state_ == State::SendingPicId) {
    state_ = State::WaitingPageTime;
    pageTime_ = t + pageDelay_;
  } else if (state_ == State::WaitingPageTime || state_ == State::SendingPageToken) {
    state_ = State::Collecting;
    sections_ = 0;
  }
}

void Bootloader::receive(const Payload& payload) {
  switch (state_) {
    case State::WaitingStart:
      if (payload[0] == BOOT_START_TOKEN) state_ = State::SendingPicId;
      break;
    case State::SendingPageToken:
      // The program answers, so the page token got through.
      state_ = State::Collecting;
      sections_ = 0;
      takeSection(payload);
      break;
    case State::Collecting:
      takeSection(payload);
      break;
    default:
      break;  // a start token again, or a message before the first page token
  }
}

void Bootloader::takeSection(const Payload& payload) {
  if (sections_ == 0 && payload == BOOT_END_TOKEN) {
    state_ = State::Off;
    return;
  }
  std::copy(payload.begin(), payload.end(), packet_.begin() + 8 * sections_);
  if (++sections_ < BOOT_SECTIONS_PER_PACKET) return;
  applyPacket();
  sections_ = 0;
  state_ = State::SendingPageToken;
}

void Bootloader::applyPacket() {
  unsigned sum = 0;
  for (unsigned i = 0; i < BOOT_PACKET_SIZE; ++i) sum += packet_[i];
  const UCHAR command = packet_[3];
  if (sum % 256 != 0 || (command != BOOT_WRITE && command != BOOT_ERASE)) {
    ++rejected_;
    return;
  }
  ++applied_;
  const std::uint32_t address = threeBytes(&packet_[0]);
  if (command == BOOT_ERASE) {
    memory_.erasePage(address);
    return;
  }
  for (unsigned k = 0; k < INSTRUCTIONS_PER_PACKET; ++k) {
    memory_.write((address + 2 * k) & ADDRESS_MASK, threeBytes(&packet_[4 + 3 * k]));
  }
}

bool Bootloader::writeMemoryFile(const std::string& path) const {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file, "rejected packets: %u\n", rejected_);
  for (const auto& [address, instruction] : memory_.touched()) {
    std::fprintf(file, "%06X %06X\n", static_cast<unsigned>(address), static_cast<unsigned>(instruction));
  }
  return std::fclose(file) == 0;
}
