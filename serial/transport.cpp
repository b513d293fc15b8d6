#include "transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::string openFailure(const StickDevice& stick, int error) {
  const std::string reason = std::strerror(error);
  if (error == EACCES || error == EPERM)
    return "no permission to open " + describe(stick) + ": " + reason +
           "; the udev rule 99-ant-usb-stick.rules gives users access to ANT sticks";
  if (error == EBUSY) return describe(stick) + " is busy, another program has it open exclusively: " + reason;
  return "cannot open " + describe(stick) + ": " + reason;
}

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

std::string usbAttribute(const StickDevice& stick, const char* attribute) {
  return firstLine(fs::path(stick.usbPath) / attribute);
}

int openStick(const StickDevice& stick, unsigned rate, std::string& error) {
  const BaudRate* baud = baudRate(rate);
  if (baud == nullptr) {
    error = "baud rate " + std::to_string(rate) + " is not one the serial devices take";
    return -1;
  }
  // Without O_NONBLOCK the open could wait for a modem's carrier.
  const int fd = open(stick.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = openFailure(stick, errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    error = lockError == EWOULDBLOCK ? describe(stick) + " is busy, another program is using it"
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

}  // namespace antserial
