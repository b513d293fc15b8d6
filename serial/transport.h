// The stick's serial device: found among the kernel's serial devices by its
// USB vendor id, opened raw at the baud rate its USB product id needs.
#pragma once

#include <string>
#include <vector>

#include "antdefines.h"

namespace antserial {

constexpr USHORT ANT_USB_VENDOR_ID = 0x0FCF;

// The udev rule that gives users the sticks, shipped beside the library.
constexpr const char* UDEV_RULE = "70-ant-usb-stick.rules";

// Where the kernel's device tree and the device files are: /sys and /dev,
// unless RINGLINK_SERIAL_SYSFS and RINGLINK_SERIAL_DEV say otherwise.
struct DeviceRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
};
DeviceRoots deviceRootsFromEnvironment();

// The variable in which the user names the stick to use.
constexpr const char* STICK_VARIABLE = "RINGLINK_SERIAL_STICK";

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
// Whether name names the stick: its device file or a link to it
// (/dev/serial/by-id/...), the device's name (ttyUSB1), or its USB serial number.
bool isNamed(const StickDevice& stick, const std::string& name);
// Whether name is a path (it holds a '/') at which there is nothing.
bool isMissingPath(const std::string& name);
// The sticks with their USB serial numbers, for messages: "ttyUSB0 (serial 123), ...".
std::string describeSticks(const std::vector<StickDevice>& sticks);

// The baud rate the stick talks at: the stick behind a CP210x bridge (USB
// product id 1004) at 115200; the others take what the caller asks for.
unsigned baudRateFor(USHORT productId, unsigned asked);

// Opens a device file as open(2) does; a test puts another in its place.
using DeviceOpener = int (*)(const char* path, int flags);
extern DeviceOpener openDevice;

// Opens the device for reading and writing, locked against other programs,
// raw, 8 data bits, no parity, one stop bit, no flow control, at the baud
// rate. Returns the file descriptor, or -1 with error telling why.
int openStick(const StickDevice& stick, unsigned baudRate, std::string& error);

}  // namespace antserial
