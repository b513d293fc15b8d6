#include "firmware_checks.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "demo.h"
#include "output.h"
#include "prompt.h"

namespace ringtool {

namespace {

// The jump to the bootloader takes image bytes 0 to 7.
constexpr unsigned JUMP_BYTES = 8;
// Program-address units of a page, the unit the bootloader erases.
constexpr unsigned PAGE_UNITS = 0x100;

// Whether the image holds anything that the rewritten jump leaves standing.
bool holdsProgram(const HexFile& image) {
  for (const auto& [base, chunk] : image)
    if (chunk->length() > (base == 0 ? JUMP_BYTES : 0)) return true;
  return false;
}

bool hasFaults(const HexFile& image) {
  for (const HexFinding& finding : image.findings())
    if (finding.isFault()) return true;
  return false;
}

std::string hexAddress(unsigned long address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06lX", address);
  return text;
}

std::string rangeText(AddressRange protect) {
  return "the protected range " + hexAddress(protect.start) + " to " + hexAddress(protect.end);
}

// What is wrong with the jump to the bootloader address; empty when nothing is.
std::string jumpProblem(unsigned address, AddressRange protect) {
  std::string what;
  if (address == 0)
    what = "is address 0, where the jump itself stands";
  else if (address % 2 != 0)
    what = "is odd, and instructions start at even addresses";
  else if (address < protect.start || address > protect.end)
    what = "lies outside " + rangeText(protect) + ", so the jump would not lead into the bootloader";
  else
    return "";
  std::string line = "the bootloader address " + hexAddress(address) + " (page " +
                     hexAddress(address & ~(PAGE_UNITS - 1)) + ") " + what;
  if (address == 0 || address % 2 != 0) line += " (" + rangeText(protect) + ")";
  return line;
}

// The pages that hold the range, past page 0, which holds the jump every
// upload writes: the nearest range that no erased page reaches into.
AddressRange nearestSafeRange(AddressRange protect) {
  const unsigned start = protect.start < PAGE_UNITS ? PAGE_UNITS : protect.start & ~(PAGE_UNITS - 1);
  return {start, protect.end | (PAGE_UNITS - 1)};
}

std::string pageAdvice(AddressRange protect) {
  std::string advice =
      "give a range that starts on a page bound (a multiple of 0x100) and ends on the last address of a page "
      "(0x...FF)";
  const AddressRange safe = nearestSafeRange(protect);
  if (safe.start > safe.end) return advice;
  char range[48];
  std::snprintf(range, sizeof range, "--protect 0x%x:0x%x", safe.start, safe.end);
  return advice + ", such as " + range + ", the nearest to the one given";
}

// The first erased page that reaches into the protected range; empty when none does.
std::string overlapProblem(const PacketStore& packets, AddressRange protect) {
  for (const BTPacket& packet : packets) {
    const unsigned long page = packet.getAddress();
    if (!packet.isErase() || page > protect.end || page + PAGE_UNITS - 1 < protect.start) continue;
    return "page " + hexAddress(page) + " (" + hexAddress(page) + " to " + hexAddress(page + PAGE_UNITS - 1) +
           "), erased for the packets written there, overlaps " + rangeText(protect) +
           ": the bootloader's own memory would be erased; " + pageAdvice(protect);
  }
  return "";
}

void showUpload(const std::string& file, const HexFile& image, const PacketStore& packets,
                AddressRange protect) {
  showf(LineKind::Result, "Firmware file %s\n", file.c_str());
  for (const auto& [base, chunk] : image) {
    const unsigned last = base + (chunk->length() > 0 ? chunk->length() - 1 : 0);
    showf(LineKind::Result, "  image chunk at 0x%06x: %u bytes, program addresses 0x%06x to 0x%06x\n", base,
          chunk->length(), base / 2, last / 2);
  }
  showf(LineKind::Result, "Program address (jump at address 0): 0x%06x\n", image.getProgramAddress());
  showf(LineKind::Result, "Protected range, not sent: 0x%06x to 0x%06x\n", protect.start, protect.end);
  std::size_t erase = 0;
  for (const BTPacket& packet : packets) erase += packet.isErase() ? 1 : 0;
  const unsigned long all = static_cast<unsigned long>(packets.size());
  const unsigned long erased = static_cast<unsigned long>(erase);
  showf(LineKind::Result, "Packets to send: %lu (%lu write, %lu erase); pages to erase: %lu\n", all,
        all - erased, erased, erased);
  const PageZeroPackets pageZero = findPageZero(packets);
  if (pageZero.erase != PageZeroPackets::NONE && pageZero.jump != PageZeroPackets::NONE)
    showf(LineKind::Result,
          "Page 0 is erased by packet %lu and its jump written by packet %lu of %lu: an upload cut off in "
          "between leaves the ring without its jump to the bootloader\n",
          static_cast<unsigned long>(pageZero.erase + 1), static_cast<unsigned long>(pageZero.jump + 1), all);
}

}  // namespace

int loadHexFile(HexFile& image, const std::string& file) {
  image.setSkippedRecordsPrinted(false);  // each shows once, as a finding
  if (image.loadFile(file) != 0) {
    printError("cannot read HEX file '" + file + "': " + std::strerror(errno));
    return EXIT_INPUT_REFUSED;
  }
  for (const HexFinding& finding : image.findings()) printError(file + ": " + finding.text());
  return EXIT_OK;
}

int buildPackets(const std::string& file, unsigned bootloaderAddress, AddressRange protect,
                 PacketStore& packets, Checks checks, bool force) {
  HexFile image;
  const int loaded = loadHexFile(image, file);
  if (loaded != EXIT_OK) return loaded;
  if (checks == Checks::Refuse && !holdsProgram(image)) {
    printError("'" + file + "' holds no program: nothing to send");
    return EXIT_INPUT_REFUSED;
  }
  image.setBootLoaderAddress(bootloaderAddress);
  packets.clear();
  image.createPackets(packets, protect.start, protect.end);
  image.createErasePackets(packets);
  const std::string overlap = overlapProblem(packets, protect);
  if (!overlap.empty()) {
    printError(overlap);
    return EXIT_INPUT_REFUSED;
  }
  if (checks == Checks::Refuse && packets.empty()) {
    printError("'" + file + "' leaves nothing to send outside the protected range");
    return EXIT_INPUT_REFUSED;
  }
  const std::string jump = jumpProblem(bootloaderAddress, protect);
  if (!jump.empty() && !force) {
    printError(jump + ": nothing sent (--force sends it all the same)");
    return EXIT_INPUT_REFUSED;
  }
  if (!jump.empty()) printError("warning: " + jump + ": sent all the same (--force)");
  if (checks == Checks::Refuse && hasFaults(image) && !force) {
    printError("'" + file + "' fails the checks above: nothing sent (--force sends it all the same)");
    return EXIT_INPUT_REFUSED;
  }
  if (checks == Checks::Refuse) showUpload(file, image, packets, protect);
  return EXIT_OK;
}

int prepareUpload(const std::string& file, unsigned bootloaderAddress, AddressRange protect, bool force) {
  return buildPackets(file, bootloaderAddress, protect, store, Checks::Refuse, force);
}

bool confirmUpload() {
  showf(LineKind::Result, "Send %lu packets to the ring? [y/N] ", static_cast<unsigned long>(store.size()));
  std::string answer;
  if (!readLine(answer)) return false;
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

int dumpNotWritten(const std::string& file) {
  printError("cannot write " + file + ": " + std::strerror(errno));
  return EXIT_OUTPUT_UNWRITABLE;
}

int writePacketDump(const PacketStore& packets, const std::string& file) {
  return packets.writeToFile(file) == 0 ? EXIT_OK : dumpNotWritten(file);
}

}  // namespace ringtool
