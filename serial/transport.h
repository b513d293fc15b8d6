// The stick's serial device: found among the kernel's serial devices by its
// USB vendor id, opened raw at the baud rate asked for.
#pragma once

#include <string>
#include <vector>

#include "antdefines.h"

namespace antserial {

constexpr USHORT ANT_USB_VENDOR_ID = 0x0FCF;

// Where the kernel's device tree and the device files are: /sys and /dev,
// unless RINGLINK_SERIAL_SYSFS and RINGLINK_SERIAL_DEV say otherwise.
struct DeviceRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
};
DeviceRoots deviceRootsFromEnvironment();

struct StickDevice {
  std::string name;     // ttyUSB0
  std::string path;     // /dev/ttyUSB0
  std::string usbPath;  // the USB device's folder in sysfs
  USHORT productId = 0;
};

// The serial devices whose USB device has the ANT vendor id, in the order of
// their names (ttyACM0, ttyUSB0, ttyUSB1, ..., ttyUSB10).
std::vector<StickDevice> findSticks(const DeviceRoots& roots);
// What findSticks looked at, for messages.
std::string searchedPlaces(const DeviceRoots& roots);
// A line of the USB device's sysfs folder (product, serial, ...), empty if absent.
std::string usbAttribute(const StickDevice& stick, const char* attribute);

// Opens the device for reading and writing, locked against other programs,
// raw, 8 data bits, no parity, one stop bit, at the baud rate. Returns the
// file descriptor, or -1 with error telling why.
int openStick(const StickDevice& stick, unsigned baudRate, std::string& error);

}  // namespace antserial
