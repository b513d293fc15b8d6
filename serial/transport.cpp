#include "transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;

namespace antserial {

namespace {

// From the tty's device link up to the USB device: the interface, then the
// device (ttyACM); the usb-serial port, the interface, then the device (ttyUSB).
constexpr int MOST_LEVELS_UP = 3;

struct BaudRate {
  unsigned rate;
  speed_t speed;
};

const BaudRate BAUD_RATES[] = {{4800, B4800},     {9600, B9600},     {19200, B19200},
                               {38400, B38400},   {57600, B57600},   {115200, B115200},
                               {230400, B230400}, {460800, B460800}, {921600, B921600}};

struct FixedRate {
  USHORT productId;
  unsigned rate;
};

// The sticks that speak the serial message protocol on USB bulk endpoints.
// The one behind a CP210x bridge (1004) needs the bridge's own driver.
const USHORT USB_BULK_STICKS[] = {0x1008, 0x1009};

// Sticks whose serial line runs at a rate of its own. The USB sticks served
// by usb_serial_simple (1008, 1009) ignore the rate.
const FixedRate FIXED_RATES[] = {{0x1004, 115200}};

int openWithOpen(const char* path, int flags) { return open(path, flags); }

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The sysfs folder of the USB device above the tty, if it is one.
fs::path usbDeviceOf(const fs::path& ttyFolder) {
  std::error_code error;
  fs::path folder = fs::canonical(ttyFolder / "device", error);
  if (error) return {};
  for (int level = 0; level <= MOST_LEVELS_UP && !folder.empty(); ++level) {
    if (fs::exists(folder / "idVendor", error)) return folder;
    folder = folder.parent_path();
  }
  return {};
}

// A USB id as sysfs writes it: four hexadecimal digits.
std::optional<USHORT> usbId(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (end == text.c_str() || value > 0xFFFF) return std::nullopt;
  return static_cast<USHORT>(value);
}

// Names compared as a text and a trailing number: ttyUSB2 before ttyUSB10.
std::tuple<std::string, unsigned long, std::string> nameOrder(const std::string& name) {
  const std::size_t digits = name.find_last_not_of("0123456789") + 1;
  const unsigned long number = digits < name.size() ? std::strtoul(name.c_str() + digits, nullptr, 10) : 0;
  return {name.substr(0, digits), number, name};
}

const BaudRate* baudRate(unsigned rate) {
  for (const BaudRate& baud : BAUD_RATES)
    if (baud.rate == rate) return &baud;
  return nullptr;
}

std::string describe(const StickDevice& stick) { return stick.path + " (" + stick.name + ")"; }

bool configureRaw(int fd, speed_t speed) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~(CSTOPB | CRTSCTS);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
  return tcflush(fd, TCIOFLUSH) == 0;
}

// Reads and writes wait; poll tells the reader when bytes are there.
bool makeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

const char BUSY_WAY_OUT[] =
    "; end that program (another ringlink, a terminal or modem program) or choose another stick";

std::string openFailure(const StickDevice& stick, int error) {
  const std::string reason = std::strerror(error);
  if (error == EACCES || error == EPERM)
    return "no permission to open " + describe(stick) + ": " + reason + "; the udev rule " + UDEV_RULE +
           " gives ANT sticks to group plugdev and to the user at the machine: the package installs it in "
           "/usr/lib/udev/rules.d/; from a build, copy it from beside this library or from the source's "
           "serial "
           "folder: sudo cp " +
           UDEV_RULE +
           " /etc/udev/rules.d/ && sudo udevadm control --reload-rules, then plug the stick in again; logged "
           "in "
           "over ssh or elsewhere without a seat at the machine, join the group: sudo usermod -aG plugdev "
           "$USER, "
           "and log in again";
  if (error == EBUSY)
    return describe(stick) + " is busy, another program has it open exclusively: " + reason + BUSY_WAY_OUT;
  return "cannot open " + describe(stick) + ": " + reason;
}

std::string canonical(const std::string& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  return error ? std::string() : resolved.string();
}

bool isUsbBulkStick(USHORT productId) {
  return std::find(std::begin(USB_BULK_STICKS), std::end(USB_BULK_STICKS), productId) !=
         std::end(USB_BULK_STICKS);
}

// Bus, then the ports down to the device: 1-4.2 is {1, 4, 2}.
std::vector<unsigned long> usbPlace(const std::string& name) {
  std::vector<unsigned long> numbers;
  const char* text = name.c_str();
  while (*text != '\0') {
    char* end = nullptr;
    numbers.push_back(std::strtoul(text, &end, 10));
    if (end == text) break;
    text = *end == '\0' ? end : end + 1;
  }
  return numbers;
}

// The device file that the kernel makes for the USB device: bus/usb/BBB/DDD.
std::string usbDeviceFile(const DeviceRoots& roots, const fs::path& device) {
  char place[32];
  std::snprintf(place, sizeof place, "bus/usb/%03lu/%03lu",
                std::strtoul(firstLine(device / "busnum").c_str(), nullptr, 10),
                std::strtoul(firstLine(device / "devnum").c_str(), nullptr, 10));
  return (fs::path(roots.dev) / place).string();
}

struct TransportName {
  const char* name;
  TransportChoice choice;
};

const TransportName TRANSPORT_NAMES[] = {{"tty", TransportChoice::Tty}, {"usb", TransportChoice::Usb}};

}  // namespace

DeviceRoots deviceRootsFromEnvironment() {
  DeviceRoots roots;
  if (const char* sysfs = std::getenv("RINGLINK_SERIAL_SYSFS")) roots.sysfs = sysfs;
  if (const char* dev = std::getenv("RINGLINK_SERIAL_DEV")) roots.dev = dev;
  return roots;
}

std::string searchedPlaces(const DeviceRoots& roots) {
  return "the serial devices in " + (fs::path(roots.sysfs) / "class" / "tty").string() +
         " for a USB device with vendor id 0fcf";
}

std::vector<StickDevice> findSticks(const DeviceRoots& roots) {
  std::vector<StickDevice> sticks;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(roots.sysfs) / "class" / "tty", error)) {
    const fs::path usb = usbDeviceOf(entry.path());
    if (usb.empty() || usbId(firstLine(usb / "idVendor")) != ANT_USB_VENDOR_ID) continue;
    const std::string name = entry.path().filename().string();
    sticks.push_back({name, (fs::path(roots.dev) / name).string(), usb.string(),
                      usbId(firstLine(usb / "idProduct")).value_or(0)});
  }
  std::sort(sticks.begin(), sticks.end(),
            [](const StickDevice& a, const StickDevice& b) { return nameOrder(a.name) < nameOrder(b.name); });
  return sticks;
}

std::vector<StickDevice> findUsbSticks(const DeviceRoots& roots) {
  std::vector<StickDevice> sticks;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(roots.sysfs) / "bus" / "usb" / "devices", error)) {
    // Interfaces (1-4:1.0) and root hubs (usb1) are no devices on a port.
    const std::string name = entry.path().filename().string();
    if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;
    const fs::path device = canonical(entry.path().string());
    if (device.empty() || usbId(firstLine(device / "idVendor")) != ANT_USB_VENDOR_ID) continue;
    const USHORT productId = usbId(firstLine(device / "idProduct")).value_or(0);
    if (!isUsbBulkStick(productId)) continue;
    sticks.push_back(
        {"usb:" + name, usbDeviceFile(roots, device), device.string(), productId, Transport::Usb});
  }
  std::sort(sticks.begin(), sticks.end(), [](const StickDevice& a, const StickDevice& b) {
    return usbPlace(a.name.substr(4)) < usbPlace(b.name.substr(4));
  });
  return sticks;
}

std::string searchedUsbPlaces(const DeviceRoots& roots) {
  return "the USB devices in " + (fs::path(roots.sysfs) / "bus" / "usb" / "devices").string() +
         " for 0fcf:1008 and 0fcf:1009";
}

bool transportChoiceFromEnvironment(TransportChoice& choice, std::string& error) {
  const char* value = std::getenv(TRANSPORT_VARIABLE);
  choice = TransportChoice::Either;
  if (value == nullptr || *value == '\0') return true;
  for (const TransportName& known : TRANSPORT_NAMES)
    if (std::strcmp(value, known.name) == 0) {
      choice = known.choice;
      return true;
    }
  error = std::string(TRANSPORT_VARIABLE) + "=" + value + " is neither tty nor usb";
  return false;
}

std::vector<StickDevice> countSticks(const DeviceRoots& roots, TransportChoice choice) {
  if (choice == TransportChoice::Usb) return findUsbSticks(roots);
  std::vector<StickDevice> sticks = findSticks(roots);
  if (choice == TransportChoice::Tty) return sticks;
  const std::size_t ttys = sticks.size();
  for (const StickDevice& usb : findUsbSticks(roots)) {
    const auto reached = [&usb](const StickDevice& tty) { return tty.usbPath == usb.usbPath; };
    if (std::none_of(sticks.begin(), sticks.begin() + static_cast<std::ptrdiff_t>(ttys), reached))
      sticks.push_back(usb);
  }
  return sticks;
}

std::string usbAttribute(const StickDevice& stick, const char* attribute) {
  return firstLine(fs::path(stick.usbPath) / attribute);
}

bool isNamed(const StickDevice& stick, const std::string& name) {
  if (name.empty()) return false;
  if (name == stick.name || name == stick.path || name == usbAttribute(stick, "serial")) return true;
  if (!stick.usbPath.empty() && name == "usb:" + fs::path(stick.usbPath).filename().string()) return true;
  const std::string device = canonical(name);
  return !device.empty() && device == canonical(stick.path);
}

bool isMissingPath(const std::string& name) {
  std::error_code error;
  return name.find('/') != std::string::npos && !fs::exists(fs::symlink_status(name, error));
}

std::string describeSticks(const std::vector<StickDevice>& sticks) {
  std::string text;
  for (const StickDevice& stick : sticks) {
    if (!text.empty()) text += ", ";
    text += stick.name + " (serial " + usbAttribute(stick, "serial") + ")";
  }
  return text;
}

unsigned baudRateFor(USHORT productId, unsigned asked) {
  for (const FixedRate& fixed : FIXED_RATES)
    if (fixed.productId == productId) return fixed.rate;
  return asked;
}

DeviceOpener openDevice = openWithOpen;

int openStick(const StickDevice& stick, unsigned rate, std::string& error) {
  const BaudRate* baud = baudRate(rate);
  if (baud == nullptr) {
    error = "baud rate " + std::to_string(rate) + " is not one the serial devices take";
    return -1;
  }
  // Without O_NONBLOCK the open could wait for a modem's carrier.
  const int fd = openDevice(stick.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = openFailure(stick, errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    error = lockError == EWOULDBLOCK
                ? describe(stick) + " is busy, another program is using it" + BUSY_WAY_OUT
                : "cannot lock " + describe(stick) + ": " + std::strerror(lockError);
    close(fd);
    return -1;
  }
  if (!configureRaw(fd, baud->speed) || !makeBlocking(fd)) {
    const int setupError = errno;
    error = "cannot set up " + describe(stick) + " as a raw serial line: " + std::strerror(setupError);
    close(fd);
    return -1;
  }
  // Further opens by other programs fail with EBUSY while the stick is ours.
  ioctl(fd, TIOCEXCL);
  return fd;
}

// Other programs may open it too: claiming the interface keeps them out.
int openUsbDevice(const StickDevice& stick, std::string& error) {
  const int fd = openDevice(stick.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) error = openFailure(stick, errno);
  return fd;
}

}  // namespace antserial
