// A stand-in for libusb-1.0 under the serial library's USB port, loaded
// through RINGLINK_SERIAL_LIBUSB: the device file that the library hands it
// leads to a pseudo-terminal, and bulk transfers become reads and writes on
// it, so that the simulated stick behind the terminal answers as over USB.
//
// It is as strict as a stick on a real bus where the library could go wrong:
// a read whose length is not whole packets overflows, transfers go only to
// the endpoints the descriptor names and only once the interface is claimed,
// and a device that is gone answers LIBUSB_ERROR_NO_DEVICE.
//
// FAKE_LIBUSB holds its settings, read at libusb_init:
//   in=0x81 out=0x01 packet=64  the bulk endpoints and the size of a packet in
//   interrupt=0x83              an interrupt endpoint ahead of the bulk ones
//   configuration=1             the configuration active when the device is taken
//   claim=busy                  another program has claimed the interface
//   writes=N                    after N transfers out, the stick takes nothing more
//   late=1                      every transfer in that brings bytes ends in a time-out,
//                               as one whose time ran out with part of its room filled
//   log=FILE                    every call, a line each
#include <fcntl.h>
#include <libusb-1.0/libusb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Settings {
  unsigned in = 0x81;
  unsigned out = 0x01;
  unsigned packet = 64;
  unsigned interrupt = 0;
  int configuration = 1;
  bool claimBusy = false;
  long writes = -1;  // no limit
  bool late = false;
  std::string log;
};

Settings settingsFromEnvironment() {
  Settings settings;
  const char* text = std::getenv("FAKE_LIBUSB");
  std::istringstream words(text == nullptr ? "" : text);
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    const unsigned long number = std::strtoul(value.c_str(), nullptr, 0);
    if (key == "in") settings.in = static_cast<unsigned>(number);
    if (key == "out") settings.out = static_cast<unsigned>(number);
    if (key == "packet") settings.packet = static_cast<unsigned>(number);
    if (key == "interrupt") settings.interrupt = static_cast<unsigned>(number);
    if (key == "configuration") settings.configuration = static_cast<int>(number);
    if (key == "claim") settings.claimBusy = value == "busy";
    if (key == "writes") settings.writes = static_cast<long>(number);
    if (key == "late") settings.late = number != 0;
    if (key == "log") settings.log = value;
  }
  return settings;
}

std::mutex logMutex;
bool deviceDiscoveryOff = false;

void note(const Settings& settings, const std::string& line) {
  if (settings.log.empty()) return;
  std::lock_guard<std::mutex> lock(logMutex);
  if (std::FILE* file = std::fopen(settings.log.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

struct libusb_context {
  Settings settings;
};

struct libusb_device {
  libusb_context* context;
};

struct libusb_device_handle {
  libusb_device device;
  int fd;
  int configuration;
  bool claimed = false;
  long writes = 0;
};

FAKE_EXPORT int libusb_set_option(libusb_context* context, enum libusb_option option, ...) {
  if (context == nullptr && option == LIBUSB_OPTION_NO_DEVICE_DISCOVERY) deviceDiscoveryOff = true;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_init(libusb_context** context) {
  *context = new libusb_context{settingsFromEnvironment()};
  note((*context)->settings, deviceDiscoveryOff ? "init without device discovery" : "init");
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT void libusb_exit(libusb_context* context) {
  note(context->settings, "exit");
  delete context;
}

FAKE_EXPORT int libusb_wrap_sys_device(libusb_context* context, intptr_t device,
                                       libusb_device_handle** handle) {
  const int fd = static_cast<int>(device);
  if (fcntl(fd, F_GETFD) < 0) return LIBUSB_ERROR_INVALID_PARAM;
  note(context->settings, "wrap_sys_device");
  *handle = new libusb_device_handle{{context}, fd, context->settings.configuration};
  return LIBUSB_SUCCESS;
}

// The device file stays the caller's to close.
FAKE_EXPORT void libusb_close(libusb_device_handle* handle) {
  note(handle->device.context->settings, "close");
  delete handle;
}

FAKE_EXPORT libusb_device* libusb_get_device(libusb_device_handle* handle) { return &handle->device; }

FAKE_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) {
  note(handle->device.context->settings, "set_auto_detach_kernel_driver " + std::to_string(enable));
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_get_configuration(libusb_device_handle* handle, int* configuration) {
  note(handle->device.context->settings, "get_configuration");
  *configuration = handle->configuration;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_set_configuration(libusb_device_handle* handle, int configuration) {
  note(handle->device.context->settings, "set_configuration " + std::to_string(configuration));
  if (handle->claimed) return LIBUSB_ERROR_BUSY;
  handle->configuration = configuration;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_get_active_config_descriptor(libusb_device* device,
                                                    libusb_config_descriptor** config) {
  const Settings& settings = device->context->settings;
  note(settings, "get_active_config_descriptor");
  auto* endpoints = new libusb_endpoint_descriptor[3]{};
  int count = 0;
  if (settings.interrupt != 0)
    endpoints[count++] = {7,
                          LIBUSB_DT_ENDPOINT,
                          static_cast<uint8_t>(settings.interrupt),
                          LIBUSB_TRANSFER_TYPE_INTERRUPT,
                          8,
                          1,
                          0,
                          0,
                          nullptr,
                          0};
  endpoints[count++] = {7,
                        LIBUSB_DT_ENDPOINT,
                        static_cast<uint8_t>(settings.in),
                        LIBUSB_TRANSFER_TYPE_BULK,
                        static_cast<uint16_t>(settings.packet),
                        0,
                        0,
                        0,
                        nullptr,
                        0};
  endpoints[count++] = {7,
                        LIBUSB_DT_ENDPOINT,
                        static_cast<uint8_t>(settings.out),
                        LIBUSB_TRANSFER_TYPE_BULK,
                        static_cast<uint16_t>(settings.packet),
                        0,
                        0,
                        0,
                        nullptr,
                        0};
  auto* setting = new libusb_interface_descriptor{};
  setting->bInterfaceNumber = 0;
  setting->bNumEndpoints = static_cast<uint8_t>(count);
  setting->endpoint = endpoints;
  auto* interface = new libusb_interface{setting, 1};
  *config = new libusb_config_descriptor{};
  (*config)->bNumInterfaces = 1;
  (*config)->bConfigurationValue = 1;
  (*config)->interface = interface;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  if (config == nullptr) return;
  delete[] config->interface->altsetting->endpoint;
  delete config->interface->altsetting;
  delete config->interface;
  delete config;
}

FAKE_EXPORT int libusb_claim_interface(libusb_device_handle* handle, int interface) {
  note(handle->device.context->settings, "claim_interface " + std::to_string(interface));
  if (interface != 0) return LIBUSB_ERROR_NOT_FOUND;
  if (handle->device.context->settings.claimBusy) return LIBUSB_ERROR_BUSY;
  handle->claimed = true;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_release_interface(libusb_device_handle* handle, int interface) {
  note(handle->device.context->settings, "release_interface " + std::to_string(interface));
  if (!handle->claimed || interface != 0) return LIBUSB_ERROR_NOT_FOUND;
  handle->claimed = false;
  return LIBUSB_SUCCESS;
}

FAKE_EXPORT int libusb_clear_halt(libusb_device_handle* handle, unsigned char endpoint) {
  const Settings& settings = handle->device.context->settings;
  note(settings, "clear_halt " + hex(endpoint));
  if (!handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
  return endpoint == settings.in || endpoint == settings.out ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

namespace {

int gone(int error) {
  return error == EIO || error == ENXIO || error == EBADF ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_IO;
}

int transferIn(libusb_device_handle* handle, unsigned char* data, int length, int* transferred,
               unsigned int timeout) {
  if (length <= 0 || static_cast<unsigned>(length) % handle->device.context->settings.packet != 0)
    return LIBUSB_ERROR_OVERFLOW;
  pollfd watched{handle->fd, POLLIN, 0};
  const int ready = poll(&watched, 1, timeout == 0 ? -1 : static_cast<int>(timeout));
  if (ready < 0) return errno == EINTR ? LIBUSB_ERROR_INTERRUPTED : LIBUSB_ERROR_IO;
  if (ready == 0) return LIBUSB_ERROR_TIMEOUT;
  const ssize_t count = read(handle->fd, data, static_cast<std::size_t>(length));
  if (count <= 0) return count == 0 ? LIBUSB_ERROR_NO_DEVICE : gone(errno);
  *transferred = static_cast<int>(count);
  return handle->device.context->settings.late ? LIBUSB_ERROR_TIMEOUT : LIBUSB_SUCCESS;
}

int transferOut(libusb_device_handle* handle, unsigned char* data, int length, int* transferred,
                unsigned int timeout) {
  const Settings& settings = handle->device.context->settings;
  note(settings, "bulk out " + hex(settings.out) + " " + std::to_string(length));
  if (settings.writes >= 0 && handle->writes >= settings.writes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    return LIBUSB_ERROR_TIMEOUT;
  }
  ++handle->writes;
  int done = 0;
  while (done < length) {
    const ssize_t written = write(handle->fd, data + done, static_cast<std::size_t>(length - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return gone(errno);
    done += static_cast<int>(written);
    *transferred = done;
  }
  return LIBUSB_SUCCESS;
}

}  // namespace

FAKE_EXPORT int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* transferred,
                                     unsigned int timeout) {
  const Settings& settings = handle->device.context->settings;
  *transferred = 0;
  if (!handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
  if (endpoint == settings.in) return transferIn(handle, data, length, transferred, timeout);
  if (endpoint == settings.out) return transferOut(handle, data, length, transferred, timeout);
  note(settings, "bulk transfer on endpoint " + hex(endpoint) + ", which the descriptor does not name");
  return LIBUSB_ERROR_NOT_FOUND;
}

FAKE_EXPORT const char* libusb_strerror(int code) {
  switch (code) {
    case LIBUSB_SUCCESS:
      return "Success";
    case LIBUSB_ERROR_IO:
      return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "Invalid parameter";
    case LIBUSB_ERROR_NO_DEVICE:
      return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
      return "Entity not found";
    case LIBUSB_ERROR_BUSY:
      return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
      return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
      return "Overflow";
    default:
      return "Other error";
  }
}
