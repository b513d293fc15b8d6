// A USB stick's bulk endpoints as the link's port, through libusb-1.0.
//
// libusb is loaded when a stick needs it, not linked: without it the library
// still loads and serves the sticks that have a tty. RINGLINK_SERIAL_LIBUSB
// names another library to load in its place (the tests load a stand-in).
#pragma once

#include <libusb-1.0/libusb.h>

#include <memory>
#include <string>

#include "port.h"
#include "transport.h"

namespace antserial {

constexpr const char* LIBUSB_VARIABLE = "RINGLINK_SERIAL_LIBUSB";
constexpr const char* LIBUSB_NAME = "libusb-1.0.so.0";

// The libusb functions the port calls, looked up by name.
#define ANT_USB_FUNCTIONS(X)              \
  X(libusb_set_option)                    \
  X(libusb_init)                          \
  X(libusb_exit)                          \
  X(libusb_wrap_sys_device)               \
  X(libusb_close)                         \
  X(libusb_get_device)                    \
  X(libusb_set_auto_detach_kernel_driver) \
  X(libusb_get_configuration)             \
  X(libusb_set_configuration)             \
  X(libusb_get_active_config_descriptor)  \
  X(libusb_free_config_descriptor)        \
  X(libusb_claim_interface)               \
  X(libusb_release_interface)             \
  X(libusb_clear_halt)                    \
  X(libusb_bulk_transfer)                 \
  X(libusb_strerror)

struct UsbLibrary {
#define ANT_USB_POINTER(name) decltype(&::name) name = nullptr;
  ANT_USB_FUNCTIONS(ANT_USB_POINTER)
#undef ANT_USB_POINTER
};

// The library that RINGLINK_SERIAL_LIBUSB names, or libusb-1.0.so.0; false,
// with error telling why, when it cannot be loaded or lacks a function.
bool loadUsbLibrary(UsbLibrary& usb, std::string& error);

// Opens the stick: its device file, handed to libusb without a device
// search; the kernel's driver detached while the stick is ours,
// configuration 1, interface 0 claimed, its bulk endpoints in and out found
// in the interface's descriptor and their halts cleared. Null, with error
// telling why, when it cannot be opened.
std::unique_ptr<StickPort> openUsbPort(const StickDevice& stick, std::string& error);

// The programs that hold the file open, other than this one: "process 4242
// (ringlink)", several separated by commas; empty when none is seen.
std::string holdersOf(const std::string& path);

}  // namespace antserial
