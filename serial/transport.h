// The stick's serial device: found among the kernel's serial devices by its
// USB vendor id, opened raw at the baud rate its USB product id needs. The
// USB sticks without one are found among the kernel's USB devices.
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

// How the library reaches a stick: through the serial device that the
// kernel's driver made for it, or through its USB bulk endpoints (libusb).
enum class Transport { Tty, Usb };

struct StickDevice {
  std::string name;     // ttyUSB0, or usb:1-4.2 (bus 1, port 4, port 2 of the hub there)
  std::string path;     // /dev/ttyUSB0, or the USB device file /dev/bus/usb/001/005
  std::string usbPath;  // the USB device's folder in sysfs
  USHORT productId = 0;
  Transport transport = Transport::Tty;
};

// The serial devices whose USB device has the ANT vendor id, in the order of
// their names (ttyACM0, ttyUSB0, ttyUSB1, ..., ttyUSB10).
std::vector<StickDevice> findSticks(const DeviceRoots& roots);
// What findSticks looked at, for messages.
std::string searchedPlaces(const DeviceRoots& roots);

// The sticks that speak the serial message protocol on their USB bulk
// endpoints (0fcf:1008, 0fcf:1009), whether a tty was made for them or not,
// in the order of bus and port.
std::vector<StickDevice> findUsbSticks(const DeviceRoots& roots);
// What findUsbSticks looked at, for messages.
std::string searchedUsbPlaces(const DeviceRoots& roots);

// The variable that forces one transport: tty or usb.
constexpr const char* TRANSPORT_VARIABLE = "RINGLINK_SERIAL_TRANSPORT";
enum class TransportChoice { Either, Tty, Usb };
// The choice RINGLINK_SERIAL_TRANSPORT makes; false, with error telling why, for a value it cannot have.
bool transportChoiceFromEnvironment(TransportChoice& choice, std::string& error);
// Each stick once, as device numbers count them: those with a tty in the
// order of their names, then those that only USB reaches; or every stick that
// the forced transport reaches.
std::vector<StickDevice> countSticks(const DeviceRoots& roots, TransportChoice choice);
// A line of the USB device's sysfs folder (product, serial, ...), empty if absent.
std::string usbAttribute(const StickDevice& stick, const char* attribute);
// Whether name names the stick: its device file or a link to it
// (/dev/serial/by-id/...), the device's name (ttyUSB1), its place on the
// USB (usb:1-4.2), or its USB serial number.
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

// Opens the USB device file for reading and writing, for libusb to take.
// Returns the file descriptor, or -1 with error telling why.
int openUsbDevice(const StickDevice& stick, std::string& error);

}  // namespace antserial
