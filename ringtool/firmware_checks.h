// ringtool's firmware pre-flight: a HEX file read and checked, its bootloader
// packets built and shown before an upload, the question that confirms the
// upload, and the packet dumps.
#pragma once

#include <string>

#include "HexFile.h"
#include "PacketStore.h"
#include "commandline.h"

namespace ringtool {

// How the findings of the HEX reader count: shown, or also refusing an
// upload unless the user forces it.
enum class Checks { Show, Refuse };

// Reads the HEX file and prints its findings; status 3 when it cannot be read.
int loadHexFile(HexFile& image, const std::string& file);
// Builds the bootloader packets of the file into packets, which are emptied
// first: the jump to the bootloader at address 0, write packets outside the
// protected range, erase packets for their pages. Refuses what would erase
// or overwrite the bootloader; with Checks::Refuse also a file that fails
// the checks or gives nothing to send. --force lets a faulty file or a
// doubtful jump through, with a warning, never an erase of the protected range.
int buildPackets(const std::string& file, unsigned bootloaderAddress, AddressRange protect,
                 PacketStore& packets, Checks checks, bool force);
// Builds the global store for an upload and shows what it holds.
int prepareUpload(const std::string& file, unsigned bootloaderAddress, AddressRange protect, bool force);
// Asks whether to send the global store; true for y or yes.
bool confirmUpload();

// Status 7 with the reason the dump file could not be written.
int dumpNotWritten(const std::string& file);
int writePacketDump(const PacketStore& packets, const std::string& file);

}  // namespace ringtool
