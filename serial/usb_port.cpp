#include "usb_port.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace antserial {

namespace {

constexpr int INTERFACE = 0;
constexpr int CONFIGURATION = 1;
// How long a read waits before it looks whether it is to stop.
constexpr unsigned READ_WAIT_MS = 100;
// A stick takes a message at once; one that takes nothing for this long is stuck.
constexpr unsigned WRITE_WAIT_MS = 1000;
// Room for what the stick sends in one transfer: whole packets.
constexpr std::size_t READ_ROOM = 4096;

std::string describe(const StickDevice& stick) { return stick.path + " (" + stick.name + ")"; }

struct Endpoints {
  UCHAR in = 0;
  UCHAR out = 0;
  std::size_t inPacket = 0;
};

bool isBulk(const libusb_endpoint_descriptor& endpoint) {
  return (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
}

// The first bulk endpoint in and the first out of the interface's first setting.
Endpoints bulkEndpoints(const libusb_config_descriptor& config) {
  Endpoints found;
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& interface = config.interface[i];
    if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != INTERFACE) continue;
    const libusb_interface_descriptor& setting = interface.altsetting[0];
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
      if (!isBulk(endpoint)) continue;
      const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
      if (in && found.in == 0) {
        found.in = endpoint.bEndpointAddress;
        found.inPacket = endpoint.wMaxPacketSize;
      }
      if (!in && found.out == 0) found.out = endpoint.bEndpointAddress;
    }
  }
  return found;
}

class UsbPort : public StickPort {
 public:
  UsbPort(const UsbLibrary& usb, int fd) : usb_(usb), fd_(fd) {}
  ~UsbPort() override;
  UsbPort(const UsbPort&) = delete;
  UsbPort& operator=(const UsbPort&) = delete;

  bool open(const StickDevice& stick, std::string& error);
  Read read(std::vector<UCHAR>& bytes, std::string& error) override;
  void stopReading() override { stopped_ = true; }
  bool write(const std::vector<UCHAR>& bytes, std::string& error) override;
  // A bulk transfer has ended when it returns: nothing waits.
  void drain() override {}
  const char* kind() const override { return "usb"; }

 private:
  std::string failure(const StickDevice& stick, const char* what, int result) const;
  bool findEndpoints(const StickDevice& stick, std::string& error);
  std::string busy(const StickDevice& stick) const;

  const UsbLibrary usb_;
  const int fd_;
  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  bool claimed_ = false;
  Endpoints endpoints_;
  std::size_t readSize_ = 0;
  std::atomic<bool> stopped_{false};
};

// Releasing the interface gives the kernel's driver back.
UsbPort::~UsbPort() {
  if (claimed_) usb_.libusb_release_interface(handle_, INTERFACE);
  if (handle_ != nullptr) usb_.libusb_close(handle_);
  if (context_ != nullptr) usb_.libusb_exit(context_);
  close(fd_);
}

std::string UsbPort::failure(const StickDevice& stick, const char* what, int result) const {
  return std::string(what) + " " + describe(stick) + ": " + usb_.libusb_strerror(result);
}

bool UsbPort::open(const StickDevice& stick, std::string& error) {
  // The device file is open already: libusb needs no search of the devices.
  usb_.libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
  int result = usb_.libusb_init(&context_);
  if (result != LIBUSB_SUCCESS) {
    context_ = nullptr;
    error = std::string("cannot start libusb for ") + describe(stick) + ": " + usb_.libusb_strerror(result);
    return false;
  }
  result = usb_.libusb_wrap_sys_device(context_, fd_, &handle_);
  if (result != LIBUSB_SUCCESS) {
    handle_ = nullptr;
    error = failure(stick, "libusb cannot take", result);
    return false;
  }
  result = usb_.libusb_set_auto_detach_kernel_driver(handle_, 1);
  if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_NOT_SUPPORTED) {
    error = failure(stick, "cannot detach the kernel's driver from", result);
    return false;
  }
  int configuration = 0;
  result = usb_.libusb_get_configuration(handle_, &configuration);
  if (result == LIBUSB_SUCCESS && configuration != CONFIGURATION)
    result = usb_.libusb_set_configuration(handle_, CONFIGURATION);
  if (result != LIBUSB_SUCCESS) {
    error = failure(stick, "cannot set configuration 1 of", result);
    return false;
  }
  if (!findEndpoints(stick, error)) return false;
  result = usb_.libusb_claim_interface(handle_, INTERFACE);
  if (result == LIBUSB_ERROR_BUSY) {
    error = busy(stick);
    return false;
  }
  if (result != LIBUSB_SUCCESS) {
    error = failure(stick, "cannot claim interface 0 of", result);
    return false;
  }
  claimed_ = true;
  for (const UCHAR endpoint : {endpoints_.in, endpoints_.out}) {
    result = usb_.libusb_clear_halt(handle_, endpoint);
    if (result != LIBUSB_SUCCESS) {
      error = failure(stick, "cannot clear the halt of an endpoint of", result);
      return false;
    }
  }
  return true;
}

bool UsbPort::findEndpoints(const StickDevice& stick, std::string& error) {
  libusb_config_descriptor* config = nullptr;
  const int result = usb_.libusb_get_active_config_descriptor(usb_.libusb_get_device(handle_), &config);
  if (result != LIBUSB_SUCCESS) {
    error = failure(stick, "cannot read the configuration of", result);
    return false;
  }
  endpoints_ = bulkEndpoints(*config);
  usb_.libusb_free_config_descriptor(config);
  if (endpoints_.in == 0 || endpoints_.out == 0 || endpoints_.inPacket == 0) {
    error = describe(stick) + " has no bulk endpoints in and out on interface 0";
    return false;
  }
  readSize_ = READ_ROOM / endpoints_.inPacket * endpoints_.inPacket;
  if (readSize_ == 0) readSize_ = endpoints_.inPacket;
  return true;
}

const char BUSY_WAY_OUT[] =
    "; end that program (another ringlink, or a program that uses ANT sticks over USB) or choose another "
    "stick";

std::string UsbPort::busy(const StickDevice& stick) const {
  const std::string holders = holdersOf(stick.path);
  if (holders.empty())
    return describe(stick) + " is busy, another program or a kernel driver holds its interface" +
           BUSY_WAY_OUT;
  return describe(stick) + " is busy, another program holds its interface: " + holders + BUSY_WAY_OUT;
}

// A transfer that timed out may still have brought bytes.
StickPort::Read UsbPort::read(std::vector<UCHAR>& bytes, std::string& error) {
  while (!stopped_) {
    bytes.resize(readSize_);
    int count = 0;
    const int result = usb_.libusb_bulk_transfer(handle_, endpoints_.in, bytes.data(),
                                                 static_cast<int>(readSize_), &count, READ_WAIT_MS);
    if (count > 0) {
      bytes.resize(static_cast<std::size_t>(count));
      return Read::Bytes;
    }
    if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_TIMEOUT || result == LIBUSB_ERROR_INTERRUPTED)
      continue;
    error = std::string("reading failed (") + usb_.libusb_strerror(result) + ")";
    return Read::Lost;
  }
  return Read::Stopped;
}

bool UsbPort::write(const std::vector<UCHAR>& bytes, std::string& error) {
  std::vector<UCHAR> transfer = bytes;  // libusb takes the bytes as its own
  int count = 0;
  const int result = usb_.libusb_bulk_transfer(handle_, endpoints_.out, transfer.data(),
                                               static_cast<int>(transfer.size()), &count, WRITE_WAIT_MS);
  if (result == LIBUSB_SUCCESS && static_cast<std::size_t>(count) == bytes.size()) return true;
  if (result == LIBUSB_ERROR_TIMEOUT)
    error = "writing timed out: the stick took " + std::to_string(count) + " of " +
            std::to_string(bytes.size()) + " bytes in " + std::to_string(WRITE_WAIT_MS / 1000) + " s";
  else
    error = std::string("writing failed (") + usb_.libusb_strerror(result) + ")";
  return false;
}

std::string commandName(const fs::path& process) {
  std::ifstream in(process / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

bool loadUsbLibrary(UsbLibrary& usb, std::string& error) {
  const char* named = std::getenv(LIBUSB_VARIABLE);
  const char* name = named != nullptr && *named != '\0' ? named : LIBUSB_NAME;
  // Kept loaded: a port may still use it at exit.
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = std::string("libusb-1.0 cannot be loaded (") + dlerror() + ")";
    return false;
  }
#define ANT_USB_LOOKUP(function)                                                            \
  usb.function = reinterpret_cast<decltype(usb.function)>(dlsym(library, #function));       \
  if (usb.function == nullptr) {                                                            \
    error = std::string(name) + " lacks " #function ", which libusb 1.0.23 and later have"; \
    return false;                                                                           \
  }
  ANT_USB_FUNCTIONS(ANT_USB_LOOKUP)
#undef ANT_USB_LOOKUP
  return true;
}

std::unique_ptr<StickPort> openUsbPort(const StickDevice& stick, std::string& error) {
  UsbLibrary usb;
  if (!loadUsbLibrary(usb, error)) {
    error = describe(stick) + " is reached over USB, and " + error +
            ": install the package libusb-1.0-0, or bind the kernel's serial driver to the stick";
    return nullptr;
  }
  const int fd = openUsbDevice(stick, error);
  if (fd < 0) return nullptr;
  auto port = std::make_unique<UsbPort>(usb, fd);
  if (!port->open(stick, error)) return nullptr;
  return port;
}

std::string holdersOf(const std::string& path) {
  std::error_code error;
  const fs::path file = fs::canonical(path, error);
  if (error) return {};
  const std::string self = std::to_string(getpid());
  std::string holders;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code unreadable;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      if (fs::read_symlink(fd.path(), gone) != file) continue;
      if (!holders.empty()) holders += ", ";
      holders += "process " + pid + " (" + commandName(process.path()) + ")";
      break;
    }
  }
  return holders;
}

}  // namespace antserial
