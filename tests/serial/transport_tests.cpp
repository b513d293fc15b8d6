// Finding sticks among the serial devices and opening them, on a stand-in
// device tree with pseudo-terminals as devices.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "device_tree.h"
#include "pty.h"
#include "support/process.h"
#include "transport.h"

using antserial::DeviceRoots;
using antserial::StickDevice;
using testing::HasSubstr;

namespace {

DeviceRoots rootsOf(const DeviceTree& tree) { return {tree.sysfs(), tree.dev()}; }

std::vector<std::string> names(const std::vector<StickDevice>& sticks) {
  std::vector<std::string> all;
  for (const StickDevice& stick : sticks) all.push_back(stick.name);
  return all;
}

class TransportTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  DeviceTree tree{dir.path()};
};

TEST_F(TransportTest, FindsTheSticksByVendorIdInTheOrderOfTheirNames) {
  tree.addPlatformSerial("ttyS0");
  tree.addUsbSerial("ttyUSB10", "0fcf", "1009", "/dev/null");
  tree.addUsbSerial("ttyUSB0", "10c4", "ea60", "/dev/null");  // another maker's USB serial bridge
  tree.addUsbSerial("ttyUSB2", "0fcf", "1008", "/dev/null");
  tree.addUsbAcm("ttyACM0", "0fcf", "1004", "/dev/null");
  const std::vector<StickDevice> sticks = antserial::findSticks(rootsOf(tree));
  EXPECT_EQ(names(sticks), (std::vector<std::string>{"ttyACM0", "ttyUSB2", "ttyUSB10"}));
  ASSERT_EQ(sticks.size(), 3u);
  EXPECT_EQ(sticks[1].path, tree.dev() + "/ttyUSB2");
  EXPECT_EQ(sticks[0].productId, 0x1004);
  EXPECT_EQ(sticks[1].productId, 0x1008);
  EXPECT_EQ(sticks[2].productId, 0x1009);
  EXPECT_EQ(antserial::usbAttribute(sticks[1], "product"), "Stick 3");
}

TEST_F(TransportTest, NoStickWhereNoUsbDeviceHasTheVendorId) {
  tree.addPlatformSerial("ttyS0");
  tree.addUsbSerial("ttyUSB0", "10c4", "ea60", "/dev/null");
  EXPECT_TRUE(antserial::findSticks(rootsOf(tree)).empty());
  EXPECT_TRUE(antserial::findSticks({dir.file("nowhere"), tree.dev()}).empty());
}

TEST_F(TransportTest, SearchedPlacesNameTheTtyFolderAndTheVendorId) {
  EXPECT_EQ(antserial::searchedPlaces(rootsOf(tree)),
            "the serial devices in " + tree.sysfs() + "/class/tty for a USB device with vendor id 0fcf");
}

TEST_F(TransportTest, OpensRawAtTheBaudRate) {
  Pty pty;
  const StickDevice stick{"ttyUSB0", pty.devicePath(), "", 0x1008};
  std::string error;
  const int fd = antserial::openStick(stick, 57600, error);
  ASSERT_GE(fd, 0) << error;
  termios settings{};
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), speed_t{B57600});
  EXPECT_EQ(cfgetispeed(&settings), speed_t{B57600});
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
}

struct OpenFailure {
  const char* name;
  unsigned baud;
  bool asRegularFile;
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const OpenFailure& c) { return out << c.name; }

class OpenFailureTest : public TransportTest, public testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, SaysWhy) {
  const std::string file = dir.file("device");
  if (GetParam().asRegularFile) std::ofstream(file) << "not a tty";
  const StickDevice stick{"ttyUSB0", file, "", 0};
  std::string error;
  EXPECT_EQ(antserial::openStick(stick, GetParam().baud, error), -1);
  std::string expected = GetParam().message;
  EXPECT_EQ(error, expected.replace(expected.find('@'), 1, file));
}

// The '@' in each message stands for the device file.
const OpenFailure OPEN_FAILURES[] = {
    {"missing_device", 57600, false, "cannot open @ (ttyUSB0): No such file or directory"},
    {"not_a_serial_line", 57600, true,
     "cannot set up @ (ttyUSB0) as a raw serial line: Inappropriate ioctl for device"},
};

INSTANTIATE_TEST_SUITE_P(Devices, OpenFailureTest, testing::ValuesIn(OPEN_FAILURES),
                         [](const testing::TestParamInfo<OpenFailure>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(TransportTest, BaudRateThatNoSerialLineTakesIsRefused) {
  Pty pty;
  std::string error;
  EXPECT_EQ(antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0}, 50000, error), -1);
  EXPECT_EQ(error, "baud rate 50000 is not one the serial devices take");
}

TEST_F(TransportTest, DeviceThatAnotherProgramHoldsIsBusy) {
  Pty pty;
  const int other = open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  std::string error;
  EXPECT_EQ(antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0}, 57600, error), -1);
  EXPECT_EQ(error, pty.devicePath() + " (ttyUSB0) is busy, another program is using it");
  close(other);
}

TEST_F(TransportTest, OpenStickLocksOutTheNextOpener) {
  Pty pty;
  std::string error;
  const int first = antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0}, 57600, error);
  ASSERT_GE(first, 0) << error;
  EXPECT_EQ(antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0}, 57600, error), -1);
  EXPECT_THAT(error, HasSubstr("is busy"));
  close(first);
}

}  // namespace
