// Firmware path on a large image: a HEX file filling all four chunks is
// loaded, cut into write and erase packets and the store dumped; srec_cat
// reading the same file and writing it as binary is timed beside it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HexFile.h"
#include "PacketStore.h"

namespace {

const int Runs = 7;
const unsigned int RecordBytes = 16;
const unsigned int BootloaderStart = 0x400;
const unsigned int BootloaderEnd = 0x17FF;

void writeRecord(FILE* fp, unsigned int offset, unsigned int type, const std::vector<unsigned char>& bytes) {
  unsigned int sum = bytes.size() + (offset >> 8) + (offset & 0xFF) + type;
  std::fprintf(fp, ":%02X%04X%02X", static_cast<unsigned int>(bytes.size()), offset, type);
  for (unsigned char b : bytes) {
    std::fprintf(fp, "%02X", b);
    sum += b;
  }
  std::fprintf(fp, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

// Upper addresses 0 to 3, each with 64 KiB of instructions (zero fourth byte).
void writeLargeHexFile(const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "w");
  if (!fp) {
    std::perror(path.c_str());
    std::exit(1);
  }
  unsigned int seed = 12345;
  for (unsigned int upper = 0; upper < 4; ++upper) {
    writeRecord(fp, 0, 0x04, {0x00, static_cast<unsigned char>(upper)});
    for (unsigned int offset = 0; offset < 0x10000; offset += RecordBytes) {
      std::vector<unsigned char> bytes(RecordBytes);
      for (unsigned int i = 0; i < RecordBytes; ++i) {
        seed = seed * 1103515245 + 12345;
        bytes[i] = i % 4 == 3 ? 0 : static_cast<unsigned char>(seed >> 16);
      }
      writeRecord(fp, offset, 0x00, bytes);
    }
  }
  writeRecord(fp, 0, 0x01, {});
  std::fclose(fp);
}

double millisecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Phases {
  std::vector<double> load, packets, erasePackets, dump, total;
};

void runFirmwarePath(const std::string& hexPath, const std::string& dumpPath, Phases& phases) {
  HexFile image;
  PacketStore store;
  unsigned int uploadSize = 0;
  const double load = millisecondsOf([&] {
    if (image.loadFile(hexPath) != 0) std::exit(1);
  });
  const double packets =
      millisecondsOf([&] { uploadSize = image.createPackets(store, BootloaderStart, BootloaderEnd); });
  const std::size_t writePackets = store.size();
  const double erasePackets = millisecondsOf([&] { image.createErasePackets(store); });
  const double dump = millisecondsOf([&] {
    if (store.writeToFile(dumpPath) != 0) std::exit(1);
  });
  phases.load.push_back(load);
  phases.packets.push_back(packets);
  phases.erasePackets.push_back(erasePackets);
  phases.dump.push_back(dump);
  phases.total.push_back(load + packets + erasePackets + dump);
  if (phases.total.size() == 1) {
    std::printf("image: %zu chunks; %zu write packets (%u slots), %zu erase packets\n", image.size(),
                writePackets, uploadSize, store.size() - writePackets);
  }
}

}  // namespace

int main() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("ringlink-firmware-bench-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const std::string hexPath = (dir / "large.hex").string();
  const std::string dumpPath = (dir / "store.txt").string();
  const std::string binPath = (dir / "large.bin").string();
  writeLargeHexFile(hexPath);
  std::printf("HEX file: %ju bytes, %d runs, medians in ms\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(hexPath)), Runs);

  Phases phases;
  for (int run = 0; run < Runs; ++run) runFirmwarePath(hexPath, dumpPath, phases);
  std::printf("store dump: %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(dumpPath)));
  std::printf("loadFile            %9.2f\n", median(phases.load));
  std::printf("createPackets       %9.2f\n", median(phases.packets));
  std::printf("createErasePackets  %9.2f\n", median(phases.erasePackets));
  std::printf("PacketStore dump    %9.2f\n", median(phases.dump));
  std::printf("firmware path total %9.2f\n", median(phases.total));

  const std::string srecCat = SREC_CAT;
  if (srecCat.empty()) {
    std::printf("srec_cat            not found when the build was configured\n");
  } else {
    const std::string command =
        "\"" + srecCat + "\" \"" + hexPath + "\" -intel -o \"" + binPath + "\" -binary";
    std::vector<double> times;
    for (int run = 0; run < Runs; ++run) {
      times.push_back(millisecondsOf([&] {
        if (std::system(command.c_str()) != 0) {
          std::fprintf(stderr, "failed: %s\n", command.c_str());
          std::exit(1);
        }
      }));
    }
    std::printf("srec_cat to binary  %9.2f  (process start included)\n", median(times));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
