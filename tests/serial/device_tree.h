// A stand-in for the kernel's device tree and device files, as the library
// searches them: <root>/sys/class/tty/<name>/device links into a USB device
// folder holding idVendor and idProduct, and <root>/dev/<name> leads to the
// device file. Each USB device, and each of its interfaces, is also linked
// from <root>/sys/bus/usb/devices, and <root>/dev/bus/usb/BBB/DDD, the
// device's own file, leads to the same device file.
#pragma once

#include <map>
#include <string>

// A USB device as the library names it: usb:1-2, <root>/dev/bus/usb/001/003.
struct UsbDevice {
  std::string name;
  std::string deviceFile;
  // "<device file> (<name>)", as messages describe it.
  std::string described() const { return deviceFile + " (" + name + ")"; }
};

class DeviceTree {
 public:
  explicit DeviceTree(const std::string& root);

  // A serial device on a USB device; an ACM device sits right on the USB
  // interface, a usb-serial one on a port below it.
  void addUsbSerial(const std::string& name, const std::string& vendorId, const std::string& productId,
                    const std::string& deviceFile);
  void addUsbAcm(const std::string& name, const std::string& vendorId, const std::string& productId,
                 const std::string& deviceFile);
  // A USB device for which the kernel made no tty; place is its bus and
  // ports (2-1.3), the next port of bus 1 when empty.
  UsbDevice addUsbDevice(const std::string& vendorId, const std::string& productId,
                         const std::string& deviceFile, const std::string& place = "");
  // A serial port on the main board, with no USB device above it.
  void addPlatformSerial(const std::string& name);

  std::string sysfs() const { return root_ + "/sys"; }
  std::string dev() const { return root_ + "/dev"; }
  // The variables that point the library at this tree.
  std::map<std::string, std::string> environment() const;

 private:
  void addTty(const std::string& name, const std::string& deviceFolder, const std::string& deviceFile);
  // The folder of a new USB device, with its interface 0.
  std::string usbDevice(const std::string& vendorId, const std::string& productId,
                        const std::string& deviceFile, const std::string& place, UsbDevice* named = nullptr);

  std::string root_;
  int usbDevices_ = 0;
};
