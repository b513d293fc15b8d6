#include "device_tree.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void writeLine(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }

}  // namespace

DeviceTree::DeviceTree(const std::string& root) : root_(root) {
  fs::create_directories(sysfs() + "/class/tty");
  fs::create_directories(sysfs() + "/devices");
  fs::create_directories(dev());
}

std::map<std::string, std::string> DeviceTree::environment() const {
  return {{"RINGLINK_SERIAL_SYSFS", sysfs()}, {"RINGLINK_SERIAL_DEV", dev()}};
}

std::string DeviceTree::usbDevice(const std::string& vendorId, const std::string& productId) {
  ++usbDevices_;
  const fs::path folder =
      fs::path(sysfs()) / "devices/pci0000:00/0000:00:14.0/usb1" / ("1-" + std::to_string(usbDevices_));
  fs::create_directories(folder);
  writeLine(folder / "idVendor", vendorId);
  writeLine(folder / "idProduct", productId);
  writeLine(folder / "product", "Stick " + std::to_string(usbDevices_));
  writeLine(folder / "serial", "SN" + std::to_string(usbDevices_));
  return folder.string();
}

void DeviceTree::addUsbSerial(const std::string& name, const std::string& vendorId,
                              const std::string& productId, const std::string& deviceFile) {
  const fs::path usb = usbDevice(vendorId, productId);
  addTty(name, (usb / (usb.filename().string() + ":1.0") / name).string(), deviceFile);
}

void DeviceTree::addUsbAcm(const std::string& name, const std::string& vendorId, const std::string& productId,
                           const std::string& deviceFile) {
  const fs::path usb = usbDevice(vendorId, productId);
  addTty(name, (usb / (usb.filename().string() + ":1.0")).string(), deviceFile);
}

void DeviceTree::addPlatformSerial(const std::string& name) {
  addTty(name, sysfs() + "/devices/platform/serial8250", "");
}

void DeviceTree::addTty(const std::string& name, const std::string& deviceFolder,
                        const std::string& deviceFile) {
  fs::create_directories(deviceFolder);
  const fs::path tty = fs::path(sysfs()) / "class/tty" / name;
  fs::create_directories(tty);
  fs::create_directory_symlink(fs::relative(deviceFolder, tty), tty / "device");
  if (!deviceFile.empty()) fs::create_symlink(deviceFile, fs::path(dev()) / name);
}
