// In-memory image of an Intel HEX firmware file: 128 KiB chunks keyed by
// their base address.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class PacketStore;

// Something the reader found wrong with a file, or data it left out: the
// first record of its kind by line (record) number, and how many records of
// that kind there were.
struct HexFinding {
  enum Kind {
    WrongLength,
    Malformed,
    WrongChecksum,
    DataBeforeAddress,
    AfterEndOfFile,
    NoEndOfFile,
    ConfigurationDropped,  // data under upper address 0x01F0, the configuration words
    HighDataDropped,       // data under any other upper address above 3
  };
  Kind kind;
  int line;  // NoEndOfFile: the number of the last record, 0 for none
  unsigned count;
  unsigned long address = 0;  // the dropped kinds: the image address of the first record's data
  // "line 3: wrong checksum", "no end-of-file record after line 7", ...
  std::string text() const;
  // A fault of the file, rather than data the reader leaves out as it reads.
  bool isFault() const;
};

class MemoryChunk {
 public:
  static constexpr unsigned int ChunkSize = 131072;

  explicit MemoryChunk(unsigned int addr);
  ~MemoryChunk();
  MemoryChunk(const MemoryChunk&) = delete;
  MemoryChunk& operator=(const MemoryChunk&) = delete;

  unsigned int getAddress() const;
  unsigned int length() const;
  unsigned char& operator[](unsigned int i);
  const unsigned char& operator[](unsigned int i) const;
  void writeToFile(FILE* fp);

 protected:
  unsigned char* data;
  unsigned int address;
  unsigned int len;
};

class HexFile : public std::map<unsigned int, MemoryChunk*> {
 public:
  HexFile();
  ~HexFile();
  HexFile(const HexFile&) = delete;
  HexFile& operator=(const HexFile&) = delete;

  int loadFile(const std::string& fname);
  // Whether loadFile prints the warning of each record it skips on standard
  // error (the default); a caller that shows the findings itself turns it off.
  void setSkippedRecordsPrinted(bool printed);
  // The findings of the last loadFile, in the order of their first line.
  const std::vector<HexFinding>& findings() const;
  int writeFile(const std::string& fname);
  int setBootLoaderAddress(unsigned int address);
  unsigned int getProgramAddress() const;
  unsigned int createPackets(PacketStore& store, unsigned int bootloaderStart, unsigned int bootloaderEnd);
  int createErasePackets(PacketStore& store);

 protected:
  MemoryChunk* getChunk(unsigned int address);
  const MemoryChunk* getChunk(unsigned int address) const;

 private:
  void record(HexFinding::Kind kind, int line, unsigned long address = 0);

  std::vector<HexFinding> loadFindings;
  bool skippedRecordsPrinted = true;
};
