/*
 * Builds the tree on disk from plain folders, one-line text files and symbolic links. The
 * constructor makes the parent folders that later links are placed in. A USB device goes through
 * usbDevice, and a serial one then passes the folder it got back to addTty, which links the tty
 * entry to it. One counter supplies default names, serial numbers and addresses, so these depend
 * on the order of the add calls. Making a link that already exists throws, so a name or place
 * can't be added twice.
 */
#include "device_tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void writeLine(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }

}  // namespace

DeviceTree::DeviceTree(const std::string& root) : root_(root) {
  fs::create_directories(sysfs() + "/class/tty");
  fs::create_directories(sysfs() + "/devices");
  fs::create_directories(sysfs() + "/bus/usb/devices");
  fs::create_directories(dev());
}

std::map<std::string, std::string> DeviceTree::environment() const {
  return {{"RINGLINK_SERIAL_SYSFS", sysfs()}, {"RINGLINK_SERIAL_DEV", dev()}};
}

// With an empty place the first device becomes 1-1 with address 2 and file bus/usb/001/002. If the
// second has place 2-1.3, it gets bus 2, address 3 and bus/usb/002/003, as the counter runs on
// across buses.
std::string DeviceTree::usbDevice(const std::string& vendorId, const std::string& productId,
                                  const std::string& deviceFile, const std::string& place, UsbDevice* named) {
  ++usbDevices_;
  const std::string name = place.empty() ? "1-" + std::to_string(usbDevices_) : place;
  // Parsing stops at the dash, so 2-1.3 gives bus 2.
  const unsigned long bus = std::strtoul(name.c_str(), nullptr, 10);
  const fs::path folder =
      fs::path(sysfs()) / "devices/pci0000:00/0000:00:14.0" / ("usb" + std::to_string(bus)) / name;
  fs::create_directories(folder / (name + ":1.0"));
  writeLine(folder / "idVendor", vendorId);
  writeLine(folder / "idProduct", productId);
  writeLine(folder / "product", "Stick " + std::to_string(usbDevices_));
  writeLine(folder / "serial", "SN" + std::to_string(usbDevices_));
  // Address 1 is the root hub's.
  writeLine(folder / "busnum", std::to_string(bus));
  writeLine(folder / "devnum", std::to_string(usbDevices_ + 1));
  const fs::path links = fs::path(sysfs()) / "bus/usb/devices";
  // A relative link target is resolved from the folder that holds the link, hence links as the
  // base.
  fs::create_directory_symlink(fs::relative(folder, links), links / name);
  fs::create_directory_symlink(fs::relative(folder / (name + ":1.0"), links), links / (name + ":1.0"));
  char file[32];
  std::snprintf(file, sizeof file, "bus/usb/%03lu/%03d", bus, usbDevices_ + 1);
  const fs::path node = fs::path(dev()) / file;
  fs::create_directories(node.parent_path());
  // The target is stored as given, so a relative deviceFile would be looked up from the node's
  // folder, not the working directory.
  fs::create_symlink(deviceFile, node);
  if (named != nullptr) *named = {"usb:" + name, node.string()};
  return folder.string();
}

UsbDevice DeviceTree::addUsbDevice(const std::string& vendorId, const std::string& productId,
                                   const std::string& deviceFile, const std::string& place) {
  UsbDevice device;
  usbDevice(vendorId, productId, deviceFile, place, &device);
  return device;
}

void DeviceTree::addUsbSerial(const std::string& name, const std::string& vendorId,
                              const std::string& productId, const std::string& deviceFile) {
  const fs::path usb = usbDevice(vendorId, productId, deviceFile, "");
  addTty(name, (usb / (usb.filename().string() + ":1.0") / name).string(), deviceFile);
}

void DeviceTree::addUsbAcm(const std::string& name, const std::string& vendorId, const std::string& productId,
                           const std::string& deviceFile) {
  const fs::path usb = usbDevice(vendorId, productId, deviceFile, "");
  addTty(name, (usb / (usb.filename().string() + ":1.0")).string(), deviceFile);
}

void DeviceTree::addPlatformSerial(const std::string& name) {
  addTty(name, sysfs() + "/devices/platform/serial8250", "");
}

void DeviceTree::addTty(const std::string& name, const std::string& deviceFolder,
                        const std::string& deviceFile) {
  // For a platform port nothing else has made this folder, and the device link would dangle
  // without it.
  fs::create_directories(deviceFolder);
  const fs::path tty = fs::path(sysfs()) / "class/tty" / name;
  fs::create_directories(tty);
  fs::create_directory_symlink(fs::relative(deviceFolder, tty), tty / "device");
  if (!deviceFile.empty()) fs::create_symlink(deviceFile, fs::path(dev()) / name);
}
