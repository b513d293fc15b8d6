#include "HexFile.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <set>

#include "OutputFile.h"
#include "PacketStore.h"

MemoryChunk::MemoryChunk(unsigned int addr)
    : data(new (std::nothrow) unsigned char[ChunkSize]), address(addr), len(0) {
  assert(data);
  std::memset(data, 0xFF, ChunkSize);
}

MemoryChunk::~MemoryChunk() { delete[] data; }

unsigned int MemoryChunk::getAddress() const { return address; }

unsigned int MemoryChunk::length() const { return len; }

// Asserted without blanks, so that the failures read "i<ChunkSize" and "i<len".
// clang-format off
unsigned char& MemoryChunk::operator[](unsigned int i) {
  assert(i<ChunkSize);
  if (len < i + 1) len = i + 1;
  return data[i];
}

const unsigned char& MemoryChunk::operator[](unsigned int i) const {
  assert(i<len);
  return data[i];
}
// clang-format on

void MemoryChunk::writeToFile(FILE* fp) {
  std::fprintf(fp, "Base address: %u (length: %u bytes) %p", address, len, static_cast<void*>(this));
  for (unsigned int j = 0; j < len; ++j) {
    if (j % 16 == 0) std::fputc('\n', fp);
    std::fprintf(fp, "%02X ", data[j]);
  }
  std::fputc('\n', fp);
}

namespace {

// The longest record the reader takes: 26 data bytes.
const std::string::size_type MaxRecordLength = 64;
// Start code, byte count, load offset, record type and checksum.
const std::string::size_type MinRecordLength = 11;
const std::string::size_type DataPosition = 9;

const unsigned int DataRecord = 0x00;
const unsigned int EndOfFileRecord = 0x01;
const unsigned int ExtendedLinearAddressRecord = 0x04;
const unsigned int HighestUpperAddress = 3;
// Upper address of a PIC24's configuration words (program address 0xF80000).
const unsigned int ConfigurationUpperAddress = 0x01F0;
const unsigned int UpperAddressStep = 0x10000;
const unsigned char GotoOpcode = 0x04;

// Reads the next white-space separated token; keeps at most one character
// beyond MaxRecordLength so that an over-long record shows as such.
bool readToken(FILE* fp, std::string& token) {
  token.clear();
  int c = std::fgetc(fp);
  while (c != EOF && std::isspace(c)) c = std::fgetc(fp);
  while (c != EOF && !std::isspace(c)) {
    if (token.size() <= MaxRecordLength) token.push_back(static_cast<char>(c));
    c = std::fgetc(fp);
  }
  return !token.empty();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHex(const std::string& s, std::string::size_type pos, std::string::size_type count) {
  for (std::string::size_type i = pos; i < pos + count; ++i) {
    if (hexDigit(s[i]) < 0) return false;
  }
  return true;
}

// The caller has checked that the digits are there and are hexadecimal.
unsigned int hexValue(const std::string& s, std::string::size_type pos, std::string::size_type count) {
  unsigned int value = 0;
  for (std::string::size_type i = pos; i < pos + count; ++i) value = value * 16 + hexDigit(s[i]);
  return value;
}

// Data bytes a token of at least MinRecordLength holds, the checksum not counted.
std::string::size_type dataBytesHeld(const std::string& token) {
  return (token.size() - DataPosition) / 2 - 1;
}

// Every field, from the byte count to the checksum, holds hexadecimal digits.
bool isWellFormed(const std::string& token) {
  return token.size() >= MinRecordLength && isHex(token, 1, DataPosition + 1 + 2 * dataBytesHeld(token));
}

// Why a record is skipped; none for a record the reader takes.
std::optional<HexFinding::Kind> recordProblem(const std::string& token) {
  if (token.size() > MaxRecordLength) return HexFinding::WrongLength;
  if (!isWellFormed(token)) return HexFinding::Malformed;
  if (dataBytesHeld(token) != hexValue(token, 1, 2)) return HexFinding::WrongLength;
  return std::nullopt;
}

// The warnings of skipped records, by kind.
const char* const skippedWarning[] = {
    "wrong data length on line %d, ignored\n",
    "malformed record on line %d, ignored\n",
};

// The bytes from the byte count to the checksum add up to 0 modulo 256.
bool checksumMatches(const std::string& token, unsigned int count) {
  unsigned int sum = 0;
  for (unsigned int k = 0; k < count + 5; ++k) sum += hexValue(token, 1 + 2 * k, 2);
  return (sum & 0xFF) == 0;
}

}  // namespace

HexFile::HexFile() = default;

HexFile::~HexFile() {
  for (auto& entry : *this) delete entry.second;
  clear();
}

MemoryChunk* HexFile::getChunk(unsigned int address) {
  auto it = find(address);
  if (it == end()) it = emplace(address, new MemoryChunk(address)).first;
  return it->second;
}

const MemoryChunk* HexFile::getChunk(unsigned int address) const {
  auto it = find(address);
  return it == end() ? nullptr : it->second;
}

std::string HexFinding::text() const {
  static const char* const what[] = {
      "wrong data length, ignored",
      "malformed record, ignored",
      "wrong checksum",
      "data record before the first extended linear address record, dropped",
      "record after the end-of-file record",
  };
  if (kind == ConfigurationDropped || kind == HighDataDropped) {
    char first[16];
    std::snprintf(first, sizeof first, "0x%08lX", address);
    const std::string what = kind == ConfigurationDropped ? "configuration words (upper address 0x01F0)"
                                                          : "data under upper addresses above 3";
    return "line " + std::to_string(line) + ": " + what +
           " left out, not uploaded: " + std::to_string(count) + (count == 1 ? " record" : " records") +
           " from address " + first;
  }
  if (kind == NoEndOfFile)
    return line == 0 ? "no end-of-file record: the file holds no records"
                     : "no end-of-file record after line " + std::to_string(line);
  std::string text = "line " + std::to_string(line) + ": " + what[kind];
  if (count > 1) text += " (" + std::to_string(count) + " records from this line on)";
  return text;
}

bool HexFinding::isFault() const { return kind != ConfigurationDropped && kind != HighDataDropped; }

const std::vector<HexFinding>& HexFile::findings() const { return loadFindings; }

void HexFile::setSkippedRecordsPrinted(bool printed) { skippedRecordsPrinted = printed; }

void HexFile::record(HexFinding::Kind kind, int line, unsigned long address) {
  for (HexFinding& finding : loadFindings) {
    if (finding.kind == kind) {
      ++finding.count;
      return;
    }
  }
  loadFindings.push_back({kind, line, 1, address});
}

int HexFile::loadFile(const std::string& fname) {
  FILE* fp = std::fopen(fname.c_str(), "r");
  if (!fp) return -1;
  loadFindings.clear();
  MemoryChunk* current = nullptr;
  unsigned int upper = 0;
  bool addressSeen = false;
  bool endSeen = false;
  int line_counter = 0;
  std::string token;
  while (readToken(fp, token)) {
    ++line_counter;
    if (endSeen) record(HexFinding::AfterEndOfFile, line_counter);
    if (const std::optional<HexFinding::Kind> problem = recordProblem(token)) {
      if (skippedRecordsPrinted) std::fprintf(stderr, skippedWarning[*problem], line_counter);
      record(*problem, line_counter);
      continue;
    }
    const unsigned int count = hexValue(token, 1, 2);
    const unsigned int offset = hexValue(token, 3, 4);
    const unsigned int type = hexValue(token, 7, 2);
    if (!checksumMatches(token, count)) record(HexFinding::WrongChecksum, line_counter);
    if (type == DataRecord) {
      if (!addressSeen) record(HexFinding::DataBeforeAddress, line_counter);
      if (addressSeen && !current)
        record(upper == ConfigurationUpperAddress ? HexFinding::ConfigurationDropped
                                                  : HexFinding::HighDataDropped,
               line_counter, static_cast<unsigned long>(upper) * UpperAddressStep + offset);
      if (!current) continue;
      for (unsigned int k = 0; k < count; ++k)
        (*current)[offset + k] = hexValue(token, DataPosition + 2 * k, 2);
    } else if (type == ExtendedLinearAddressRecord) {
      // Four digits from the data on, fewer when the record holds no more.
      upper = hexValue(token, DataPosition, std::min(4u, 2 * count + 2));
      current = upper <= HighestUpperAddress ? getChunk(upper * UpperAddressStep) : nullptr;
      addressSeen = true;
    } else if (type == EndOfFileRecord) {
      endSeen = true;  // reading goes on
    }
    // Other types (02, 03, 05) are ignored.
  }
  if (!endSeen) loadFindings.push_back({HexFinding::NoEndOfFile, line_counter, 1});
  // A folder opens on some systems but cannot be read.
  const bool readError = std::ferror(fp) != 0;
  const int error = errno;
  std::fclose(fp);
  if (readError) {
    errno = error;
    return -1;
  }
  return 0;
}

int HexFile::writeFile(const std::string& fname) {
  OutputFile file(fname);
  if (!file.stream()) return -1;
  for (auto& entry : *this) entry.second->writeToFile(file.stream());
  return file.commit() ? 0 : -1;
}

// Two-word GOTO in four bytes per instruction: low 16 bits with the opcode,
// then bits 16 to 23.
int HexFile::setBootLoaderAddress(unsigned int address) {
  MemoryChunk& chunk = *getChunk(0);
  const unsigned char jump[8] = {static_cast<unsigned char>(address & 0xFF),
                                 static_cast<unsigned char>((address >> 8) & 0xFF),
                                 GotoOpcode,
                                 0x00,
                                 static_cast<unsigned char>((address >> 16) & 0xFF),
                                 0x00,
                                 0x00,
                                 0x00};
  for (unsigned int i = 0; i < sizeof jump; ++i) chunk[i] = jump[i];
  return 0;
}

unsigned int HexFile::getProgramAddress() const {
  const MemoryChunk* chunk = getChunk(0);
  if (!chunk || chunk->length() < 5) return 0;
  const MemoryChunk& code = *chunk;
  const unsigned char opcode = code[2];
  if (opcode != GotoOpcode) return 0;
  return code[4] * 0x10000u + code[1] * 0x100u + code[0];
}

namespace {

// Chunk bytes at or beyond the length read as the fill.
unsigned char byteAt(const MemoryChunk& chunk, unsigned int i) {
  return i < chunk.length() ? chunk[i] : 0xFF;
}

}  // namespace

unsigned int HexFile::createPackets(PacketStore& store, unsigned int bootloaderStart,
                                    unsigned int bootloaderEnd) {
  unsigned int uploadSize = 0;
  for (const auto& entry : *this) {
    const MemoryChunk& chunk = *entry.second;
    unsigned int a = 0;
    while (a < chunk.length()) {
      const unsigned int address = (chunk.getAddress() + a) / 2;
      BTPacket packet(address, false);
      for (unsigned int k = 0; k < BTPacket::SlotCount && a < chunk.length(); ++k, a += 4) {
        unsigned char* slot = packet[k];
        for (unsigned int b = 0; b < 3; ++b) slot[b] = byteAt(chunk, a + b);
      }
      packet.setCheckSum();
      if (address < bootloaderStart || address > bootloaderEnd) {
        store.push_front(packet);
        uploadSize += BTPacket::SlotCount;
      }
    }
  }
  return uploadSize;
}

int HexFile::createErasePackets(PacketStore& store) {
  std::set<unsigned int> erasepage;
  for (const BTPacket& packet : store) erasepage.insert(packet.getAddress() & 0xFFFF00);
  for (unsigned int page : erasepage) {
    BTPacket packet(page, true);
    packet.setCheckSum();
    store.push_front(packet);
  }
  return 0;
}
