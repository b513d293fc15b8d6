// A stand-in for the kernel's device tree and device files, as the library
// searches them: <root>/sys/class/tty/<name>/device links into a USB device
// folder holding idVendor and idProduct, and <root>/dev/<name> leads to the
// device file.
#pragma once

#include <map>
#include <string>

class DeviceTree {
 public:
  explicit DeviceTree(const std::string& root);

  // A serial device on a USB device; an ACM device sits right on the USB
  // interface, a usb-serial one on a port below it.
  void addUsbSerial(const std::string& name, const std::string& vendorId, const std::string& productId,
                    const std::string& deviceFile);
  void addUsbAcm(const std::string& name, const std::string& vendorId, const std::string& productId,
                 const std::string& deviceFile);
  // A serial port on the main board, with no USB device above it.
  void addPlatformSerial(const std::string& name);

  std::string sysfs() const { return root_ + "/sys"; }
  std::string dev() const { return root_ + "/dev"; }
  // The variables that point the library at this tree.
  std::map<std::string, std::string> environment() const;

 private:
  void addTty(const std::string& name, const std::string& deviceFolder, const std::string& deviceFile);
  std::string usbDevice(const std::string& vendorId, const std::string& productId);

  std::string root_;
  int usbDevices_ = 0;
};
